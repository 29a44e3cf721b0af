#pragma once
// The yellow zone travels as the angles of its pixels (row by row), not as an
// interval: zone_info sums such a list up as centre and half-width, and
// zone_cluster keeps its densest contiguous band when yellowish scenery has
// spread stray pixels round the whole ring. Both are pure functions.

#include <optional>
#include <vector>

namespace fishing {

using Angles = std::vector<double>;

// ((a - b + 180) mod 360) - 180 with the floored modulo: in [-180, 180),
// positive when a lies ahead of b in the direction of growing angle.
double signed_diff(double a, double b);
// The circular distance of two angles, 0 to 180.
double ang_diff(double a, double b);

struct ZoneInfo {
    double centre = 0.0;  // circular mean, [0, 360)
    double half = 0.0;    // largest distance of any angle from the centre
};
// None for fewer than 10 angles.
std::optional<ZoneInfo> zone_info(const Angles& zone_angles);

// The elements of angles whose whole degree lies in the densest run of
// occupied bins (a run of at most 70 bins holding at least 10 angles), in
// input order; empty when no run qualifies. A bin is occupied when it holds
// more than max(min_den, int(0.45 x the fullest bin)) angles; occupied bins
// widen by two bins on each side.
Angles zone_cluster(const Angles& angles, int min_den = 3);

}  // namespace fishing
