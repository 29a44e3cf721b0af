#pragma once
// The two sides of the tool interface. The shell knows its tools only as
// ToolTab; every tool knows the shell only as ToolHost.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/settings.h"

namespace shell {

// What the shell requires of a tool. Everything runs on the Tk thread.
class ToolTab {
  public:
    virtual ~ToolTab() = default;
    // The tab caption, and the tool's name in the shell's log lines.
    virtual std::string name() const = 0;
    // The tool's own themed frame, a child of the parent it was built in. The
    // shell packs it to fill its page.
    virtual std::string widget() const = 0;
    // True from a successful start until the tool is stopped.
    virtual bool is_running() const = 0;
    // Starts the tool when it is not running, stops it when it is.
    virtual void toggle() = 0;
    // Ends the tool's work cooperatively; called on a running tool.
    virtual void stop() = 0;
    // Called on every tool, running or not, when the program quits.
    virtual void shutdown() = 0;
};

// What the shell gives every tool.
class ToolHost {
  public:
    virtual ~ToolHost() = default;
    // The one settings map of the program, shared by reference.
    virtual Settings& s() = 0;
    // Writes the whole map to settings.json. A failed write leaves the map as
    // it is and says why; the caller tells the user.
    virtual core::Result<void> save_settings() = 0;
    // Appends one time-stamped line to the log panel. Safe from any thread.
    virtual void log(const std::string& msg) = 0;
    // The Tk root window, the parent of a tool's dialogs. Only the Tk thread
    // uses it; a worker hands its work to the Tk thread with tk::post.
    virtual std::string root() const = 0;
    // Stops every other running tool; called by a tool that is about to start.
    virtual void claim_start(ToolTab& tool) = 0;
};

// A tool class: builds the tool inside parent (the inner frame of a fresh
// scrollable page) for host.
using ToolFactory = std::function<std::unique_ptr<ToolTab>(const std::string& parent, ToolHost& host)>;

// Stops, in tab order, every running tool other than the very object starting,
// logging one line after each stop. Errors of a tool's is_running() or stop()
// reach the caller, which then does not start.
void claim_start_among(const std::vector<std::unique_ptr<ToolTab>>& tools, const ToolTab& starting,
                       const std::function<void(const std::string&)>& log);

}  // namespace shell
