#include "updater/updater.h"

namespace updater {

// The edition is fixed when the program is built; nothing at run time can
// turn the packaged edition into one that replaces its own files.
bool is_packaged_edition() { return TARNWICK_PACKAGED_EDITION_BUILD != 0; }

}  // namespace updater
