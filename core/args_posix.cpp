#include "core/args.h"

namespace core {

std::vector<std::string> program_args(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

}  // namespace core
