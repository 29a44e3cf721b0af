#include "core/notice.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace core {

namespace {

struct Notices {
    std::mutex mu;
    std::function<void(const std::string&)> sink;
    std::vector<std::string> kept;
};

Notices& notices() {
    static Notices n;
    return n;
}

}  // namespace

void notice(const std::string& line) {
    auto& n = notices();
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lk(n.mu);
        if (!n.sink) {
            // A line is kept only until a log takes it; a long run without one
            // keeps a bounded number.
            if (n.kept.size() < 100) n.kept.push_back(line);
            std::fprintf(stderr, "%s\n", line.c_str());
            return;
        }
        sink = n.sink;
    }
    sink(line);
}

void set_notice_sink(std::function<void(const std::string&)> sink) {
    auto& n = notices();
    std::vector<std::string> kept;
    {
        std::lock_guard lk(n.mu);
        n.sink = sink;
        if (sink) kept.swap(n.kept);
    }
    for (const auto& line : kept) sink(line);
}

}  // namespace core
