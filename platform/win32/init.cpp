#include "platform/init.h"

namespace platform {

// Windows needs no process-wide set-up before the services are used: each
// service opens what it needs, and DPI awareness is set by
// set_dpi_awareness() at start-up.
void init_platform() {}

}  // namespace platform
