// The template file reader on any bytes: a file it accepts holds only 48 x 48
// templates of finite values under letters A-Z, and writing it again gives a
// file that reads back the same.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <opencv2/core.hpp>

#include "recognition/npz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    int refused = 0;
    auto map = recognition::detail::read_npz(bytes, &refused);
    if (!map) return 0;
    for (const auto& [letter, seq] : map.value()) {
        if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z' || seq.empty()) std::abort();
        for (const auto& t : seq)
            if (t.rows != 48 || t.cols != 48 || t.type() != CV_32FC1 || !cv::checkRange(t)) std::abort();
    }
    auto written = recognition::detail::write_npz(map.value());
    if (!written) return 0;
    int refused_again = 0;
    auto back = recognition::detail::read_npz(written.value(), &refused_again);
    if (!back || refused_again != 0 || back.value().size() != map.value().size()) std::abort();
    auto a = map.value().begin();
    for (auto b = back.value().begin(); b != back.value().end(); ++a, ++b) {
        if (a->first != b->first || a->second.size() != b->second.size()) std::abort();
        for (std::size_t i = 0; i < a->second.size(); ++i)
            if (cv::norm(a->second[i], b->second[i], cv::NORM_INF) != 0.0) std::abort();
    }
    return 0;
}
