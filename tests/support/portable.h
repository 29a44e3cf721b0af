#pragma once
// What tests need of the operating system and ask for the same way on every
// system: a fresh scratch folder and the process's environment variables.

#include <filesystem>
#include <string>

namespace test_support {

// A new, empty folder under the system's temporary folder, named prefix (UTF-8)
// plus a random part. Throws when none can be made. The folders of the tests
// that write the program's files carry Thai letters, as a user's folder may.
std::filesystem::path make_temp_dir(const std::string& prefix);

// Sets or removes an environment variable of this process (UTF-8 values).
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Makes link a symbolic link to the folder or file target (which need not
// exist); false where the system makes none (Wine answers success for
// symbolic links and makes nothing).
bool make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link);
bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Makes a FIFO at path; false where the system has none (Windows).
bool make_fifo(const std::filesystem::path& path);

// Whether a folder's permissions fail to stop this process from writing in
// it: root on Linux; everyone on Windows, where a folder's read-only flag
// binds nobody.
bool ignores_file_permissions();

}  // namespace test_support
