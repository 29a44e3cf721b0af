#include "core/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace core {

void StopToken::request_stop() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stopped_.store(true);
    }
    cv_.notify_all();
}

namespace {
// The longest single wait handed to the standard library: a day in whole
// nanoseconds is far inside every clock's range, while a wait of 1e300 s would
// overflow the conversion to the clock's ticks and return at once.
constexpr double MAX_WAIT_CHUNK = 86400.0;
}  // namespace

bool StopToken::wait_for(double secs) {
    std::unique_lock<std::mutex> lk(m_);
    // Not a positive number (zero, negative or NaN): no wait.
    if (!(secs > 0)) return stopped_.load();
    while (secs > 0) {
        double chunk = std::min(secs, MAX_WAIT_CHUNK);
        auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(chunk));
        if (cv_.wait_for(lk, ticks, [&] { return stopped_.load(); })) return true;
        secs -= chunk;
    }
    return stopped_.load();
}

double SteadyClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double SteadyClock::wall() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool SteadyClock::sleep(double secs, StopToken* token) {
    if (token) return token->wait_for(secs);
    while (secs > 0) {
        double chunk = std::min(secs, MAX_WAIT_CHUNK);
        std::this_thread::sleep_for(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(chunk)));
        secs -= chunk;
    }
    return false;
}

VirtualClock::VirtualClock(double start, double wall_start) : t_(start), wall_offset_(wall_start - start) {}

double VirtualClock::now() const {
    std::lock_guard<std::mutex> lk(m_);
    return t_;
}

double VirtualClock::wall() const {
    std::lock_guard<std::mutex> lk(m_);
    return t_ + wall_offset_;
}

bool VirtualClock::sleep(double secs, StopToken* token) {
    if (token && token->stop_requested()) return true;
    advance(secs);
    return token && token->stop_requested();
}

void VirtualClock::advance(double secs) {
    std::lock_guard<std::mutex> lk(m_);
    if (secs > 0) t_ += secs;
}

void VirtualClock::set(double t) {
    std::lock_guard<std::mutex> lk(m_);
    t_ = t;
}

Clock& steady_clock() {
    static SteadyClock* c = new SteadyClock();  // never destroyed: workers may outlive main
    return *c;
}

}  // namespace core
