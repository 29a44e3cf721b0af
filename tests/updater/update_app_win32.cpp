// Plays the Windows program in the end-to-end update test: the update check
// of the shell (updater::UpdateCheck with the real check and apply) run by a
// windowed program, the question answered yes, and the program ending at once
// when the swap script has been started, as the program's own quit does.
// Its version is the text of version.txt beside it, so the same build plays
// the old version and the new one. What it does goes, one line each, to the
// file UPDATE_TEST_LOG names; UPDATE_TEST_URL is the update base URL and
// UPDATE_TEST_CA the test's own certificate authority (only this test
// program takes one).

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/files.h"
#include "core/wide.h"
#include "updater/update_check.h"
#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;

std::string env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v ? core::from_wide(v) : std::string();
}

std::mutex log_m;

void note(const std::string& line) {
    const std::string path = env(L"UPDATE_TEST_LOG");
    if (path.empty()) return;
    std::lock_guard lock(log_m);
    FILE* f = _wfopen(core::to_wide(path).c_str(), L"ab");
    if (!f) return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::fprintf(f, "%02d:%02d:%02d.%03d %s\n", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, line.c_str());
    std::fclose(f);
}

// The posts to the "UI thread": this program's main thread.
std::mutex q_m;
std::condition_variable q_cv;
std::deque<std::function<void()>> queue;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const fs::path exe = core::executable_path();
    auto version_text = core::read_file(exe.parent_path() / L"version.txt");
    std::string version = version_text ? version_text.value() : "0";
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    note("start v" + version + " " + core::path_to_utf8(exe));

    updater::NetOptions net;
    net.ca_file = env(L"UPDATE_TEST_CA");
    updater::UpdateCheckUi ui;
    ui.log = [](const std::string& line) { note("log " + line); };
    ui.show_error = [](const std::string& title, const std::string& text) { note("error box " + title + ": " + text); };
    ui.show_info = [](const std::string& title, const std::string& text) { note("info box " + title + ": " + text); };
    ui.ask_yes_no = [](const std::string& title, const std::string&) {
        note("asked " + title);
        return true;
    };
    ui.stop_running_tools = [] {};
    ui.post = [](std::function<void()> fn) {
        std::lock_guard lock(q_m);
        queue.push_back(std::move(fn));
        q_cv.notify_one();
    };
    ui.quit = [] {
        note("quit");
        // As the program after its event loop: nothing waits for the workers.
        std::_Exit(0);
    };
    updater::UpdateCheckServices services;
    services.check = [net](const std::string& url) { return updater::check(url, net); };
    services.download_and_apply = [net](const std::string& url, const updater::UpdateManifest& m,
                                        const updater::LogFn& log) {
        updater::ApplyOptions options;
        options.net = net;
        return updater::download_and_apply(url, m, log, options);
    };
    updater::UpdateCheck check({env(L"UPDATE_TEST_URL")}, version, ui, services);
    check.check_update();

    // The boxes and the quit the worker posts run here, until the check is
    // over: by the quit, or by a failure that leaves the program running.
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(q_m);
            q_cv.wait_for(lock, std::chrono::milliseconds(50), [] { return !queue.empty(); });
            if (queue.empty()) {
                if (!check.busy()) break;
                continue;
            }
            fn = std::move(queue.front());
            queue.pop_front();
        }
        fn();
    }
    note("end v" + version);
    return 0;
}
