#include "core/numeric.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace core {

std::int64_t trunc_int(double x) { return static_cast<std::int64_t>(std::trunc(x)); }

double round_half_even(double x) {
    // nearbyint follows the current rounding mode, which is to-nearest-even
    // unless someone changed it; rint-family is the documented behaviour.
    return std::nearbyint(x);
}

std::int64_t round_int(double x) { return static_cast<std::int64_t>(round_half_even(x)); }

double round_to(double x, int decimals) {
    if (!std::isfinite(x)) return x;
    // Decide on the exact decimal expansion of x, as a correctly rounding
    // formatter does: printf rounds the binary value half-to-even.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return std::strtod(buf, nullptr);
}

double floor_mod(double x, double m) {
    double r = std::fmod(x, m);
    if (r != 0.0 && ((r < 0) != (m < 0))) r += m;
    // -1e-20 mod 360 gives 360 - 1e-20, which rounds to 360.0 exactly; fold it
    // back so the result stays inside [0, m).
    if (r == m) r = 0.0;
    return r;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floor_mod(std::int64_t x, std::int64_t m) { return x - floor_div(x, m) * m; }

double mean(std::span<const double> v) {
    if (v.empty()) return 0.0;
    double s = 0.0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
}

double median(std::span<const double> v) {
    if (v.empty()) return 0.0;
    std::vector<double> s(v.begin(), v.end());
    std::sort(s.begin(), s.end());
    std::size_t n = s.size();
    if (n % 2 == 1) return s[n / 2];
    return (s[n / 2 - 1] + s[n / 2]) / 2.0;
}

double percentile(std::span<const double> v, double p) {
    if (v.empty()) return 0.0;
    std::vector<double> s(v.begin(), v.end());
    std::sort(s.begin(), s.end());
    double pos = (p / 100.0) * static_cast<double>(s.size() - 1);
    auto lo = static_cast<std::size_t>(std::floor(pos));
    std::size_t hi = std::min(lo + 1, s.size() - 1);
    double frac = pos - static_cast<double>(lo);
    return s[lo] + (s[hi] - s[lo]) * frac;
}

double pstdev(std::span<const double> v) {
    if (v.empty()) return 0.0;
    double m = mean(v);
    double ss = 0.0;
    for (double x : v) ss += (x - m) * (x - m);
    return std::sqrt(ss / static_cast<double>(v.size()));
}

std::string float_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form, then laid out in the
    // fixed or exponent form by the decimal exponent.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    int exp = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out;
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else {
        auto intlen = static_cast<std::size_t>(exp + 1);
        if (digits.size() <= intlen) {
            out = digits + std::string(intlen - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intlen) + "." + digits.substr(intlen);
        }
    }
    return neg ? "-" + out : out;
}

}  // namespace core
