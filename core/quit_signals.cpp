#include "core/quit_signals.h"

#include <fcntl.h>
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
std::atomic<void (*)() noexcept> emergency_step{nullptr};
int wake_fd = -1;  // the pipe's write end, fixed before any handler runs

static_assert(std::atomic<int>::is_always_lock_free);

void on_signal(int signo) {
    const int saved_errno = errno;
    int none = 0;
    if (first_signal.compare_exchange_strong(none, signo)) {
        const char byte = 1;
        // A full pipe means the watcher was woken already.
        (void)!::write(wake_fd, &byte, 1);
        errno = saved_errno;
        return;
    }
    // A second signal: the quit did not end the program in time, or the user
    // insists. The signal's own default action ends the process on return.
    if (auto step = emergency_step.load()) step();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signo, &dfl, nullptr);
    ::raise(signo);
    errno = saved_errno;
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
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            std::perror("cannot watch for quit signals");
            return;
        }
        wake_fd = fds[1];
        emergency_step.store(emergency);
        const int read_fd = fds[0];
        std::thread([read_fd, quit = std::move(on_quit)] {
            char byte = 0;
            while (::read(read_fd, &byte, 1) < 0 && errno == EINTR) {
            }
            try {
                if (quit) quit(first_signal.load());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quit on a signal failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "quit on a signal failed\n");
            }
        }).detach();
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (int s : SIGNALS) sigaddset(&sa.sa_mask, s);
        sa.sa_flags = SA_RESTART;
        for (int s : SIGNALS) {
            // A signal the program was started with ignored (nohup, a job
            // started in the background) stays ignored: that was asked for.
            struct sigaction old {};
            if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            ::sigaction(s, &sa, nullptr);
        }
    });
}

int quit_signal() { return first_signal.load(); }

}  // namespace core
