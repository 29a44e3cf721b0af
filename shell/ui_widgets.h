#pragma once
// The one dark look that every window of the program shares, and the shared
// collapsible section.

#include <map>
#include <memory>
#include <string>

namespace shell {

// Palette: name -> "#rrggbb".
extern const std::map<std::string, std::string> COLORS;

// A palette entry; throws std::out_of_range for an unknown name.
const std::string& color(const std::string& name);

// The installed font families that stand in for the ones the look names.
// "Segoe UI" and "Consolas" are used when installed; otherwise the first
// installed family of a list of look-alikes (Open Sans, DejaVu, Liberation,
// Carlito; for monospace a Thai-capable one first). Thai letters come from the
// system's font fallback. Tk thread.
std::string ui_font_family();
std::string mono_font_family();

// Sets fonts, option-database colours and themed styles on the root. Calling it
// again leaves the same look. Errors reach the caller. Tk thread.
void apply_dark_theme(const std::string& root = ".");

// A section with a header button that shows or hides its content.
class Collapsible {
  public:
    // Creates the section inside parent, closed unless opened. The caller
    // places path() itself and fills inner().
    Collapsible(const std::string& parent, const std::string& text, bool opened = false);

    const std::string& path() const;
    const std::string& inner() const;
    const std::string& header() const;
    bool is_open() const;
    // The header button's command: flips the section.
    void toggle();

  private:
    struct State;
    std::shared_ptr<State> st_;
};

}  // namespace shell
