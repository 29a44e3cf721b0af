#pragma once
// Free functions of the press decision. The Detector's press_angle and
// ready_to_press keep the fish's history and speed; these only judge angles.

#include <optional>

#include "fishing/cluster.h"

namespace fishing {

// Whether a predicted fish angle lies in the press window at the zone centre:
// from 1 degree before the centre to max(4, half the half-width) past it, in
// the running direction (omega < 0 mirrors it). False without an angle or a
// zone of at least 10 angles.
bool in_zone(std::optional<double> fish_angle, const Angles& zone_angles, double omega = 0.0);

// Seconds until the fish reaches the zone centre at speed omega; none without
// an angle or a zone, or for |omega| < 30.
std::optional<double> time_to_zone(std::optional<double> fish_angle, const Angles& zone_angles, double omega);

// Blocks until the monotonic clock reaches target, sleeping all but the last
// 20 ms and spinning through those.
void sleep_until(double target);

}  // namespace fishing
