#pragma once
// The update button's command: the updater's check with the main window's
// message boxes, log, tools and quit.

#include "app/main_app.h"
#include "updater/update_check.h"

namespace app {

// What the check needs of the window: Tk message boxes on the root, the
// window's thread-safe log, the stop of every running tool in tab order, posts
// to the Tk thread and the window's quit. Tk thread.
updater::UpdateCheckUi shell_update_ui(MainApp& window);

// Makes the check the command of the window's update button, asking the
// update servers of this build. Tk thread.
void install_update_check(MainApp& window, updater::UpdateCheckUi ui, updater::UpdateCheckServices services = {});
void install_update_check(MainApp& window);

}  // namespace app
