#pragma once
// A private folder for one benchmark program under the system's temporary
// folder: made at the first use, removed with everything in it when the
// program ends, so runs leave nothing behind.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace benchsupport {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& stem) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // Empty when no folder could be made.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The program's one scratch folder.
inline const std::filesystem::path& scratch_folder() {
    static const ScratchFolder folder("tarnwick-bench");
    return folder.path();
}

}  // namespace benchsupport
