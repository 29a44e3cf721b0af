#include "platform/dpi.h"

#include <windows.h>

#include "platform/win32/dpi_order.h"

namespace platform {
namespace win32 {

DpiAwareness set_dpi_awareness_with(const DpiSteps& steps) {
    if (steps.per_monitor_v2 && steps.per_monitor_v2()) return DpiAwareness::PerMonitorV2;
    if (steps.per_monitor && steps.per_monitor()) return DpiAwareness::PerMonitor;
    if (steps.system && steps.system()) return DpiAwareness::System;
    return DpiAwareness::Unchanged;
}

namespace {

// A function of a system library, or null where this Windows lacks it. The
// library is loaded once and kept.
template <class Fn>
Fn system_function(const wchar_t* library, const char* name) {
    HMODULE m = GetModuleHandleW(library);
    if (!m) m = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// shcore's PROCESS_DPI_AWARENESS value for per-monitor awareness.
constexpr int PROCESS_PER_MONITOR_DPI_AWARE_VALUE = 2;

}  // namespace

DpiSteps system_dpi_steps() {
    DpiSteps s;
    s.per_monitor_v2 = [] {
        using Fn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
        auto fn = system_function<Fn>(L"user32.dll", "SetProcessDpiAwarenessContext");
        return fn && fn(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    };
    s.per_monitor = [] {
        using Fn = HRESULT(WINAPI*)(int);
        auto fn = system_function<Fn>(L"shcore.dll", "SetProcessDpiAwareness");
        return fn && SUCCEEDED(fn(PROCESS_PER_MONITOR_DPI_AWARE_VALUE));
    };
    s.system = [] {
        using Fn = BOOL(WINAPI*)();
        auto fn = system_function<Fn>(L"user32.dll", "SetProcessDPIAware");
        return fn && fn();
    };
    return s;
}

}  // namespace win32

DpiAwareness set_dpi_awareness() { return win32::set_dpi_awareness_with(win32::system_dpi_steps()); }

}  // namespace platform
