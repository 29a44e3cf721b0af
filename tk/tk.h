#pragma once
// The C++ face of Tcl/Tk 8.6. Every window of the program is built with it.
//
// Threads: everything here except post() and post_pending() must be called on
// the Tk thread (the thread that called init()). post() may be called from any
// thread; its functions run on the Tk thread in the order each thread posted.
//
// Safety: calls are built from list objects, never pasted into script text, so
// a value such as "[exit 3]" or "$x" stays that exact text.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace tk {

// A Tcl error, carrying Tcl's own message.
class TclError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reference-counted Tcl value. Only for use on the Tk thread.
class Obj {
public:
    Obj();  // the empty string
    Obj(const char* s);              // NOLINT: implicit by design
    Obj(const std::string& s);       // NOLINT
    Obj(std::string_view s);         // NOLINT
    Obj(int v);                      // NOLINT
    Obj(long v);                     // NOLINT
    Obj(long long v);                // NOLINT
    Obj(unsigned v);                 // NOLINT
    Obj(unsigned long v);            // NOLINT
    Obj(unsigned long long v);       // NOLINT
    Obj(double v);                   // NOLINT
    Obj(bool v);                     // NOLINT
    // A list. There is deliberately no initializer-list constructor: Obj{text}
    // must stay the text itself, not a one-element list.
    Obj(const std::vector<Obj>& list);  // NOLINT
    static Obj list(const std::vector<std::string>& items);
    Obj(const Obj& o);
    Obj(Obj&& o) noexcept;
    Obj& operator=(const Obj& o);
    Obj& operator=(Obj&& o) noexcept;
    ~Obj();

    std::string str() const;
    long long to_int() const;      // throws TclError when not an integer
    double to_double() const;      // throws TclError when not a number
    bool to_bool() const;          // throws TclError when not a boolean
    std::vector<Obj> elements() const;  // the value as a list
    bool operator==(const std::string& s) const { return str() == s; }

    // For the bridge itself: the underlying Tcl_Obj*.
    void* raw() const { return p_; }
    static Obj adopt(void* tcl_obj);  // takes a new reference

private:
    void* p_;
};

// Starts Tcl and Tk on the calling thread, which becomes the Tk thread.
// Throws TclError with Tk's message (for instance "couldn't connect to display")
// when the display cannot be opened.
void init(const std::string& argv0 = "tarnwick");
bool initialized();
// Tears the interpreter down (tests that start it again). The program itself
// never calls it: it leaves with std::_Exit after the main loop.
void shutdown();

// Runs one command built from its words: call({"wm", "title", ".", text}).
Obj call(const std::vector<Obj>& words);
// Runs a fixed script written in the program's source (never outside text).
Obj eval(const std::string& script);

// A C++ callable as a Tcl command with a unique name. The callable gets the
// words after the command name; its result becomes the command's result. An
// exception inside becomes a Tcl error with its message. A callable may delete
// its own command (destroy its own window): the running call keeps it alive.
using CommandFn = std::function<Obj(const std::vector<Obj>& args)>;
std::string create_command(CommandFn fn, const std::string& prefix = "cb");
void delete_command(const std::string& name);
// As create_command, deleted automatically when window owner is destroyed.
std::string create_command(CommandFn fn, const std::string& owner, const std::string& prefix);

// A command owned by a C++ object: deleted in the destructor.
class Command {
public:
    Command() = default;
    explicit Command(CommandFn fn, const std::string& prefix = "cb");
    Command(Command&& o) noexcept;
    Command& operator=(Command&& o) noexcept;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    ~Command();
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Tcl variables (global).
void set_var(const std::string& name, const Obj& value);
Obj get_var(const std::string& name);  // throws TclError when unset
bool var_exists(const std::string& name);
void unset_var(const std::string& name);

// What a bound event reports. Fields that the event does not have are 0 or "".
struct Event {
    std::string widget;   // %W
    int x = 0, y = 0;     // %x %y
    int x_root = 0, y_root = 0;  // %X %Y
    int width = 0, height = 0;   // %w %h
    int delta = 0;        // %D (mouse wheel)
    int button = 0;       // %b
    std::string keysym;   // %K
    std::string chars;    // %A
    int state = 0;        // %s
};
// Return true from a handler to stop the event (Tcl's "break").
using BindFn = std::function<bool(const Event&)>;
// Binds fn to sequence on tag (a window path or a class); appended after the
// existing bindings ("+"). The command dies with owner (default: tag itself).
void bind(const std::string& tag, const std::string& sequence, BindFn fn, const std::string& owner = "");

// Timers. A Timer cancels itself when destroyed, so an owner that dies first
// never meets its callback.
using TimerId = std::uint64_t;
TimerId after(int ms, std::function<void()> fn);
void cancel(TimerId id);
class Timer {
public:
    Timer() = default;
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    void start(int ms, std::function<void()> fn);
    void cancel();
    bool pending() const;

private:
    TimerId id_ = 0;
};

// A Tk photo image filled from an 8-bit BGR (or grey, or BGRA) cv::Mat.
class Photo {
public:
    Photo();  // creates an empty photo with a unique name
    explicit Photo(const cv::Mat& image);
    ~Photo();
    Photo(const Photo&) = delete;
    Photo& operator=(const Photo&) = delete;
    Photo(Photo&& o) noexcept;
    Photo& operator=(Photo&& o) noexcept;
    void put(const cv::Mat& image);
    const std::string& name() const { return name_; }

private:
    std::string name_;
};
// A photo owned by window owner: deleted when the window is destroyed.
std::string photo_for_window(const cv::Mat& image, const std::string& owner);

// Runs fn on the Tk thread. Safe from any thread; order is kept per posting
// thread. Functions posted before init() run once the loop starts; those posted
// after shutdown are dropped. An exception from fn goes to the background
// error handler.
void post(std::function<void()> fn);

// Where errors from callbacks and posted functions go (default: stderr).
void set_background_error_handler(std::function<void(const std::string&)> fn);
void report_background_error(const std::string& message);

// Runs the event loop until no main window is left.
void main_loop();
// Handles every pending event and idle task, then returns (tests).
void update();
// Processes events for about ms milliseconds (tests that wait on the X server).
void pump(int ms);

// A fresh unique window path below parent: ".tw3", ".f.tw4".
std::string unique_path(const std::string& parent = ".", const std::string& stem = "w");

// Helpers over common commands.
bool window_exists(const std::string& path);
// The X id of the window's outer frame (the toplevel as the window manager sees it).
unsigned long window_frame_id(const std::string& toplevel);

}  // namespace tk
