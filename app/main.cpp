// The tarnwick program: starts Tk on the main thread, builds the main window
// and runs the event loop until the window is closed.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/main_app.h"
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
    // The window lives until the process ends; it is never destroyed, since the
    // program leaves with _Exit below.
    app::MainApp* window = nullptr;
    try {
        app::MainAppOptions options;
        options.tools = app::tool_classes();
        window = new app::MainApp(".", std::move(options));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick: the main window could not be built: %s\n", e.what());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    (void)window;
    tk::main_loop();
    std::fflush(nullptr);
    // Workers may still run detached; leave without running static destructors under them.
    std::_Exit(0);
}
