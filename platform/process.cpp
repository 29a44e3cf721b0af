#include "platform/process.h"

namespace platform {

core::Result<int> start_fresh_copy() {
    auto cmd = own_command_line();
    if (!cmd) return core::fail(cmd.error());
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return core::fail("cannot read the current folder: " + ec.message());
    return spawn_detached(cmd.value(), cwd);
}

}  // namespace platform
