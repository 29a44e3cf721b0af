// Press prediction: the fish angle at the moment a press sent now takes
// effect, when enough of the round has been watched to trust it, and whether
// that angle lies in the press window.

#include "fishing/predict.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "core/clock.h"
#include "core/numeric.h"
#include "fishing/detector.h"

namespace fishing {

std::optional<double> Detector::press_angle(std::optional<double> fish_angle, double t) {
    if (!fish_angle) return std::nullopt;
    const double a = *fish_angle;
    if (!fish_hist.empty()) {
        const auto [t_last, a_last] = fish_hist.back();
        const double gap_t = t - t_last;
        const double d = signed_diff(a, a_last);
        if (gap_t > 0.25 || std::abs(d) > 60.0) {
            fish_hist.clear();
            last_omega = 0.0;
            omega_streak = 0;
        } else {
            round_rotation += d;
            rot_time += gap_t;
        }
    }
    fish_hist.emplace_back(t, a);
    std::erase_if(fish_hist, [t](const auto& s) { return t - s.first > 0.25; });

    const double dt = t - fish_hist.front().first;
    if (fish_hist.size() < 3 || dt < 0.12) {
        last_omega = 0.0;
        omega_streak = 0;
        return std::nullopt;
    }

    if (rot_time >= 0.5 && std::abs(round_rotation) >= 180.0) {
        last_omega = round_rotation / rot_time;
        if (std::abs(round_rotation) >= 300.0) round_omega[round_index()] = last_omega;
    } else {
        std::vector<double> vels;
        for (std::size_t i = 1; i < fish_hist.size(); ++i) {
            const auto [t0, a0] = fish_hist[i - 1];
            const auto [t1, a1] = fish_hist[i];
            if (t1 - t0 > 0.001) vels.push_back(signed_diff(a1, a0) / (t1 - t0));
        }
        // Samples crowded closer than 1 ms give no speed; not-a-number then
        // keeps every window test false until the next estimate.
        const double new_omega = vels.empty() ? std::nan("") : core::median(vels);
        const bool stable =
            std::abs(new_omega) > 60.0 && std::abs(new_omega - last_omega) <= 0.12 * std::abs(new_omega);
        omega_streak = stable ? omega_streak + 1 : 0;
        last_omega = new_omega;
    }
    return core::floor_mod(a + last_omega * latency(), 360.0);
}

bool Detector::ready_to_press() const {
    double need = 180.0;
    if (auto it = round_omega.find(round_index()); it != round_omega.end()) {
        const double prior = it->second;
        if (std::abs(last_omega) > 30.0 && std::abs(std::abs(last_omega) - std::abs(prior)) <= 0.2 * std::abs(prior))
            need = 100.0;
    }
    if (omega_streak >= 4) need = std::min(need, 60.0);
    return std::abs(round_rotation) >= need && letter_streak >= 5;
}

bool in_zone(std::optional<double> fish_angle, const Angles& zone_angles, double omega) {
    const auto z = zone_info(zone_angles);
    if (!fish_angle || !z) return false;
    double along = signed_diff(*fish_angle, z->centre);
    if (omega < 0) along = -along;
    return -1.0 <= along && along <= std::max(4.0, 0.5 * z->half);
}

std::optional<double> time_to_zone(std::optional<double> fish_angle, const Angles& zone_angles, double omega) {
    const auto z = zone_info(zone_angles);
    if (!fish_angle || !z || std::abs(omega) < 30.0) return std::nullopt;
    double ahead = omega > 0 ? core::floor_mod(z->centre - *fish_angle, 360.0)
                             : core::floor_mod(*fish_angle - z->centre, 360.0);
    if (ahead > 355.0) ahead = 0.0;
    return ahead / std::abs(omega);
}

void sleep_until(double target) {
    const core::Clock& clock = core::steady_clock();
    for (;;) {
        const double left = target - clock.now();
        if (left <= 0) return;
        if (left > 0.02) std::this_thread::sleep_for(std::chrono::duration<double>(left - 0.02));
    }
}

}  // namespace fishing
