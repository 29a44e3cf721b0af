#pragma once
// How a key of the table is put to SendInput: the low byte of its scan code,
// the scan-code flag, the extended flag for keys with the 0xE0 prefix and the
// key-up flag. Kept apart so the tests can check every key of the table.

#include <cstdint>

namespace platform::win32 {

struct KeyEventFields {
    std::uint16_t scan = 0;   // KEYBDINPUT.wScan
    std::uint32_t flags = 0;  // KEYBDINPUT.dwFlags
};

KeyEventFields key_event_fields(std::uint16_t scan_code, bool down);

}  // namespace platform::win32
