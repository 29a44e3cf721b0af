#pragma once
// Key names shared by key injection and the global hotkeys.
//
// Keys are physical keys, named by what a US keyboard prints on them. Each
// name maps to the key's PC scan code (set 1; extended keys carry the 0xE0
// prefix in the high byte), so the key that is sent or watched does not depend
// on the active keyboard layout: "a" is the key right of Caps Lock, whatever
// character the layout makes of it.
//
// Known names (matched without regard to ASCII case): "a"–"z", "0"–"9",
// "f1"–"f12", "esc" (also "escape"), "enter" (also "return"), "space",
// "backspace", "tab", "shift", "ctrl", "alt", "/", "-", "=", ",", ".", ";",
// "'", "[", "]", "\\", "`", "up", "down", "left", "right".
// "shift", "ctrl" and "alt" are the left-hand keys when sent; as hotkey
// modifiers and in the held-key query either hand counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform {

struct KeyInfo {
    std::string name;             // the canonical name, lower case
    std::uint16_t scan_code = 0;  // PC set-1 scan code, 0xE0xx for extended keys
    std::uint16_t alt_scan_code = 0;  // the right-hand twin of a modifier, else 0
};

// The key of a name, or none for a name the layer does not know.
std::optional<KeyInfo> find_key(std::string_view name);

// The key of a name, or an error naming the unknown key.
core::Result<KeyInfo> lookup_key(std::string_view name);

// A hotkey: zero or more modifier keys held and a main key going down,
// written as names joined by "+": "f5", "ctrl+f5", "ctrl+shift+x".
struct KeyCombo {
    std::vector<KeyInfo> modifiers;
    KeyInfo key;
};
core::Result<KeyCombo> parse_combo(std::string_view text);

// Every canonical name, in table order (for messages and tests).
std::vector<std::string> known_key_names();

}  // namespace platform
