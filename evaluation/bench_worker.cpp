#include "evaluation/bench_worker.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

namespace evaluation {

BenchShared::BenchShared(bool on) {
    if (!on) stop_.request_stop();
}

void BenchShared::set_region(const platform::Region& region) {
    std::lock_guard<std::mutex> lk(m_);
    region_ = region;
}

void BenchShared::set_truth(const std::vector<std::string>& truth) {
    std::lock_guard<std::mutex> lk(m_);
    truth_ = truth;
}

BenchShared::Target BenchShared::target() const {
    std::lock_guard<std::mutex> lk(m_);
    return {region_, truth_};
}

void BenchShared::publish_read(const BenchOutcome& outcome) {
    std::lock_guard<std::mutex> lk(m_);
    ++checks_;
    if (outcome.matched.value_or(false)) ++ok_;
    last_ = outcome;
}

void BenchShared::publish_error(const std::string& message) {
    std::lock_guard<std::mutex> lk(m_);
    last_ = BenchOutcome{std::nullopt, "err", first_chars(message, 30)};
}

void BenchShared::set_checking() {
    std::lock_guard<std::mutex> lk(m_);
    last_ = BenchChecking{};
}

BenchShared::View BenchShared::view() const {
    std::lock_guard<std::mutex> lk(m_);
    return {last_, checks_, ok_};
}

std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < text.size() && count < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        i += len;
        ++count;
    }
    return text.substr(0, std::min(i, text.size()));
}

namespace {

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x;
    return s;
}

std::string error_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(std::move(e));
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

// One read of the row on screen; throws on any failure.
BenchOutcome read_once(BenchShared& shared, platform::ScreenGrabber& grabber, const BenchDeps& deps) {
    const auto target = shared.target();
    auto frame = grabber.grab(target.region);
    if (!frame.ok()) throw std::runtime_error(frame.error());
    const auto letters = deps.read(frame.value());
    std::vector<std::string> read;
    for (const auto& l : letters)
        if (l && !l->empty()) read.push_back(*l);
    const auto matched = deps.record(read, target.truth);
    std::string got = joined(read);
    if (got.empty()) got = "(ว่าง)";
    BenchOutcome out{matched, joined(target.truth), got};
    if (const char* dbg = std::getenv("SIM_DEBUG"); dbg && *dbg) {
        std::printf("truth=%s(%zu)  read=%s(%zu)  match=%s\n", out.truth.c_str(), target.truth.size(), got.c_str(),
                    read.size(), !matched ? "None" : *matched ? "True" : "False");
        std::fflush(stdout);
    }
    return out;
}

}  // namespace

void run_bench_worker(std::shared_ptr<BenchShared> shared, BenchDeps deps, std::function<void()> advance,
                      std::function<void(const std::string&)> finished) {
    std::string end_error;
    try {
        core::Clock& clock = deps.clock ? *deps.clock : core::steady_clock();
        auto opened = deps.make_grabber();
        if (!opened.ok()) throw std::runtime_error("grabber: " + opened.error());
        auto grabber = std::move(opened.value());
        clock.sleep(BENCH_SETTLE, &shared->token());
        // A failed read shows in the banner every time; the log hears of it
        // only when the error changes, so one lasting fault (a window moved off
        // the screen, a missing OCR engine) does not fill it every 1.5 s.
        std::string last_logged;
        while (shared->on()) {
            try {
                shared->publish_read(read_once(*shared, *grabber, deps));
                last_logged.clear();
            } catch (...) {
                const std::string msg = error_text(std::current_exception());
                shared->publish_error(msg);
                if (deps.log && msg != last_logged) deps.log("Benchmark: " + msg);
                last_logged = msg;
            }
            // The verdict stays next to the row it belongs to before the row changes.
            clock.sleep(BENCH_SHOW, &shared->token());
            if (!shared->on()) break;
            deps.post(advance);
            clock.sleep(BENCH_SETTLE, &shared->token());
        }
    } catch (...) {
        end_error = error_text(std::current_exception());
        // Whatever ended the thread is shown in the banner, so the window never
        // keeps saying that the benchmark is starting.
        try {
            shared->publish_error(end_error);
            if (deps.log) deps.log("Benchmark stopped: " + end_error);
        } catch (...) {
        }
    }
    try {
        if (deps.post && finished) deps.post([finished, end_error] { finished(end_error); });
    } catch (...) {
    }
}

}  // namespace evaluation
