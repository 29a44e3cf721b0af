#pragma once
// Lines and names that both bot loops print or write.

#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "fishing/detector.h"

namespace fishing::detail {

// ['A', 'B'] of the learnt letters, in ascending character order.
inline std::string template_keys(const Detector& det) {
    std::vector<std::string> keys;
    for (const auto& entry : det.templates) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", '" : "'") + keys[i] + "'";
    return out + "]";
}

template <class... A>
std::string format(const char* fmt, A... a) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, a...);
    return buf;
}

}  // namespace fishing::detail
