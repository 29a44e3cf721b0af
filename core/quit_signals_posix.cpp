#include "core/quit_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace core {

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> first_signal{0};
std::atomic<bool> watcher_ready{false};
pthread_t watcher_thread;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Only reached on a thread that was started before the watch and so does not
// block the signals: it hands the signal to the watcher, which does.
void forward(int signo) {
    const int saved_errno = errno;
    if (watcher_ready.load()) ::pthread_kill(watcher_thread, signo);
    errno = saved_errno;
}

void run_quit(const std::function<void(int)>& quit, int signo) {
    try {
        if (quit) quit(signo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quit on a signal failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quit on a signal failed\n");
    }
}

}  // namespace

bool is_quit_signal(int signo) {
    for (int s : SIGNALS)
        if (s == signo) return true;
    return false;
}

void watch_quit_signals(std::function<void(int)> on_quit, void (*emergency)() noexcept) {
    static std::once_flag once;
    std::call_once(once, [&] {
        sigset_t set;
        sigemptyset(&set);
        struct sigaction sa {};
        sa.sa_handler = forward;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int s : SIGNALS) {
            // A signal the program was started with ignored (nohup, a job
            // started in the background) stays ignored: that was asked for.
            struct sigaction old {};
            if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            sigaddset(&set, s);
        }
        // The signals are taken synchronously by the watcher: every thread
        // blocks them (threads the caller starts later inherit the block; the
        // program's child processes are spawned with a clean mask), and the
        // watcher waits for them. No quit code runs inside a signal handler.
        // The block comes before the handlers, so that a signal arriving
        // before the watcher is up stays pending for it instead of being lost.
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        for (int s : SIGNALS)
            if (sigismember(&set, s) == 1) ::sigaction(s, &sa, nullptr);
        std::thread([set, emergency, quit = std::move(on_quit)]() mutable {
            watcher_thread = ::pthread_self();
            watcher_ready.store(true);
            for (;;) {
                int signo = 0;
                if (::sigwait(&set, &signo) != 0) continue;
                int none = 0;
                if (first_signal.compare_exchange_strong(none, signo)) {
                    // The quit may wait (for a run to stop, a file to be
                    // saved); a second signal must still be taken meanwhile.
                    std::thread(run_quit, quit, signo).detach();
                    continue;
                }
                // A second signal: the quit did not end the program in time,
                // or the user insists. It ends the process by its own default
                // action.
                if (emergency) emergency();
                struct sigaction dfl {};
                dfl.sa_handler = SIG_DFL;
                sigemptyset(&dfl.sa_mask);
                ::sigaction(signo, &dfl, nullptr);
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, signo);
                ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
                ::raise(signo);
                _exit(quit_signal_status(signo));
            }
        }).detach();
    });
}

int quit_signal() { return first_signal.load(); }

}  // namespace core
