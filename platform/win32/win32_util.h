#pragma once
// Shared pieces of the Windows implementation. Only the implementation files
// of this folder include it; it names no Windows type, so no Windows header
// leaks through it.

#include <string>

#include "core/result.h"

namespace platform::win32 {

// "what: the system's text for the calling thread's last error".
std::string last_error(const std::string& what);

// Makes the calling thread per-monitor DPI aware while the object lives, so
// that the coordinates it reads and passes are physical pixels whatever the
// process was started with. Does nothing where the system has no such call.
class PhysicalPixels {
public:
    PhysicalPixels();
    ~PhysicalPixels();
    PhysicalPixels(const PhysicalPixels&) = delete;
    PhysicalPixels& operator=(const PhysicalPixels&) = delete;

private:
    void* previous_ = nullptr;
};

}  // namespace platform::win32
