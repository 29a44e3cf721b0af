#include "platform/keys.h"

#include <cctype>

namespace platform {
namespace {

struct Entry {
    const char* name;
    std::uint16_t scan;
    std::uint16_t alt;
};

// PC set-1 scan codes. The letters follow the physical rows of the keyboard.
constexpr Entry TABLE[] = {
    {"esc", 0x01, 0},       {"1", 0x02, 0},          {"2", 0x03, 0},         {"3", 0x04, 0},
    {"4", 0x05, 0},         {"5", 0x06, 0},          {"6", 0x07, 0},         {"7", 0x08, 0},
    {"8", 0x09, 0},         {"9", 0x0A, 0},          {"0", 0x0B, 0},         {"-", 0x0C, 0},
    {"=", 0x0D, 0},         {"backspace", 0x0E, 0},  {"tab", 0x0F, 0},       {"q", 0x10, 0},
    {"w", 0x11, 0},         {"e", 0x12, 0},          {"r", 0x13, 0},         {"t", 0x14, 0},
    {"y", 0x15, 0},         {"u", 0x16, 0},          {"i", 0x17, 0},         {"o", 0x18, 0},
    {"p", 0x19, 0},         {"[", 0x1A, 0},          {"]", 0x1B, 0},         {"enter", 0x1C, 0},
    {"ctrl", 0x1D, 0xE01D}, {"a", 0x1E, 0},          {"s", 0x1F, 0},         {"d", 0x20, 0},
    {"f", 0x21, 0},         {"g", 0x22, 0},          {"h", 0x23, 0},         {"j", 0x24, 0},
    {"k", 0x25, 0},         {"l", 0x26, 0},          {";", 0x27, 0},         {"'", 0x28, 0},
    {"`", 0x29, 0},         {"shift", 0x2A, 0x36},   {"\\", 0x2B, 0},        {"z", 0x2C, 0},
    {"x", 0x2D, 0},         {"c", 0x2E, 0},          {"v", 0x2F, 0},         {"b", 0x30, 0},
    {"n", 0x31, 0},         {"m", 0x32, 0},          {",", 0x33, 0},         {".", 0x34, 0},
    {"/", 0x35, 0},         {"alt", 0x38, 0xE038},   {"space", 0x39, 0},     {"f1", 0x3B, 0},
    {"f2", 0x3C, 0},        {"f3", 0x3D, 0},         {"f4", 0x3E, 0},        {"f5", 0x3F, 0},
    {"f6", 0x40, 0},        {"f7", 0x41, 0},         {"f8", 0x42, 0},        {"f9", 0x43, 0},
    {"f10", 0x44, 0},       {"f11", 0x57, 0},        {"f12", 0x58, 0},
};

struct Alias {
    const char* alias;
    const char* name;
};
constexpr Alias ALIASES[] = {{"escape", "esc"}, {"return", "enter"}};

// Arrow keys are extended keys; kept apart so the table above stays in
// scan-code order.
constexpr Entry ARROWS[] = {
    {"up", 0xE048, 0}, {"down", 0xE050, 0}, {"left", 0xE04B, 0}, {"right", 0xE04D, 0}};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::optional<KeyInfo> find_key(std::string_view name) {
    std::string n = lower(name);
    for (const auto& a : ALIASES)
        if (n == a.alias) n = a.name;
    for (const auto& e : TABLE)
        if (n == e.name) return KeyInfo{e.name, e.scan, e.alt};
    for (const auto& e : ARROWS)
        if (n == e.name) return KeyInfo{e.name, e.scan, e.alt};
    return std::nullopt;
}

core::Result<KeyInfo> lookup_key(std::string_view name) {
    if (auto k = find_key(name)) return *k;
    return core::fail("unknown key name " + quoted(name));
}

core::Result<KeyCombo> parse_combo(std::string_view text) {
    std::vector<KeyInfo> keys;
    std::size_t start = 0;
    // A lone "+" is no key of ours, so "+" only ever separates names.
    while (true) {
        std::size_t plus = text.find('+', start);
        std::string_view part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        if (part.empty()) return core::fail("malformed hotkey " + quoted(text));
        auto k = lookup_key(part);
        if (!k) return core::fail(k.error() + " in hotkey " + quoted(text));
        keys.push_back(k.value());
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    KeyCombo combo;
    combo.key = keys.back();
    keys.pop_back();
    combo.modifiers = std::move(keys);
    return combo;
}

std::vector<std::string> known_key_names() {
    std::vector<std::string> out;
    for (const auto& e : TABLE) out.emplace_back(e.name);
    for (const auto& e : ARROWS) out.emplace_back(e.name);
    return out;
}

}  // namespace platform
