#include "wave_tool/learned_views.h"

#include <map>
#include <vector>

#include "shell/ui_widgets.h"
#include "tk/tk.h"

namespace wave_tool {

namespace {

std::string new_window(const std::string& root, const std::string& stem, const std::string& title,
                       const char* geometry) {
    std::string win = tk::unique_path(root.empty() ? "." : root, stem);
    tk::call({"toplevel", win});
    tk::call({"wm", "attributes", win, "-topmost", 1});
    tk::call({"wm", "title", win, title});
    tk::call({"wm", "geometry", win, geometry});
    return win;
}

void close_button(const std::string& win) {
    const std::string b = win + ".close";
    const std::string cmd = tk::create_command(
        [win](const std::vector<tk::Obj>&) -> tk::Obj {
            if (tk::window_exists(win)) tk::call({"destroy", win});
            return {};
        },
        win, "learned");
    tk::call({"ttk::button", b, "-text", "ปิด", "-command", cmd});
    tk::call({"pack", b, "-pady", 6});
}

// A cell of a letter grid: a bordered frame at the place of item i.
std::string cell(const std::string& grid, std::size_t i, std::size_t columns) {
    const std::string c = grid + ".c" + std::to_string(i);
    tk::call({"ttk::frame", c, "-relief", "solid", "-borderwidth", 1, "-padding", 3});
    tk::call({"grid", c, "-row", static_cast<int>(i / columns), "-column", static_cast<int>(i % columns), "-padx", 3,
              "-pady", 3});
    return c;
}

// Shows a grey image in a plain label of cell; the picture goes with win.
std::string picture(const std::string& cell, const cv::Mat& grey, const std::string& win) {
    const std::string l = cell + ".img";
    tk::call({"label", l, "-image", tk::photo_for_window(grey, win)});
    tk::call({"pack", l});
    return l;
}

}  // namespace

std::string show_learned(const std::string& root, const recognition::TemplateStore& store) {
    const auto summary = store.learned_summary();
    const std::string win =
        new_window(root, "learned", "ตัวที่สอนแล้ว (" + std::to_string(summary.size()) + " ตัวอักษร)", "+120+120");
    if (summary.empty()) {
        tk::call({"ttk::label", win + ".empty", "-text", "ยังไม่มีตัวอักษรที่เรียนไว้เลย", "-padding", 20});
        tk::call({"pack", win + ".empty"});
        return win;
    }

    int total = 0;
    for (const auto& [ch, n] : summary) total += n;
    tk::call({"ttk::label", win + ".hdr", "-padding", 8, "-text",
              "เรียนไว้ " + std::to_string(summary.size()) + " ตัวอักษร (รวม " + std::to_string(total) +
                  " ตัวอย่าง) — คลิกที่ตัวอักษรเพื่อดูภาพตัวอย่างทั้งหมด"});
    tk::call({"pack", win + ".hdr"});
    const std::string grid = win + ".grid";
    tk::call({"ttk::frame", grid, "-padding", 8});
    tk::call({"pack", grid});

    const tk::Obj mono(std::vector<tk::Obj>{shell::mono_font_family(), 11});
    const std::string owner = root.empty() ? "." : root;
    const recognition::TemplateStore* st = &store;
    for (std::size_t i = 0; i < summary.size(); ++i) {
        const auto& [ch, count] = summary[i];
        const std::string c = cell(grid, i, 7);
        std::vector<std::string> clickable{c};
        if (auto img = store.render_glyph(ch, 0, 48)) clickable.push_back(picture(c, *img, win));
        const std::string text = c + ".txt";
        tk::call({"label", text, "-text", ch + "  (" + std::to_string(count) + ")", "-font", mono});
        tk::call({"pack", text});
        clickable.push_back(text);
        for (const auto& w : clickable) {
            tk::call({w, "configure", "-cursor", "hand2"});
            tk::bind(w, "<Button-1>", [owner, ch = ch, st](const tk::Event&) {
                show_letter_samples(owner, ch, *st);
                return false;
            });
        }
    }
    close_button(win);
    return win;
}

std::string show_letter_samples(const std::string& root, const std::string& ch,
                                const recognition::TemplateStore& store) {
    int count = 0;
    for (const auto& [letter, n] : store.learned_summary())
        if (letter == ch) count = n;
    const std::string win = new_window(
        root, "samples", "ตัวอย่างของ '" + ch + "' (" + std::to_string(count) + " ภาพ)", "+180+180");
    tk::call({"ttk::label", win + ".hdr", "-padding", 6, "-text",
              "ตัวอักษร '" + ch + "' — " + std::to_string(count) + " ตัวอย่างที่จำไว้"});
    tk::call({"pack", win + ".hdr"});
    const std::string grid = win + ".grid";
    tk::call({"ttk::frame", grid, "-padding", 8});
    tk::call({"pack", grid});

    const std::string muted = shell::color("muted");
    for (int i = 0; i < count; ++i) {
        // A template that went since the count was taken leaves its place empty.
        auto img = store.render_glyph(ch, i, 72);
        if (!img) continue;
        const std::string c = cell(grid, static_cast<std::size_t>(i), 6);
        picture(c, *img, win);
        tk::call({"label", c + ".num", "-text", "#" + std::to_string(i + 1), "-foreground", muted});
        tk::call({"pack", c + ".num"});
    }
    close_button(win);
    return win;
}

}  // namespace wave_tool
