// Running the engine on Windows: one bounded run per read, in a job object of
// its own (platform::run_bounded), so the limit ends it with its children.

#include <process.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "platform/process.h"
#include "recognition/ocr.h"
#include "recognition/tesseract_os.h"

namespace recognition {

namespace fs = std::filesystem;

namespace detail {

const char* const EXE_NAME = "tesseract.exe";
const char PATH_SEP = ';';

bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string path_variable() {
    const wchar_t* path = _wgetenv(L"PATH");
    return path ? core::path_to_utf8(fs::path(path)) : std::string();
}

std::vector<fs::path> usual_install_places() {
    return {fs::path(L"C:\\Program Files\\Tesseract-OCR\\tesseract.exe"),
            fs::path(L"C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe")};
}

std::optional<fs::path> system_tessdata() { return std::nullopt; }

void set_tessdata_variable(const fs::path& folder) {
    _wputenv_s(L"TESSDATA_PREFIX", folder.c_str());
}

fs::path temp_root() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    return ec ? fs::path() : base;
}

// The temporary folder belongs to the user on Windows, so every real folder
// (not a link or junction) is this user's.
bool own_real_folder(const fs::path& p) {
    std::error_code ec;
    return !core::is_link(p) && fs::is_directory(fs::symlink_status(p, ec)) && !ec;
}

long this_process_id() { return static_cast<long>(_getpid()); }

bool other_process_gone(long pid) { return platform::process_gone(pid); }

}  // namespace detail

void end_ocr_reads() noexcept { platform::end_bounded_runs(); }

TesseractEngine::TesseractEngine(std::string cmd, std::optional<fs::path> tessdata, std::chrono::milliseconds limit)
    : cmd_(std::move(cmd)), limit_(limit) {
    // Parallel reads run many engines at once: each gets one thread so that
    // they do not oversubscribe the processors. Only what differs from this
    // program's environment is kept: the run adds it to its own.
    env_.emplace_back("OMP_THREAD_LIMIT=1");
    // The engine opens its files by narrow (ANSI code page) names, which
    // cannot hold every folder name (Thai letters on an English Windows): it
    // runs in its language-data folder and is told "." for it, and the read's
    // image and output get names the code page holds.
    if (tessdata) {
        env_.emplace_back("TESSDATA_PREFIX=.");
        work_dir_ = *tessdata;
    }
}

core::Result<OcrData> TesseractEngine::image_to_data(const cv::Mat& img, const std::string& config) {
    if (img.empty()) return core::fail("empty image");
    detail::ReadFolder dir;
    if (dir.path().empty()) return core::fail("cannot create a temporary folder");
    const fs::path folder = core::code_page_path(dir.path());
    const fs::path image = folder / "glyph.png";
    const fs::path outbase = folder / "out";
    fs::path tsv = outbase;
    tsv += ".tsv";
    if (auto written = detail::write_read_image(image, img); !written) return core::fail(written.error());

    // A bare name is looked up now, with the same search as discovery (absolute
    // PATH entries only), so a program in the working folder is never started.
    std::string exe = cmd_;
    if (exe.find_first_of("/\\") == std::string::npos) {
        std::string name = exe;
        if (core::path_from_utf8(name).extension().empty()) name += ".exe";
        const auto found = detail::search_path(name, detail::path_variable());
        if (!found) return core::fail("cannot start " + cmd_ + ": not found on PATH");
        exe = core::path_to_utf8(*found);
    }
    platform::BoundedRun run;
    run.argv = detail::engine_args(exe, image, outbase, config);
    for (const auto& e : env_) {
        const auto eq = e.find('=');
        run.env.emplace_back(e.substr(0, eq), e.substr(eq + 1));
    }
    run.limit = limit_;
    run.working_dir = work_dir_;
    auto done = platform::run_bounded(run);
    if (!done) return core::fail(done.error());
    if (done.value().timed_out) return core::fail("the OCR engine took too long and was ended");
    if (done.value().exit_code != 0) return core::fail("the OCR engine failed");
    auto text = core::read_file(tsv);
    if (!text) return core::fail("the OCR engine wrote no output");
    return parse_tsv(text.value());
}

}  // namespace recognition
