#include "app/update_wiring.h"

#include <memory>
#include <vector>

#include "app/version.h"
#include "tk/tk.h"
#include "updater/updater.h"

namespace app {

namespace {

std::string message_box(const std::string& root, const char* icon, const char* type, const std::string& title,
                        const std::string& text) {
    return tk::call({"tk_messageBox", "-parent", root, "-icon", icon, "-type", type, "-title", title, "-message",
                     text})
        .str();
}

}  // namespace

updater::UpdateCheckUi shell_update_ui(MainApp& window) {
    updater::UpdateCheckUi ui;
    const std::string root = window.root();
    auto post = window.poster();
    MainApp* w = &window;
    // The window lives until the process ends. The boxes, the stop and the quit
    // run on the Tk thread; the worker reaches the window only through log and
    // the posts, which drop their work once the window is gone.
    ui.log = [w](const std::string& line) { w->log(line); };
    ui.show_error = [root](const std::string& title, const std::string& text) {
        message_box(root, "error", "ok", title, text);
    };
    ui.show_info = [root](const std::string& title, const std::string& text) {
        message_box(root, "info", "ok", title, text);
    };
    ui.ask_yes_no = [root](const std::string& title, const std::string& text) {
        return message_box(root, "question", "yesno", title, text) == "yes";
    };
    ui.stop_running_tools = [w] {
        for (const auto& t : w->tools())
            if (t->is_running()) t->stop();
    };
    ui.post = post;
    ui.quit = [w] { w->quit(); };
    return ui;
}

void install_update_check(MainApp& window, updater::UpdateCheckUi ui, updater::UpdateCheckServices services) {
    std::vector<std::string> urls(updater::UPDATE_URLS.begin(), updater::UPDATE_URLS.end());
    auto check = std::make_shared<updater::UpdateCheck>(std::move(urls), APP_VERSION, std::move(ui),
                                                        std::move(services));
    window.set_update_command([check] { check->check_update(); });
}

void install_update_check(MainApp& window) { install_update_check(window, shell_update_ui(window)); }

}  // namespace app
