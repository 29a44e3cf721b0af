#include "child.h"

#include <string_view>

namespace test_support {

std::string exact_title_pattern(const std::string& title) {
    std::string out = "^";
    for (char c : title) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out + "$";
}

bool focus_window(const std::string& title) {
    return user_keys(
        {"search", "--onlyvisible", "--name", exact_title_pattern(title), "windowfocus", "--sync"});
}

}  // namespace test_support
