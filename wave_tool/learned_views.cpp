#include "wave_tool/learned_views.h"

#include "tk/tk.h"

namespace wave_tool {

std::string show_learned(const std::string& root, const recognition::TemplateStore& store) {
    (void)store;
    std::string win = tk::unique_path(root, "learned");
    tk::call({"toplevel", win});
    return win;
}

std::string show_letter_samples(const std::string& root, const std::string& ch,
                                const recognition::TemplateStore& store) {
    (void)store;
    (void)ch;
    std::string win = tk::unique_path(root, "samples");
    tk::call({"toplevel", win});
    return win;
}

}  // namespace wave_tool
