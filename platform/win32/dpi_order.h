#pragma once
// The order in which set_dpi_awareness() asks the system: per-monitor v2
// first, then per-monitor, then system-wide; the first request that succeeds
// ends the search. Each step is one function that says whether its request
// succeeded (a missing system function counts as a failure). Kept apart from
// the system calls so that the order can be tested.

#include <functional>

#include "platform/dpi.h"

namespace platform::win32 {

struct DpiSteps {
    std::function<bool()> per_monitor_v2;  // SetProcessDpiAwarenessContext
    std::function<bool()> per_monitor;     // SetProcessDpiAwareness
    std::function<bool()> system;          // SetProcessDPIAware
};

DpiAwareness set_dpi_awareness_with(const DpiSteps& steps);

// The steps as the system offers them, each looked up at run time.
DpiSteps system_dpi_steps();

}  // namespace platform::win32
