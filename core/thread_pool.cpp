#include "core/thread_pool.h"

namespace core {

int default_worker_count() {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) return 4;
    return static_cast<int>(n);
}

ThreadPool::ThreadPool(int workers) {
    if (workers < 1) workers = 1;
    threads_.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::push(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lk(m_);
        jobs_.push(std::move(job));
    }
    cv_.notify_one();
}

void ThreadPool::push_all(std::vector<std::function<void()>> jobs) {
    if (jobs.empty()) return;
    {
        std::lock_guard<std::mutex> lk(m_);
        for (auto& j : jobs) jobs_.push(std::move(j));
    }
    if (jobs.size() == 1) cv_.notify_one();
    else cv_.notify_all();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lk(m_);
            cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop();
        }
        // packaged_task keeps a job's exception in its future; nothing escapes here.
        job();
    }
}

}  // namespace core
