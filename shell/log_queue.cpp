#include "shell/log_queue.h"

#include <chrono>
#include <cstdio>

#include "core/files.h"

namespace shell {

std::string log_stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "[%H:%M:%S] ", &tm);
    return buf;
}

LogCopy::LogCopy() {
    if (auto file = core::path_from_env("TARNWICK_LOG_COPY"))
        out_.open(*file, std::ios::binary | std::ios::app);
}

void LogCopy::add(const std::string& line) {
    const double t =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::lock_guard lock(m_);
    if (!out_.is_open())
        return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f ", t);
    out_ << stamp << line << '\n' << std::flush;
}

void LogQueue::put(std::string line) {
    std::lock_guard lock(m_);
    q_.push_back(std::move(line));
}

std::vector<std::string> LogQueue::take_all() {
    std::lock_guard lock(m_);
    std::vector<std::string> out(std::make_move_iterator(q_.begin()), std::make_move_iterator(q_.end()));
    q_.clear();
    return out;
}

std::optional<std::string> LogQueue::pop() {
    std::lock_guard lock(m_);
    if (q_.empty())
        return std::nullopt;
    std::string line = std::move(q_.front());
    q_.pop_front();
    return line;
}

void LogQueue::unpop(std::string line) {
    std::lock_guard lock(m_);
    q_.push_front(std::move(line));
}

std::size_t LogQueue::size() const {
    std::lock_guard lock(m_);
    return q_.size();
}

void RecentLog::add(std::string entry) {
    entries_.push_back(std::move(entry));
    while (entries_.size() > KEEP) entries_.pop_front();
}

std::string RecentLog::overlay_text() const {
    std::string out;
    std::size_t start = entries_.size() > OVERLAY_LINES ? entries_.size() - OVERLAY_LINES : 0;
    for (std::size_t i = start; i < entries_.size(); ++i) {
        if (i > start)
            out += '\n';
        out += entries_[i];
    }
    return out;
}

}  // namespace shell
