#include "fishing/cluster.h"

#include <array>
#include <cmath>
#include <numbers>

#include "core/numeric.h"

namespace fishing {

double signed_diff(double a, double b) { return core::floor_mod(a - b + 180.0, 360.0) - 180.0; }

double ang_diff(double a, double b) { return std::abs(signed_diff(a, b)); }

std::optional<ZoneInfo> zone_info(const Angles& zone_angles) {
    if (zone_angles.size() < 10) return std::nullopt;
    constexpr double rad = std::numbers::pi / 180.0;
    double ss = 0.0, cs = 0.0;
    for (double a : zone_angles) {
        ss += std::sin(a * rad);
        cs += std::cos(a * rad);
    }
    const double n = static_cast<double>(zone_angles.size());
    ZoneInfo z;
    z.centre = core::floor_mod(std::atan2(ss / n, cs / n) / rad, 360.0);
    for (double a : zone_angles) z.half = std::max(z.half, ang_diff(a, z.centre));
    return z;
}

namespace {

int bin_of(double a) { return static_cast<int>(core::floor_mod(core::trunc_int(a), std::int64_t{360})); }

}  // namespace

Angles zone_cluster(const Angles& angles, int min_den) {
    std::array<long, 360> count{};
    for (double a : angles) ++count[bin_of(a)];
    long largest = 0;
    for (long c : count) largest = std::max(largest, c);
    const long thr = std::max<long>(min_den, static_cast<long>(core::trunc_int(0.45 * static_cast<double>(largest))));

    std::array<bool, 360> dense{};
    bool any = false;
    for (int b = 0; b < 360; ++b) any |= dense[b] = count[b] > thr;
    if (!any) return {};

    std::array<bool, 360> wide{};
    for (int b = 0; b < 360; ++b)
        for (int k = -2; k <= 2 && !wide[b]; ++k)
            wide[b] = dense[(b + k + 360) % 360];

    // Two laps behind a fixed "off" marker, so a run through the seam is seen
    // whole (with its end above 360) and also from bin 0 on.
    std::array<bool, 721> c2{};
    for (int i = 0; i < 360; ++i) c2[1 + i] = c2[361 + i] = wide[i];

    int best_s = -1, best_e = -1;
    long best_px = -1;
    for (int s = 0; s < 360; ++s) {
        if (c2[s] || !c2[s + 1]) continue;
        int e = -1;
        for (int j = s + 1; j < 720; ++j)
            if (c2[j] && !c2[j + 1]) {
                e = j;
                break;
            }
        if (e < 0 || e - s > 70) continue;
        long px = 0;
        for (int b = s; b < e; ++b) px += count[b % 360];
        if (px > best_px) {
            best_px = px;
            best_s = s;
            best_e = e;
        }
    }
    if (best_s < 0 || best_px < 10) return {};

    Angles out;
    out.reserve(best_px);
    for (double a : angles)
        if ((bin_of(a) - best_s + 360) % 360 < best_e - best_s) out.push_back(a);
    return out;
}

}  // namespace fishing
