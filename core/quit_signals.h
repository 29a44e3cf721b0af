#pragma once
// Ending a program by a signal as its own quit does. SIGTERM, SIGINT and SIGHUP
// (a logout, a closed terminal, kill) are taken by a watcher thread (on
// Windows: the console's Ctrl+C as SIGINT, Ctrl+Break as SIGBREAK, a closed
// console, a logoff, a shutdown and the end of the session as SIGTERM); the first
// one runs the program's quit on a thread of its own, so the quit may do
// anything an ordinary thread may (post to the Tk thread, stop a run, wait). A
// second one ends the process at once, after the emergency step, for a quit
// that hangs.
//
// Threads: watch_quit_signals() is called once, first thing in main, before
// any thread is started: the signals are blocked in the calling thread, threads
// started later inherit that, and only the watcher takes them. on_quit and
// emergency run on threads of the watcher. Child processes must be spawned
// with a clean signal mask.

#include <functional>

namespace core {

// The signals handled: SIGTERM, SIGINT, SIGHUP (on Windows SIGBREAK for SIGHUP).
bool is_quit_signal(int signo);

// Installs the handlers and starts the watcher. A signal that the process was
// started with ignored stays ignored. A second call is ignored.
void watch_quit_signals(std::function<void(int signo)> on_quit, void (*emergency)() noexcept = nullptr);

// The first quit signal received, 0 while there was none.
int quit_signal();

// The exit status of a program that ended on signo: 128 + signo, as shells
// report a process ended by the signal.
inline int quit_signal_status(int signo) { return 128 + signo; }

}  // namespace core
