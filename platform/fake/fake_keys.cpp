#include "platform/fake/fake_keys.h"

#include "platform/keys.h"

namespace platform::fake {

core::Result<void> FakeKeySink::record(std::string_view key, bool down) {
    auto k = lookup_key(key);
    if (!k) return core::fail("cannot send key: " + k.error());
    const double t = clock_.now();
    std::lock_guard lock(m_);
    if (failure_) return core::fail(*failure_);
    events_.push_back(KeyEvent{k.value().name, down, t});
    return {};
}

std::vector<KeyEvent> FakeKeySink::events() const {
    std::lock_guard lock(m_);
    return events_;
}

std::vector<std::string> FakeKeySink::held() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
        std::erase(out, e.key);
        if (e.down) out.push_back(e.key);
    }
    return out;
}

void FakeKeySink::clear() {
    std::lock_guard lock(m_);
    events_.clear();
}

void FakeKeySink::set_failure(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    failure_ = std::move(message);
}

}  // namespace platform::fake
