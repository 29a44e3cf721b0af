#include "platform/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_util.h"

namespace platform {
namespace x11 {

// The layout group (0-based) that holds the US layout, read from the
// keyboard's symbols name such as "pc+th+us:2+inet(evdev)": each layout part
// carries its group after a colon, the first one none (group 1). A plain
// "us" wins over a variant such as "us(intl)".
std::optional<int> us_group_from_symbols(const std::string& symbols) {
    std::optional<int> variant;
    std::size_t start = 0;
    while (start <= symbols.size()) {
        std::size_t end = symbols.find_first_of("+|", start);
        if (end == std::string::npos) end = symbols.size();
        std::string part = symbols.substr(start, end - start);
        start = end + 1;
        int group = 1;
        if (auto colon = part.find(':'); colon != std::string::npos) {
            try {
                group = std::stoi(part.substr(colon + 1));
            } catch (...) {
                continue;
            }
            part.resize(colon);
        }
        std::string base = part.substr(0, part.find('('));
        if (base != "us" || group < 1 || group > 4) continue;
        if (part == "us" || part == "us(basic)") return group - 1;
        if (!variant) variant = group - 1;
    }
    return variant;
}

}  // namespace x11

namespace {

std::string atom_name(Display* d, Atom a) {
    if (a == None) return {};
    char* s = XGetAtomName(d, a);
    if (!s) return {};
    std::string out(s);
    XFree(s);
    return out;
}

struct KeyboardDeleter {
    void operator()(XkbDescPtr kb) const {
        if (kb) XkbFreeKeyboard(kb, 0, True);
    }
};

class X11LayoutSwitcher final : public LayoutSwitcher {
public:
    core::Result<void> switch_to_us() override {
        auto dh = x11::open_display();
        if (!dh) return core::fail("cannot switch to the US layout: " + dh.error());
        Display* d = dh.value().get();
        int opcode = 0, ev = 0, err = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(d, &opcode, &ev, &err, &major, &minor))
            return core::fail("cannot switch to the US layout: the X server has no keyboard extension");
        std::unique_ptr<XkbDescRec, KeyboardDeleter> kb(XkbAllocKeyboard());
        if (!kb) return core::fail("cannot switch to the US layout: out of memory");
        x11::ErrorTrap trap(d);
        XkbGetNames(d, XkbSymbolsNameMask | XkbGroupNamesMask, kb.get());
        XkbGetControls(d, XkbGroupsWrapMask, kb.get());
        if (auto r = trap.check("cannot read the keyboard layouts"); !r) return core::fail(r.error());
        if (!kb->names) return core::fail("cannot switch to the US layout: the keyboard reports no layouts");
        const std::string symbols = atom_name(d, kb->names->symbols);
        int groups = kb->ctrls ? kb->ctrls->num_groups : 0;
        std::optional<int> group = x11::us_group_from_symbols(symbols);
        if (!group) {
            // Servers without a symbols name still name their groups.
            for (int g = 0; g < XkbNumKbdGroups; ++g)
                if (atom_name(d, kb->names->groups[g]) == "English (US)") group = g;
        }
        if (!group || (groups > 0 && *group >= groups))
            return core::fail("cannot switch to the US layout: no US layout among the keyboard's layouts (" +
                              (symbols.empty() ? std::string("none named") : symbols) + ")");
        XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(*group));
        XkbStateRec st;
        XkbGetState(d, XkbUseCoreKbd, &st);
        if (auto r = trap.check("cannot switch to the US layout"); !r) return core::fail(r.error());
        if (st.locked_group != *group)
            return core::fail("cannot switch to the US layout: the keyboard stayed on layout group " +
                              std::to_string(st.locked_group + 1));
        return {};
    }
};

}  // namespace

LayoutSwitcher& system_layout_switcher() {
    static X11LayoutSwitcher s;
    return s;
}

core::Result<void> switch_to_us_layout() { return system_layout_switcher().switch_to_us(); }

}  // namespace platform
