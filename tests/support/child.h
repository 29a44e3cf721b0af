#pragma once
// A program the tests start and end, the same way on every system, and keys
// sent the way the keyboard sends them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Seconds of a monotonic clock.
double mono_now();

// The folder of the running test program, where the build puts the
// programs under test too.
std::filesystem::path own_folder();

// A program of the build: own_folder()/name, with ".exe" on Windows.
std::filesystem::path build_program(const std::string& name);

// Debian's shared folder (/usr/share: fonts, the OCR engine's language
// data); under Wine the same folder on the drive that shows the Linux files.
std::filesystem::path debian_share();

// A program started with arguments, with the variables of env (NAME=value)
// added to ours (ours named TARNWICK_... left out), its standard output and
// error written to files (left as ours when a path is empty). Killed when
// dropped while it still runs.
class ChildProcess {
  public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::filesystem::path& out = {},
                 const std::filesystem::path& err = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running();
    // Its exit status once it ends within secs seconds (128 + the signal's
    // number when a signal ended it), none when it still runs.
    std::optional<int> wait_exit(double secs);
    // Asks it to end as the system asks a program to (SIGTERM; on Windows a
    // close message to its windows), and kills it when it has not ended
    // within secs seconds.
    void end(double secs);

  private:
    void kill();
    long pid_ = -1;
    void* handle_ = nullptr;  // Windows: the process handle
};

// Sends keys as the user's keyboard does, through the X server the display
// is (under Wine, the one Wine draws on): the arguments of xdotool, such as
// {"key", "F5"}. False when no key can be sent this way. On Windows the call
// returns before the keys are sent (Wine gives nothing to wait on): callers
// wait for what the keys do.
bool user_keys(const std::vector<std::string>& xdotool_args);

// Whether a window titled exactly title shows within secs seconds.
bool window_shown(const std::string& title, double secs);

// Brings the window titled exactly title to the front and gives it the
// keyboard, as a user's click does (through the X server, as user_keys).
bool focus_window(const std::string& title);

// title as an extended regular expression that matches only itself.
std::string exact_title_pattern(const std::string& title);

}  // namespace test_support
