// The refused deletions of a swap, handed to the restarted program in its
// environment.

#include <cstdlib>

#include "updater/stage_os.h"
#include "updater/swap_helper.h"

namespace updater {

std::vector<std::string> take_swap_notes() {
    std::vector<std::string> lines;
    const char* notes = std::getenv(SWAP_NOTES_VAR);
    if (!notes) return lines;
    std::string all = notes;
    detail::_clear_env(SWAP_NOTES_VAR);  // not for a copy this program starts later
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace updater
