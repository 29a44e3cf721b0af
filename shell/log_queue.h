#pragma once
// The log's thread-safe half: the stamp that every line gets, the queue that
// any thread may put lines on, and the short list of recent entries that the
// on-screen overlay shows.

#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// "[HH:MM:SS] " in local time.
std::string log_stamp(std::time_t t);

// Unbounded first-in first-out queue of finished lines, for several producers.
class LogQueue {
  public:
    void put(std::string line);
    // Everything queued so far, oldest first; the queue is empty afterwards.
    std::vector<std::string> take_all();
    // The oldest line, or nothing when the queue is empty.
    std::optional<std::string> pop();
    // Puts a line back in front, for a consumer that could not show it.
    void unpop(std::string line);
    std::size_t size() const;

  private:
    mutable std::mutex m_;
    std::deque<std::string> q_;
};

// A copy of every log line in the file that the environment variable
// TARNWICK_LOG_COPY names, each line after its wall-clock time in seconds to
// the millisecond. The end-to-end tests read it beside what the game saw; the
// program itself keeps its log in the panel only. Does nothing when unset.
class LogCopy {
  public:
    LogCopy();
    // Any thread.
    void add(const std::string& line);

  private:
    std::mutex m_;
    std::ofstream out_;
};

// The most recent entries, oldest first (Tk thread only).
class RecentLog {
  public:
    static constexpr std::size_t KEEP = 60;
    static constexpr std::size_t OVERLAY_LINES = 14;

    void add(std::string entry);
    void clear() { entries_.clear(); }
    const std::deque<std::string>& entries() const { return entries_; }
    // The last OVERLAY_LINES entries joined with "\n", oldest first.
    std::string overlay_text() const;

  private:
    std::deque<std::string> entries_;
};

}  // namespace shell
