#pragma once
// The exact numeric rules every module shares, so that numbers come out the same
// wherever they are computed: truncation toward zero, halves to the even
// neighbour, floored modulo, and the order statistics used by the statistics.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace core {

// Integer conversion of a real: cut toward zero (2.9 -> 2, -2.9 -> -2).
std::int64_t trunc_int(double x);
// Round a half to the even neighbour (0.5 -> 0, 1.5 -> 2, 2.5 -> 2, -0.5 -> -0).
double round_half_even(double x);
// round_half_even as an integer.
std::int64_t round_int(double x);
// Round to a number of decimals, halves to even on the decimal value.
double round_to(double x, int decimals);
// Floored modulo: the result has the sign of m (angles always land in [0, m)).
double floor_mod(double x, double m);
std::int64_t floor_mod(std::int64_t x, std::int64_t m);
// Floored integer division.
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// Arithmetic mean; 0 for an empty input.
double mean(std::span<const double> v);
// Median; the mean of the two middle values for an even count; 0 when empty.
double median(std::span<const double> v);
// Percentile p (0-100) interpolated linearly between order statistics; 0 when empty.
double percentile(std::span<const double> v, double p);
// Population standard deviation; 0 when empty.
double pstdev(std::span<const double> v);

// Shortest text that reads back as the same double, with ".0" on whole values and
// an exponent outside [1e-4, 1e16), as in "0.08", "7.0", "1e-05", "1e+16".
std::string float_text(double x);

}  // namespace core
