#pragma once
// Upper bounds of template scores, for leaving out of a match the stored
// templates that cannot change its outcome.
//
// A 48 x 48 template v is split into its projection onto the 144 means of its
// 4 x 4 blocks (the block part, as coefficients of the orthonormal basis
// 1_block / 4) and what is left (the rest, orthogonal to every block). The
// product of two templates is then the product of their block parts plus the
// product of their rests, and the latter is at most the product of the rests'
// lengths. Every bound here adds a slack far above the rounding of the score
// itself (the float dot product of 2304 terms in its fixed order) and of the
// bound's own arithmetic, so a computed score is never above its bound.

#include <array>

namespace recognition::detail {

inline constexpr int SUMMARY_SIDE = 48;
inline constexpr int SUMMARY_BLOCK = 4;
inline constexpr int SUMMARY_COEFFS = (SUMMARY_SIDE / SUMMARY_BLOCK) * (SUMMARY_SIDE / SUMMARY_BLOCK);
// The coefficients, padded with zeros to a multiple of 32 for dot_many.
inline constexpr int SUMMARY_LEN = 160;
static_assert(SUMMARY_LEN >= SUMMARY_COEFFS && SUMMARY_LEN % 32 == 0);

struct ScoreSummary {
    std::array<float, SUMMARY_LEN> coeff{};
    double block_len = 0.0;  // length of the block part
    double rest_len = 0.0;   // length of the rest
    double len = 0.0;        // length of the whole template
};

// The summary of n values laid out as 48 rows of 48; false (and no summary)
// for any other length.
bool summarise(const float* v, int n, ScoreSummary& out);

// The slack a bound of the score of a and b carries.
inline double bound_slack(const ScoreSummary& a, const ScoreSummary& b) {
    return 1e-4 * a.len * b.len + 1e-9;
}

// A bound of the score of a and b from their lengths alone (no product):
// |block product| <= the block lengths' product.
inline double coarse_bound(const ScoreSummary& a, const ScoreSummary& b) {
    return a.block_len * b.block_len + a.rest_len * b.rest_len + bound_slack(a, b);
}

// The least that the bound with the block product can come to: when it is not
// below a threshold, computing that product cannot help.
inline double least_fine_bound(const ScoreSummary& a, const ScoreSummary& b) {
    return a.rest_len * b.rest_len - a.block_len * b.block_len + bound_slack(a, b);
}

// The bound with the block product as computed (dot of the coefficients).
inline double fine_bound(double block_product, const ScoreSummary& a, const ScoreSummary& b) {
    return block_product + a.rest_len * b.rest_len + bound_slack(a, b);
}

}  // namespace recognition::detail
