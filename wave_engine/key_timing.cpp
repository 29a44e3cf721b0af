#include "wave_engine/key_timing.h"

#include <algorithm>
#include <stdexcept>

namespace wave_engine {

double press_hold(core::Random& rng) { return rng.uniform(PRESS_HOLD_MIN, PRESS_HOLD_MAX); }

double _human_gap(core::Random& rng, double lo, double hi) {
    double mid = (lo + hi) / 2.0;
    double sd = std::max(GAP_MIN_SD, (hi - lo) / GAP_SD_DIVISOR);
    double d = rng.gauss(mid, sd);
    if (rng.random() < HESITATION_CHANCE) d *= rng.uniform(HESITATION_MIN, HESITATION_MAX);
    return std::max(GAP_FLOOR_FACTOR * lo, std::min(d, GAP_CEIL_FACTOR * hi));
}

bool force_english_layout(platform::LayoutSwitcher& layout) { return layout.switch_to_us().ok(); }

PressGuard::PressGuard(platform::KeySink& keys, std::string key) : keys_(keys), key_(std::move(key)) {
    auto r = keys_.key_down(key_);
    if (!r) throw std::runtime_error("key '" + key_ + "' down: " + r.error());
}

PressGuard::~PressGuard() {
    if (down_) (void)keys_.key_up(key_);
}

void PressGuard::release() {
    if (!down_) return;
    down_ = false;
    auto r = keys_.key_up(key_);
    if (!r) throw std::runtime_error("key '" + key_ + "' up: " + r.error());
}

void human_press(platform::KeySink& keys, core::Clock& clock, core::Random& rng, const std::string& key,
                 core::StopToken* stop) {
    PressGuard g(keys, key);
    clock.sleep(press_hold(rng), stop);
    g.release();
}

bool typeable_letter(const std::string& entry) {
    if (entry.size() != 1) return false;
    char c = entry[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace wave_engine
