#pragma once
// The monitor list without keeping a grabber: opens a connection to the
// display, reads the list and closes it again.
//
// Entry 0 is the whole virtual desktop (the rectangle around every monitor),
// then one entry per monitor in the display's own order, each with its
// geometry in physical pixels and whether it is the primary monitor. A display
// that reports no monitors gives its whole screen as the one primary monitor;
// one that marks none as primary has the monitor at the origin (else the
// first) marked primary, as there is always a main monitor.

#include <vector>

#include "core/result.h"
#include "platform/region.h"

namespace platform {

core::Result<std::vector<Monitor>> list_monitors();

namespace detail {

// The monitor list from the system's monitors (at least one): a primary one
// marked when the system marked none, and entry 0 around them all put first.
std::vector<Monitor> finish_monitor_list(std::vector<Monitor> monitors);

}  // namespace detail

}  // namespace platform
