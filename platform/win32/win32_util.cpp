#include "platform/win32/win32_util.h"

#include <windows.h>

#include "core/wide.h"

namespace platform::win32 {

std::string last_error(const std::string& what) { return what + ": " + core::windows_error_text(GetLastError()); }

namespace {

using SetThreadContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);

SetThreadContextFn set_thread_context() {
    static const SetThreadContextFn fn = [] {
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        return user32 ? reinterpret_cast<SetThreadContextFn>(
                            reinterpret_cast<void*>(GetProcAddress(user32, "SetThreadDpiAwarenessContext")))
                      : nullptr;
    }();
    return fn;
}

}  // namespace

PhysicalPixels::PhysicalPixels() {
    if (auto fn = set_thread_context()) previous_ = fn(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

PhysicalPixels::~PhysicalPixels() {
    if (auto fn = set_thread_context(); fn && previous_)
        fn(static_cast<DPI_AWARENESS_CONTEXT>(previous_));
}

}  // namespace platform::win32
