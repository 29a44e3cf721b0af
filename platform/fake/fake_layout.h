#pragma once
// A layout switcher for tests: counts the switches and answers as told.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/keyboard_layout.h"

namespace platform::fake {

class FakeLayoutSwitcher final : public LayoutSwitcher {
public:
    explicit FakeLayoutSwitcher(core::Clock& clock) : clock_(clock) {}
    core::Result<void> switch_to_us() override;

    // While set, switches fail with this message (still counted).
    void set_failure(std::optional<std::string> message);
    // The clock time of every call, in order.
    std::vector<double> calls() const;

private:
    core::Clock& clock_;
    mutable std::mutex m_;
    std::vector<double> calls_;
    std::optional<std::string> failure_;
};

}  // namespace platform::fake
