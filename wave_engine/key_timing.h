#pragma once
// The typing side of a run: how long a key is held, the pause between two
// keys, the switch to the US English layout, and a guard that makes sure a key
// that went down always comes up again.

#include <string>

#include "core/clock.h"
#include "core/random.h"
#include "platform/key_injection.h"
#include "platform/keyboard_layout.h"

namespace wave_engine {

inline constexpr double PRESS_HOLD_MIN = 0.045;
inline constexpr double PRESS_HOLD_MAX = 0.115;
inline constexpr double GAP_MIN_SD = 0.008;
inline constexpr double GAP_SD_DIVISOR = 4.0;
inline constexpr double HESITATION_CHANCE = 0.08;
inline constexpr double HESITATION_MIN = 1.6;
inline constexpr double HESITATION_MAX = 2.4;
inline constexpr double GAP_FLOOR_FACTOR = 0.6;
inline constexpr double GAP_CEIL_FACTOR = 2.5;

// How long one key press is held: uniform in [0.045, 0.115) s.
double press_hold(core::Random& rng);

// The pause between two keys for a key-delay range lo..hi: normal about the
// middle of the range (sd a quarter of its width, at least 0.008 s), with an 8 %
// chance of a hesitation 1.6-2.4 times as long, then kept within 0.6 × lo and
// 2.5 × hi (the lower bound wins when they cross). Does not wait.
double _human_gap(core::Random& rng, double lo, double hi);

// Switches the keyboard to the US layout; false when that could not be done.
// Callers type on either way: the switch is a help, not a condition.
bool force_english_layout(platform::LayoutSwitcher& layout);

// Holds a key down for its lifetime: key up happens in release() or, should
// an error or a stop unwind past it, in the destructor.
class PressGuard {
public:
    // Sends key down; throws std::runtime_error when the injector refuses.
    PressGuard(platform::KeySink& keys, std::string key);
    ~PressGuard();
    PressGuard(const PressGuard&) = delete;
    PressGuard& operator=(const PressGuard&) = delete;
    // Sends key up; throws when the injector refuses (the key counts as up).
    void release();

private:
    platform::KeySink& keys_;
    std::string key_;
    bool down_ = true;
};

// One human-like press: down, hold press_hold(), up. A stop of the run cuts
// the hold short; the key still goes up.
void human_press(platform::KeySink& keys, core::Clock& clock, core::Random& rng, const std::string& key,
                 core::StopToken* stop = nullptr);

// Whether an entry of a read row may be typed: exactly one letter A-Z or a-z.
bool typeable_letter(const std::string& entry);

}  // namespace wave_engine
