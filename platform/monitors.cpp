#include "platform/monitors.h"

#include <algorithm>

namespace platform::detail {

std::vector<Monitor> finish_monitor_list(std::vector<Monitor> list) {
    // A display without a primary output set still has a main monitor: the
    // one at the origin, where the desktop starts, else the first.
    bool any_primary = false;
    for (const auto& m : list) any_primary = any_primary || m.is_primary;
    if (!any_primary) {
        auto it = std::find_if(list.begin(), list.end(), [](const Monitor& m) {
            return m.left <= 0 && m.top <= 0 && m.left + m.width > 0 && m.top + m.height > 0;
        });
        (it != list.end() ? *it : list.front()).is_primary = true;
    }
    int x0 = list[0].left, y0 = list[0].top;
    int x1 = x0 + list[0].width, y1 = y0 + list[0].height;
    for (const auto& m : list) {
        x0 = std::min(x0, m.left);
        y0 = std::min(y0, m.top);
        x1 = std::max(x1, m.left + m.width);
        y1 = std::max(y1, m.top + m.height);
    }
    list.insert(list.begin(), Monitor{x0, y0, x1 - x0, y1 - y0, false});
    return list;
}

}  // namespace platform::detail
