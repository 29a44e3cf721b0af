#include "evaluation/simulator.h"
#include "platform/capture.h"

namespace platform {

GrabberFactory screen_grabber_factory() {
    return []() -> core::Result<std::unique_ptr<ScreenGrabber>> { return core::fail("no screen grabber in this build"); };
}

}  // namespace platform

namespace evaluation {
void prepare_sim_process() {}
}  // namespace evaluation

// Until the row detection's recogniser is merged: a weak stand-in that the real
// one replaces at link time.
#include <stdexcept>

#include "detection/recogniser.h"

namespace detection {
__attribute__((weak)) Recogniser& default_recogniser() { throw std::runtime_error("no recogniser in this build"); }
}  // namespace detection
