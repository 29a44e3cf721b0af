#pragma once

namespace app {

// The version shown in the title and compared with the update server's.
inline constexpr const char* APP_VERSION = "2.2.36";

}  // namespace app
