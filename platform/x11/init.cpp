#include "platform/init.h"

#include <X11/Xlib.h>

#include <mutex>

#include "platform/x11/x11_util.h"

namespace platform {
void init_platform() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        x11::install_error_handler();
    });
}

}  // namespace platform
