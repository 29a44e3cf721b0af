// The video test loop: a recorded video through frame analysis, prediction,
// the press decision and the catch check, timed by the video itself.

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include <opencv2/videoio.hpp>

#include "core/files.h"
#include "fishing/debug_draw.h"
#include "fishing/detector.h"
#include "fishing/image_file.h"
#include "fishing/loop_common.h"
#include "fishing/loops.h"
#include "fishing/predict.h"

namespace fishing {

using detail::format;

std::string event_text(const VerifyEvent& ev, bool live) {
    if (ev.kind == "learned") return "กดถูก! จำตัวอักษร '" + ev.letter + "' ถาวรแล้ว";
    if (ev.kind == "caught") return "จับได้! (ดีเลย์ " + ev.info + "s ใช้ได้)";
    if (ev.kind == "missed") return "'" + ev.letter + "' กดไม่ติด -> ปรับดีเลย์เป็น " + ev.info;
    std::string s = "เดา '" + ev.letter + "' ไม่ CAUGHT — เซฟไว้ที่ " + ev.info;
    if (live) s += "\n  (ดูรูปแล้วเซฟเป็น letters/ตัวอักษร.png ทีหลังได้)";
    return s;
}

void run_video(const std::string& path, bool debug, std::ostream& out, const std::optional<DataPaths>& paths) {
    cv::VideoCapture v;
    // The video library's file reader takes the UTF-8 name as it is, on
    // Windows too (it opens the file through the wide name).
    std::error_code ec;
    if (!std::filesystem::is_regular_file(core::path_from_utf8(path), ec) || !v.open(path, cv::CAP_FFMPEG) || !v.isOpened())
        throw std::runtime_error("cannot open the video " + path);
    const int w = static_cast<int>(v.get(cv::CAP_PROP_FRAME_WIDTH));
    const int h = static_cast<int>(v.get(cv::CAP_PROP_FRAME_HEIGHT));
    double fps = v.get(cv::CAP_PROP_FPS);
    if (fps == 0) fps = 60;

    Detector det(w, h, paths ? *paths : default_paths());
    out << "video " << w << "x" << h << " templates=" << detail::template_keys(det) << "\n" << std::flush;

    DebugImages debug_images(det.paths.debug_dir);
    double last_press = -10.0;
    cv::Mat f;
    for (long i = 0; v.read(f) && !f.empty(); ++i) {
        if (f.cols != w || f.rows != h)
            throw std::runtime_error(format("frame %ld is %dx%d, not the video's %dx%d", i, f.cols, f.rows, w, h));
        const double t = static_cast<double>(i) / fps;
        // The video's own time drives the analysis too, so a replay decides
        // the same however fast the frames are processed.
        auto res = det.analyze(f, t);
        if (res) {
            const auto pred = det.press_angle(res->fish_angle, t);
            if (should_press(*res, det, pred, t, last_press)) {
                last_press = t;
                det.note_press(t);
                const char* tag = res->guessed ? " (เดา)" : "";
                out << format("t=%6.2fs  PRESS '%s'%s  fish=%.0fdeg  pred=%.0fdeg  omega=%.0fdeg/s", t,
                              res->letter->c_str(), tag, res->fish_angle.value_or(0.0), *pred, det.last_omega)
                    << "\n";
                if (debug) {
                    if (auto line = debug_images.save(format("press_%05ld", i), annotate(det, *res, true, pred));
                        !line.empty())
                        out << line << "\n";
                }
            }
        }
        if (auto ev = det.check_verify(t)) out << format("t=%6.2fs  ", t) << event_text(*ev, false) << "\n";
        out << std::flush;
    }
    out << "done\n" << std::flush;
}

}  // namespace fishing
