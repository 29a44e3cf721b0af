#include "platform/dpi.h"

namespace platform {

// X11 has no logical scaling of coordinates: window geometry, captures and
// pointer positions are all in the same physical pixels already.
DpiAwareness set_dpi_awareness() { return DpiAwareness::NotNeeded; }

}  // namespace platform
