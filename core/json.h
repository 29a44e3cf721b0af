#pragma once
// JSON reading and writing with the layout rules of the program's data files.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace core {

using Json = nlohmann::ordered_json;

struct JsonStyle {
    int indent = -1;               // < 0: everything on one line
    std::string item_sep = ", ";   // between members on one line ("," when indented)
    std::string key_sep = ": ";
    std::string newline = "\n";    // line end used when indented
    bool ensure_ascii = false;     // escape everything outside ASCII as \uXXXX
};

// Writes j the way the program's files are laid out: reals in their shortest
// form with ".0" on whole values, whole numbers without a point, members in
// order, empty containers as {} and [], no line break after the last brace.
std::string dump_json(const Json& j, const JsonStyle& style = {});

// The deepest nesting of arrays and objects that parse_json accepts; the
// program's own files use a handful of levels.
inline constexpr int MAX_JSON_DEPTH = 64;

// Parses text as JSON. A leading UTF-8 byte-order mark is refused: such a file
// is not valid JSON, and so is one nested deeper than MAX_JSON_DEPTH (refused
// before any value is built).
Result<Json> parse_json(std::string_view text);

// Reads and parses a whole file (a regular file of at most DATA_FILE_LIMIT bytes).
Result<Json> read_json_file(const std::filesystem::path& path);

// "Falsy" in the sense the data files use it: null, false, 0, 0.0, "", [] and {}.
bool json_falsy(const Json& j);

}  // namespace core
