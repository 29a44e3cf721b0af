// tarnwick-detect: reads saved frames with the row detection and prints, per
// file, one line of JSON with the letters and boxes found. Benchmarks and
// accuracy checks use it to read captures outside the program.
//
//   tarnwick-detect [--ocr] [--scoped] [--fast] [--val-min N] [--sat-max N] IMAGE...
//
// Without --ocr or --fast no letter is read (and the template store is never
// touched). With them, the store and the OCR engine of the program folder
// (the folder of this executable, or $TARNWICK_HOME) are used, and confident
// OCR reads are learnt into that store as the program would.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/args.h"
#include "core/files.h"
#include "core/image_file.h"
#include "core/json.h"
#include "core/quit_signals.h"
#include "detection/detect.h"
#include "recognition/ocr.h"
#include "recognition/recognition.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tarnwick-detect [--ocr] [--scoped] [--fast] [--val-min N] [--sat-max N] IMAGE...\n"
                 "  --ocr      read the letters with templates and OCR\n"
                 "  --scoped   read each image as a frame narrowed to the row\n"
                 "  --fast     with --scoped: templates only\n"
                 "  --val-min  least value of a letter pixel for the colour fallback (default 150)\n"
                 "  --sat-max  greatest saturation of a letter pixel (default 90)\n");
    return 2;
}

bool parse_byte(std::string_view s, int& out) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < 0 || v > 255)
        return false;
    out = v;
    return true;
}

// Leaves on a quit signal: no line for an image whose read was cut short, and
// no engine child or temporary folder left behind.
[[noreturn]] void leave_on_signal(int sig) {
    recognition::end_ocr_reads();
    std::fflush(nullptr);
    std::_Exit(core::quit_signal_status(sig));
}

void watch_signals() {
    core::watch_quit_signals(
        [](int sig) {
            // The image being read finishes fast once every engine child it
            // starts is ended at once; the main thread then leaves. A read
            // that still has not ended by the limit is left as it is.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < limit) {
                recognition::end_ocr_reads();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            leave_on_signal(sig);
        },
        recognition::end_ocr_reads);
}

}  // namespace

int main(int argc, char** argv) {
    watch_signals();
    try {
        bool ocr = false, scoped = false, fast = false;
        int val_min = 150, sat_max = 90;
        std::vector<std::string> files;
        const std::vector<std::string> args = core::program_args(argc, argv);
        const std::size_t n = args.size();
        for (std::size_t i = 0; i < n; ++i) {
            std::string_view a = args[i];
            if (a == "--ocr") {
                ocr = true;
            } else if (a == "--scoped") {
                scoped = true;
            } else if (a == "--fast") {
                fast = true;
            } else if ((a == "--val-min" || a == "--sat-max") && i + 1 < n) {
                if (!parse_byte(args[++i], a == "--val-min" ? val_min : sat_max))
                    return usage();
            } else if (a == "--help" || a == "-h") {
                return usage();
            } else if (a.size() > 1 && a[0] == '-' && a != "--") {
                return usage();
            } else if (a != "--") {
                files.emplace_back(a);
            }
        }
        if (files.empty())
            return usage();
        if (fast && !scoped)
            return usage();
        if (ocr || fast)
            recognition::init_recognition();

        int failures = 0;
        for (const std::string& f : files) {
            if (int sig = core::quit_signal()) leave_on_signal(sig);
            core::Json line = core::Json::object();
            line["file"] = f;
            auto read = core::read_image(core::path_from_utf8(f), cv::IMREAD_COLOR);
            cv::Mat frame = read ? std::move(read.value()) : cv::Mat();
            if (frame.empty()) {
                line["error"] = "cannot read image";
                ++failures;
            } else {
                detection::ReadResult r =
                    scoped ? detection::detect_letters_scoped(frame, val_min, sat_max, ocr, fast)
                           : detection::detect_sequence(frame, val_min, sat_max, ocr);
                core::Json letters = core::Json::array(), boxes = core::Json::array();
                for (const auto& l : r.letters) letters.push_back(l ? core::Json(*l) : core::Json(nullptr));
                for (const auto& b : r.boxes)
                    boxes.push_back(core::Json::array({b.x, b.y, b.width, b.height}));
                line["letters"] = letters;
                line["boxes"] = boxes;
            }
            if (int sig = core::quit_signal()) leave_on_signal(sig);
            std::printf("%s\n", core::dump_json(line).c_str());
        }
        recognition::end_ocr_reads();
        return failures ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-detect: %s\n", e.what());
        return 1;
    }
}
