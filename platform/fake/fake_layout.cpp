#include "platform/fake/fake_layout.h"

namespace platform::fake {

core::Result<void> FakeLayoutSwitcher::switch_to_us() {
    const double t = clock_.now();
    std::lock_guard lock(m_);
    calls_.push_back(t);
    if (failure_) return core::fail(*failure_);
    return {};
}

void FakeLayoutSwitcher::set_failure(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    failure_ = std::move(message);
}

std::vector<double> FakeLayoutSwitcher::calls() const {
    std::lock_guard lock(m_);
    return calls_;
}

}  // namespace platform::fake
