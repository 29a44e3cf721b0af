#pragma once
// DPI awareness of the process. On Windows a process must ask for per-monitor
// awareness so that window positions, captures and key positions all use
// physical pixels; on X11 everything is in physical pixels already.

namespace platform {

enum class DpiAwareness {
    PerMonitorV2,  // per-monitor awareness, version 2
    PerMonitor,    // per-monitor awareness
    System,        // one scale for the whole system
    Unchanged,     // every request failed; the process keeps what it had
    NotNeeded,     // the platform works in physical pixels (X11)
};

// Makes the process as DPI aware as the platform allows and says what it
// reached. Never fails; call once at start-up before any window exists.
DpiAwareness set_dpi_awareness();

}  // namespace platform
