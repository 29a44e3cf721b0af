#include "recognition/score_bound.h"

#include <algorithm>
#include <cmath>

namespace recognition::detail {

bool summarise(const float* v, int n, ScoreSummary& out) {
    if (n != SUMMARY_SIDE * SUMMARY_SIDE)
        return false;
    constexpr int blocks = SUMMARY_SIDE / SUMMARY_BLOCK;
    double sums[blocks * blocks];
    // Column by column over a band of four rows, so that every column is its
    // own sum (vector lanes); the order of additions does not matter to a
    // bound, whose slack is far above their rounding.
    double sq[SUMMARY_SIDE] = {};
    for (int br = 0; br < blocks; ++br) {
        double col[SUMMARY_SIDE] = {};
        for (int r = br * SUMMARY_BLOCK; r < (br + 1) * SUMMARY_BLOCK; ++r) {
            const float* row = v + r * SUMMARY_SIDE;
            for (int c = 0; c < SUMMARY_SIDE; ++c) {
                const double x = row[c];
                col[c] += x;
                sq[c] += x * x;
            }
        }
        for (int bc = 0; bc < blocks; ++bc) {
            const double* q = col + bc * SUMMARY_BLOCK;
            sums[br * blocks + bc] = (q[0] + q[1]) + (q[2] + q[3]);
        }
    }
    double len2 = 0.0;
    for (double x : sq) len2 += x;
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
