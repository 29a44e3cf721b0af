#include <stdlib.h>

#include "core/wide.h"
#include "portable.h"

namespace test_support {

void set_env(const std::string& name, const std::string& value) {
    _wputenv_s(core::to_wide(name).c_str(), core::to_wide(value).c_str());
}
void unset_env(const std::string& name) { _wputenv_s(core::to_wide(name).c_str(), L""); }
bool ignores_file_permissions() { return false; }

}  // namespace test_support
