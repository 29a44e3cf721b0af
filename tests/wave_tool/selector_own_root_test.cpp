// The selector called with no program around it: it starts Tk itself, keeps
// its root hidden and tears it down again. A binary of its own, since no
// other test may have started Tk first.

#include <gtest/gtest.h>

#include <string>

#include "tk/tk.h"
#include "wave_tool/region_selector.h"

TEST(SelectorOwnRoot, MadeHiddenAndTornDown) {
    ASSERT_FALSE(tk::initialized());
    std::string root_state, selector;
    // Runs once Tk is up; closes the selector a little later, while it waits.
    tk::post([&] {
        tk::after(300, [&] {
            root_state = tk::call({"wm", "state", "."}).str();
            for (const auto& w : tk::call({"winfo", "children", "."}).elements())
                if (w.str().rfind(".twsel", 0) == 0) selector = w.str();
            if (!selector.empty()) tk::call({"destroy", selector});
        });
    });
    EXPECT_EQ(wave_tool::select_region(), std::nullopt);
    EXPECT_EQ(root_state, "withdrawn");
    EXPECT_FALSE(selector.empty());
    EXPECT_FALSE(tk::initialized());
}
