#pragma once
// Builds ZIP archives for the updater's tests, hostile ones included.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ZipMember {
    std::string name;
    std::string data;
    unsigned mode = 0100644;  // Unix mode with its file type; 0 = no Unix attributes
};

// The archive's bytes, built in memory (scratch is not used).
std::string make_zip(const std::vector<ZipMember>& members, const std::filesystem::path& scratch = {});

std::string read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::string& data);

}  // namespace testsupport
