#include "core/files.h"

#include <mutex>
#include <set>

#include "core/files_os.h"
#include "core/notice.h"

namespace core {

namespace fs = std::filesystem;

std::optional<fs::path> path_from_env(const char* name) { return detail::env_path(name); }

const fs::path& base_dir() {
    static const fs::path dir = [] {
        if (auto home = detail::env_path("TARNWICK_HOME")) {
            std::error_code ec;
            fs::path p = fs::absolute(*home, ec);
            return ec ? *home : p;
        }
        return executable_path().parent_path();
    }();
    return dir;
}

namespace detail {
namespace {

// Files never to be replaced, by identity and state: a file put in the same
// place later (or the same file changed since) is another matter.
struct Kept {
    std::mutex mu;
    std::set<FileIdentity> files;
};

Kept& kept() {
    static Kept k;
    return k;
}

}  // namespace

bool is_kept(const fs::path& p) {
    const auto id = file_identity(p);
    if (!id) return false;
    auto& k = kept();
    std::lock_guard lk(k.mu);
    return k.files.count(*id) != 0;
}

bool is_temp_file_name(const std::string& name) {
    const std::size_t at = name.rfind(".tmp.");
    return name.size() >= 2 && name[0] == '.' && at != std::string::npos && at >= 2 && name.size() - at == 11;
}

}  // namespace detail

void never_replace(const fs::path& path) {
    const auto id = detail::file_identity(path);
    if (!id) return;
    auto& k = detail::kept();
    std::lock_guard lk(k.mu);
    k.files.insert(*id);
}

bool is_never_replaced(const fs::path& path) { return detail::is_kept(path); }

bool set_aside_unreadable(const fs::path& path, const std::string& why) {
    auto copied = copy_aside(path, ".broken");
    if (copied) return true;
    const bool first = !detail::is_kept(path);
    never_replace(path);
    if (first)
        notice("อ่าน " + path.filename().string() + " ไม่ได้ (" + why + ") และสำรองไฟล์ไว้ไม่ได้ (" + copied.error() +
               ") — จะไม่บันทึกทับไฟล์นี้ จนกว่าจะแก้หรือย้ายไฟล์ออก");
    return false;
}

}  // namespace core
