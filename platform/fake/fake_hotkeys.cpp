#include "platform/fake/fake_hotkeys.h"

#include "platform/keys.h"

namespace platform::fake {

core::Result<std::string> canonical_combo(std::string_view combo) {
    auto c = parse_combo(combo);
    if (!c) return core::fail(c.error());
    std::string out;
    for (const auto& m : c.value().modifiers) out += m.name + "+";
    return out + c.value().key.name;
}

core::Result<void> FakeHotkeyHook::add_hotkey(std::string_view combo, std::function<void()> callback) {
    auto c = canonical_combo(combo);
    if (!c) return core::fail("cannot register hotkey: " + c.error());
    if (!callback) return core::fail("cannot register hotkey \"" + std::string(combo) + "\": no callback");
    std::lock_guard lock(m_);
    if (failure_) return core::fail(*failure_);
    entries_.push_back(Entry{c.value(), std::move(callback)});
    return {};
}

void FakeHotkeyHook::remove_all() {
    std::lock_guard lock(m_);
    entries_.clear();
    ++remove_all_calls_;
}

core::Result<bool> FakeHotkeyHook::is_held(std::string_view key) {
    auto k = lookup_key(key);
    if (!k) return core::fail("cannot ask whether a key is held: " + k.error());
    std::function<bool(const std::string&)> fn;
    {
        std::lock_guard lock(m_);
        if (!held_fn_) return held_.count(k.value().name) > 0;
        fn = held_fn_;
    }
    return fn(k.value().name);
}

int FakeHotkeyHook::press(std::string_view combo) {
    auto c = canonical_combo(combo);
    if (!c) return 0;
    std::vector<std::function<void()>> todo;
    {
        std::lock_guard lock(m_);
        for (const auto& e : entries_)
            if (e.combo == c.value()) todo.push_back(e.callback);
    }
    for (auto& f : todo) f();
    return static_cast<int>(todo.size());
}

void FakeHotkeyHook::set_held(std::string_view key, bool held) {
    auto k = lookup_key(key);
    if (!k) return;
    std::lock_guard lock(m_);
    if (held)
        held_.insert(k.value().name);
    else
        held_.erase(k.value().name);
}

void FakeHotkeyHook::set_held_script(std::function<bool(const std::string&)> fn) {
    std::lock_guard lock(m_);
    held_fn_ = std::move(fn);
}

void FakeHotkeyHook::set_failure(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    failure_ = std::move(message);
}

std::vector<std::string> FakeHotkeyHook::registered() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.combo);
    return out;
}

int FakeHotkeyHook::remove_all_calls() const {
    std::lock_guard lock(m_);
    return remove_all_calls_;
}

}  // namespace platform::fake
