#include <windows.h>
#include <stdlib.h>

#include "core/wide.h"
#include "portable.h"

namespace test_support {

void set_env(const std::string& name, const std::string& value) {
    _wputenv_s(core::to_wide(name).c_str(), core::to_wide(value).c_str());
}
void unset_env(const std::string& name) { _wputenv_s(core::to_wide(name).c_str(), L""); }
namespace {

// Wine answers success and makes nothing: a link counts once it is there.
bool link_made(const std::filesystem::path& link) {
    const DWORD a = GetFileAttributesW(link.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
           link_made(link);
}

bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
           link_made(link);
}

bool make_fifo(const std::filesystem::path&) { return false; }

bool ignores_file_permissions() { return true; }

}  // namespace test_support
