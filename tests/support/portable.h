#pragma once
// What tests need of the operating system and ask for the same way on every
// system: a fresh scratch folder and the process's environment variables.

#include <filesystem>
#include <string>

namespace test_support {

// A new, empty folder under the system's temporary folder, named prefix plus
// a random part. Throws when none can be made.
std::filesystem::path make_temp_dir(const std::string& prefix);

// Sets or removes an environment variable of this process (UTF-8 values).
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Whether this process may do anything with files whatever their
// permissions say (root on Linux; nobody on Windows, where the tests never
// run with backup rights).
bool ignores_file_permissions();

}  // namespace test_support
