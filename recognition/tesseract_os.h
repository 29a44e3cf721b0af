#pragma once
// What the engine's discovery and command line share with the operating
// system's half of the engine runner (tesseract_posix.cpp,
// tesseract_win32.cpp). Only those files and tesseract.cpp include it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/result.h"

namespace recognition::detail {

// The engine's file name and the separator of PATH entries.
extern const char* const EXE_NAME;
extern const char PATH_SEP;

// Whether p is a file this process may run.
bool is_executable_file(const std::filesystem::path& p);

// The first executable called name in an absolute entry of path_env.
std::optional<std::filesystem::path> search_path(const std::string& name, const std::string& path_env);

// This process's PATH, in UTF-8.
std::string path_variable();

// Where installers put the engine, tried after PATH (none on Linux).
std::vector<std::filesystem::path> usual_install_places();

// The system's shared language-data folder, newest engine version first;
// none where the system has no such place (Windows).
std::optional<std::filesystem::path> system_tessdata();

// Sets TESSDATA_PREFIX for this process and its children.
void set_tessdata_variable(const std::filesystem::path& folder);

// Writes the glyph image of one read into its private folder, as a PNG.
core::Result<void> write_read_image(const std::filesystem::path& image, const cv::Mat& img);

// The argument vector of one read: exe IMAGE OUTBASE [config words] tsv.
std::vector<std::string> engine_args(const std::string& exe, const std::filesystem::path& image,
                                     const std::filesystem::path& outbase, const std::string& config);

// For removing the read folders of processes that are gone: whether p is a
// folder (not a link) of this user, this process's id, and whether the
// process of that id is known to have ended.
bool own_real_folder(const std::filesystem::path& p);
long this_process_id();
bool other_process_gone(long pid);

// A private folder for one read's files, removed with everything in it. Its
// name carries the process id, so that a later program can tell the folder of
// a read that a kill cut short from one still in use; the first read of a
// process removes such folders. An empty path when none could be made.
class ReadFolder {
public:
    ReadFolder();
    ~ReadFolder();
    ReadFolder(const ReadFolder&) = delete;
    ReadFolder& operator=(const ReadFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The system's half of a read folder: the temporary folder (empty when there
// is none); the folder itself is core::make_unique_folder's.
std::filesystem::path temp_root();

}  // namespace recognition::detail
