#include "recognition/score_bound.h"

#include <algorithm>
#include <cmath>

namespace recognition::detail {

bool summarise(const float* v, int n, ScoreSummary& out) {
    if (n != SUMMARY_SIDE * SUMMARY_SIDE) return false;
    constexpr int blocks = SUMMARY_SIDE / SUMMARY_BLOCK;
    double sums[blocks * blocks] = {};
    double len2 = 0.0;
    for (int r = 0; r < SUMMARY_SIDE; ++r) {
        const float* row = v + r * SUMMARY_SIDE;
        double* bs = sums + (r / SUMMARY_BLOCK) * blocks;
        for (int c = 0; c < SUMMARY_SIDE; ++c) {
            const double x = row[c];
            bs[c / SUMMARY_BLOCK] += x;
            len2 += x * x;
        }
    }
    out.coeff.fill(0.0f);
    double block2 = 0.0;
    for (int b = 0; b < blocks * blocks; ++b) {
        const double c = sums[b] / SUMMARY_BLOCK;  // the block's sum over the basis length, sqrt(16)
        out.coeff[static_cast<std::size_t>(b)] = static_cast<float>(c);
        block2 += c * c;
    }
    out.len = std::sqrt(len2);
    out.block_len = std::sqrt(block2);
    out.rest_len = std::sqrt(std::max(0.0, len2 - block2));
    return true;
}

}  // namespace recognition::detail
