#pragma once
// Lines for the user's log from modules that know no window: the data-file
// readers and writers say here what they refused to do. Until a program hands
// in its log, lines go to standard error and are kept; the log gets the kept
// lines when it is handed in.
//
// Threads: both functions may be called from any thread; the sink is called on
// the thread that gives the line, never under a lock of this module.

#include <functional>
#include <string>

namespace core {

void notice(const std::string& line);
void set_notice_sink(std::function<void(const std::string&)> sink);

}  // namespace core
