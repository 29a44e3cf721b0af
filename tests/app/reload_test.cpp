// Reload as a user does it: the real program, its reload button clicked, a
// fresh copy that takes over, and that copy's quit hotkey.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/key_injection.h"
#include "test_display.h"
#include "tests/app/app_fixture.h"

// After the test headers: Xlib's macros (None, Bool) clash with them.
#include "tests/app/x11_titles.h"

namespace apptest {
namespace {

const std::string TITLE = "Tarnwick v2.2.36";

bool wait_for(const std::function<bool()>& cond, double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

class Reload : public AppTest {};

TEST_F(Reload, TheFreshCopyTakesOverAndAnswersItsHotkeys) {
    // Where the reload button sits in a window of the default settings.
    start();
    const std::string b = app->widgets().reload_button;
    int bx = std::stoi(call({"winfo", "rootx", b})) + std::stoi(call({"winfo", "width", b})) / 2;
    int by = std::stoi(call({"winfo", "rooty", b})) + std::stoi(call({"winfo", "height", b})) / 2;
    app.reset();
    tk::shutdown();

    // Windows come and go while the tree is walked: an error for one that is
    // gone must not end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TARNWICK_HOME", dir.c_str(), 1);
        execl(TARNWICK_EXE, TARNWICK_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(wait_for([&] { return count_titled(d, TITLE) == 1; }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its hotkeys and first poll

    testing_x11::TestDisplay x;
    x.click(bx, by);

    int status = -1;
    ASSERT_TRUE(wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10)) << "the old copy quits";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(wait_for([&] { return count_titled(d, TITLE) == 1; }, 10)) << "the new copy runs";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    auto keys = platform::open_key_injector();
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_TRUE(keys.value()->key_down("f9"));
    ASSERT_TRUE(keys.value()->key_up("f9"));
    EXPECT_TRUE(wait_for([&] { return count_titled(d, TITLE) == 0; }, 10)) << "F9 ends the new copy";
    XCloseDisplay(d);
}

}  // namespace
}  // namespace apptest
