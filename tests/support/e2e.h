#pragma once
// Small helpers of the end-to-end play tests.

#include <chrono>
#include <cstdlib>
#include <thread>

namespace test_support {

// Whether this build runs under a sanitizer, several times slower than a
// plain build: timed play cannot hold there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SLOW_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SLOW_BUILD = true;
#else
inline constexpr bool SLOW_BUILD = false;
#endif
#else
inline constexpr bool SLOW_BUILD = false;
#endif

// The rows a play test plays: TARNWICK_E2E_ROWS for a longer run by hand,
// 20 by default.
inline int rows_wanted() {
    const char* v = std::getenv("TARNWICK_E2E_ROWS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 20;
}

// Polls cond every 20 ms until it holds or secs seconds have passed; its
// last answer.
template <class F>
bool wait_for(F cond, double secs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

}  // namespace test_support
