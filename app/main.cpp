// The tarnwick program: starts Tk on the main thread, builds the main window
// and runs the event loop until the window is closed.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/main_app.h"
#include "app/update_wiring.h"
#include "core/files.h"
#include "core/notice.h"
#include "core/quit_signals.h"
#include "platform/dpi.h"
#include "platform/init.h"
#include "platform/key_injection.h"
#include "recognition/ocr.h"
#include "tk/tk.h"
#include "updater/swap_helper.h"

int main(int argc, char** argv) {
    // The swap step of an update runs this program in a helper mode of its own,
    // before anything else: no display, no settings.
    if (updater::is_swap_helper_call(argc, argv)) return updater::run_swap_helper(argc, argv);
    // The window lives until the process ends; it is never destroyed, since the
    // program leaves with _Exit below.
    static app::MainApp* window = nullptr;
    // A signal quits as the window's own quit does: tools stopped (held keys
    // released), then the loop ends and the program leaves below. What is
    // posted runs once the loop runs, after the window is built.
    core::watch_quit_signals(
        [](int) {
            tk::post([] {
                if (window) window->quit();
            });
        },
        []() noexcept {
            recognition::end_ocr_reads();
            platform::release_held_keys();
        });
    // An error that ends the program never leaves a key held down either.
    std::set_terminate([] {
        platform::release_held_keys();
        std::abort();
    });
    // The platform's threads talk to the display too: its thread support must
    // be on before Tk opens its own connection.
    platform::init_platform();
    (void)platform::set_dpi_awareness();
    try {
        tk::init(argv[0]);
    } catch (const tk::TclError& e) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "tarnwick: cannot open display \"%s\": %s\n", display ? display : "", e.what());
        return 1;
    }
    // The program has no console on Windows: the line goes to the log panel
    // (and to standard error before the panel is up).
    if (!core::folder_writable(core::base_dir()))
        core::notice("เขียนลงโฟลเดอร์โปรแกรม " + core::path_to_utf8(core::base_dir()) +
                     " ไม่ได้ — การตั้งค่า ตัวอักษรที่เรียนรู้ สถิติ และรูปเฟลจะไม่ถูกบันทึก (ไฟล์เดิมอยู่ครบ ไม่ถูกแก้)"
                     " ให้ย้ายโฟลเดอร์โปรแกรมไปไว้ในโฟลเดอร์ที่เขียนได้ แล้วเปิดใหม่");
    // What the update that started this program could not do is said in its log.
    for (const auto& line : updater::take_swap_notes()) core::notice("การอัปเดต: " + line);
    // Saves cut short by a kill leave their temporary files behind, the
    // images of the fails and debug folders too.
    for (const char* folder : {"", "fails", "debug"}) (void)core::remove_stale_temp_files(core::base_dir() / folder);
    try {
        app::MainAppOptions options;
        options.tools = app::tool_classes();
        window = new app::MainApp(".", std::move(options));
        app::install_update_check(*window);
        // What the data files' readers and writers refused goes to the log.
        core::set_notice_sink([](const std::string& line) { window->log("⚠ " + line); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick: the main window could not be built: %s\n", e.what());
        platform::release_held_keys();
        std::fflush(nullptr);
        std::_Exit(1);
    }
    tk::main_loop();
    // An engine read a worker still runs would leave its child and its
    // temporary folder behind.
    recognition::end_ocr_reads();
    // The quit gave a stopped run a moment to let its keys go; a worker that
    // did not end in time still holds them, and _Exit skips the injector's
    // destructor.
    platform::release_held_keys();
    std::fflush(nullptr);
    // Workers may still run detached; leave without running static destructors under them.
    const int sig = core::quit_signal();
    std::_Exit(sig ? core::quit_signal_status(sig) : 0);
}
