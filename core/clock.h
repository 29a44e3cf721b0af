#pragma once
// Time that drives behaviour. The program uses SteadyClock; tests use
// VirtualClock, whose sleeps advance virtual time at once, so timing rules can
// be checked exactly and fast.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace core {

// A run's own stop request. Waits that a stop must cut short wait on it.
class StopToken {
public:
    void request_stop();
    bool stop_requested() const { return stopped_.load(); }
    // Waits up to secs of real time; true when the stop came first.
    bool wait_for(double secs);

private:
    std::atomic<bool> stopped_{false};
    std::mutex m_;
    std::condition_variable cv_;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic seconds; only differences mean anything.
    virtual double now() const = 0;
    // Seconds since the Unix epoch (file times, log stamps, freshness checks).
    virtual double wall() const = 0;
    // Sleeps secs; with a token, returns early (true) when a stop is requested.
    virtual bool sleep(double secs, StopToken* token = nullptr) = 0;
};

class SteadyClock final : public Clock {
public:
    double now() const override;
    double wall() const override;
    bool sleep(double secs, StopToken* token = nullptr) override;
};

// Virtual time: starts at start, moves only by sleep() and advance(). Safe to
// share between threads.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(double start = 1000.0, double wall_start = 1.7e9);
    double now() const override;
    double wall() const override;
    bool sleep(double secs, StopToken* token = nullptr) override;
    void advance(double secs);
    void set(double t);

private:
    mutable std::mutex m_;
    double t_;
    double wall_offset_;
};

// The process-wide steady clock.
Clock& steady_clock();

}  // namespace core
