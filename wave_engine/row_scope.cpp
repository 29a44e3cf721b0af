// Finding the row in the wide region and narrowing the capture to it.

#include "wave_engine/run.h"
#include "wave_engine/settings_read.h"

namespace wave_engine {

std::optional<platform::Region> Run::_locate_scope(const platform::Region& wide, int tries, double wait) {
    for (int i = 0; i < tries; ++i) {
        if (stopped()) return std::nullopt;
        cv::Mat frame = grab(wide);
        auto bb = deps_.detector->locate_row_bbox(frame, req_int(s_, "val_min"), req_int(s_, "sat_max"));
        if (bb) return platform::Region{wide.left + bb->x, wide.top + bb->y, bb->width, bb->height};
        sleep(wait);
    }
    return std::nullopt;
}

platform::Region Run::_rescope(const platform::Region& wide, const platform::Region& active) {
    auto found = _locate_scope(wide);
    if (!found) return active;
    log("พบมินิเกม — ปรับพื้นที่จับภาพเป็น " + std::to_string(found->width) + "x" + std::to_string(found->height) +
        " @ (" + std::to_string(found->left) + "," + std::to_string(found->top) + ")");
    return *found;
}

}  // namespace wave_engine
