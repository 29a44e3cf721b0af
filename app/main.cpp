// The tarnwick program: starts Tk on the main thread and opens the main window.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/version.h"
#include "core/files.h"
#include "tk/tk.h"

int main(int argc, char** argv) {
    (void)argc;
    try {
        tk::init(argv[0]);
    } catch (const tk::TclError& e) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "tarnwick: cannot open display \"%s\": %s\n", display ? display : "", e.what());
        return 1;
    }
    if (!core::folder_writable(core::base_dir()))
        std::fprintf(stderr, "tarnwick: the program folder %s cannot be written; settings will not be saved\n",
                     core::base_dir().c_str());
    tk::call({"wm", "title", ".", std::string("Tarnwick v") + app::APP_VERSION});
    tk::main_loop();
    std::fflush(nullptr);
    // Workers may still run detached; leave without running static destructors under them.
    std::_Exit(0);
}
