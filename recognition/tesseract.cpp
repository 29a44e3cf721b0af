// The engine executable: discovery, its command line and its output. Running
// it is the operating system's part (tesseract_posix.cpp, tesseract_win32.cpp).

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>

#include "core/files.h"
#include "core/image_file.h"
#include "recognition/ocr.h"
#include "recognition/tesseract_os.h"

namespace recognition {

namespace fs = std::filesystem;

namespace detail {

core::Result<void> write_read_image(const fs::path& image, const cv::Mat& img) {
    auto png = core::encode_png(img);
    if (!png) return core::fail("cannot write the OCR image: " + png.error());
    // The folder is the read's own and goes with it: no rename, no flush to
    // the disk.
    std::ofstream out(image, std::ios::binary);
    out.write(png.value().data(), static_cast<std::streamsize>(png.value().size()));
    if (!out.flush()) return core::fail("cannot write the OCR image");
    return {};
}

std::vector<std::string> engine_args(const std::string& exe, const fs::path& image, const fs::path& outbase,
                                     const std::string& config) {
    std::vector<std::string> args = {exe, core::path_to_utf8(image), core::path_to_utf8(outbase)};
    std::istringstream in(config);
    for (std::string w; in >> w;) args.push_back(std::move(w));
    args.emplace_back("tsv");
    return args;
}

// The first executable called name in an absolute PATH entry. An empty or
// relative entry would mean the working folder: never searched.
std::optional<fs::path> search_path(const std::string& name, const std::string& path_env) {
    std::size_t start = 0;
    while (start <= path_env.size()) {
        std::size_t p = path_env.find(PATH_SEP, start);
        if (p == std::string::npos) p = path_env.size();
        const std::string dir = path_env.substr(start, p - start);
        start = p + 1;
        if (dir.empty() || !core::path_from_utf8(dir).is_absolute()) continue;
        const fs::path cand = core::path_from_utf8(dir) / core::path_from_utf8(name);
        if (is_executable_file(cand)) return cand;
    }
    return std::nullopt;
}

}  // namespace detail

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = line.find('\t', start);
        out.push_back(line.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

}  // namespace

core::Result<OcrData> parse_tsv(const std::string& tsv) {
    std::istringstream in(tsv);
    std::string line;
    if (!std::getline(in, line)) return core::fail("empty OCR output");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto head = split_tabs(line);
    const auto conf_col = std::find(head.begin(), head.end(), "conf");
    const auto text_col = std::find(head.begin(), head.end(), "text");
    if (conf_col == head.end() || text_col == head.end()) return core::fail("OCR output without conf and text");
    const auto ci = static_cast<std::size_t>(conf_col - head.begin());
    const auto ti = static_cast<std::size_t>(text_col - head.begin());
    OcrData data;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto f = split_tabs(line);
        data.conf.push_back(ci < f.size() ? f[ci] : std::string());
        data.text.push_back(ti < f.size() ? f[ti] : std::string());
    }
    return data;
}

namespace detail {

std::optional<fs::path> find_tesseract_in(const fs::path& base, const std::string& path_env) {
    std::error_code ec;
    // An engine placed in a folder beside the program wins over any other.
    const fs::path beside = base / "tesseract" / EXE_NAME;
    if (fs::exists(beside, ec)) return beside;
    if (auto found = search_path(EXE_NAME, path_env)) return found;
    for (const auto& p : usual_install_places())
        if (fs::exists(p, ec)) return p;
    return std::nullopt;
}

std::optional<fs::path> _find_tesseract() { return find_tesseract_in(core::base_dir(), path_variable()); }

TessdataChoice find_tessdata(const fs::path& exe) {
    std::error_code ec;
    const fs::path beside = exe.parent_path() / "tessdata";
    if (fs::is_directory(beside, ec)) return {beside, true};
    if (auto shared = system_tessdata()) return {*shared, false};
    return {};
}

}  // namespace detail

const TesseractSetup& discover_tesseract() {
    static const TesseractSetup setup = [] {
        TesseractSetup s;
        s.tess = detail::_find_tesseract();
        if (!s.tess) return s;
        s.tesseract_cmd = core::path_to_utf8(*s.tess);
        const auto td = detail::find_tessdata(*s.tess);
        if (!td.folder) return s;
        // Data beside the engine replaces an inherited setting; the system's
        // shared data folder only fills in a missing one.
        if (td.beside || !std::getenv("TESSDATA_PREFIX")) {
            detail::set_tessdata_variable(*td.folder);
            s.tessdata = td.folder;
        }
        return s;
    }();
    return setup;
}

namespace detail {

ReadFolder::ReadFolder() {
    const fs::path base = temp_root();
    if (base.empty()) return;
    static std::once_flag cleaned;
    std::call_once(cleaned, [&] { (void)remove_stale_ocr_folders(base); });
    auto made = core::make_unique_folder(base, "tarnwick-ocr-" + std::to_string(this_process_id()) + "-");
    if (made) path_ = made.value();
}

ReadFolder::~ReadFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

int remove_stale_ocr_folders(const fs::path& temp_root) {
    constexpr std::string_view PREFIX = "tarnwick-ocr-";
    // A folder of the old form, without an owner in its name, is left to
    // reads that last seconds: one an hour old has no reader any more.
    constexpr auto OLD_ENOUGH = std::chrono::hours(1);
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(temp_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = core::path_to_utf8(it->path().filename());
        if (!name.starts_with(PREFIX)) continue;
        const std::string_view rest = std::string_view(name).substr(PREFIX.size());
        // Only a real folder of this user is ever removed.
        if (!own_real_folder(it->path())) continue;
        bool stale = false;
        const std::size_t dash = rest.find('-');
        if (rest.size() == 6 && dash == std::string_view::npos) {
            std::error_code st;
            const auto written = fs::last_write_time(it->path(), st);
            stale = !st && fs::file_time_type::clock::now() - written > OLD_ENOUGH;
        } else if (dash != std::string_view::npos && dash > 0 && dash < 10 && rest.size() == dash + 7 &&
                   std::all_of(rest.begin(), rest.begin() + static_cast<long>(dash),
                               [](char c) { return c >= '0' && c <= '9'; })) {
            const long pid = std::stol(std::string(rest.substr(0, dash)));
            stale = pid != this_process_id() && other_process_gone(pid);
        }
        if (!stale) continue;
        std::error_code rm;
        if (fs::remove_all(it->path(), rm) > 0 && !rm) ++removed;
    }
    return removed;
}

}  // namespace detail

}  // namespace recognition
