#include "core/clock.h"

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

bool StopToken::wait_for(double secs) {
    std::unique_lock<std::mutex> lk(m_);
    if (secs <= 0) return stopped_.load();
    return cv_.wait_for(lk, std::chrono::duration<double>(secs), [&] { return stopped_.load(); });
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
    if (secs > 0) std::this_thread::sleep_for(std::chrono::duration<double>(secs));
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
