#pragma once
// A fixed-size pool of worker threads. map() hands back results in the order
// the jobs were given, whatever order they finish in.

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <thread>
#include <type_traits>
#include <vector>

namespace core {

// max(1, processor count), or 4 when the system reports no count.
int default_worker_count();

class ThreadPool {
public:
    explicit ThreadPool(int workers = default_worker_count());
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(threads_.size()); }

    template <class F>
    auto submit(F f) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        std::future<R> fut = task->get_future();
        push([task] { (*task)(); });
        return fut;
    }

    // Runs fn(item) for every item on the pool; results in input order. An
    // exception from a job is rethrown here after every job has finished.
    template <class T, class F>
    auto map(const std::vector<T>& items, F fn) -> std::vector<std::invoke_result_t<F, const T&>> {
        using R = std::invoke_result_t<F, const T&>;
        std::vector<std::future<R>> futs;
        futs.reserve(items.size());
        // Every job is queued under one lock and the workers are woken at
        // once: woken one by one, each would wait for the lock the next push
        // holds, and the last job would start only after all those hand-overs.
        std::vector<std::function<void()>> jobs;
        jobs.reserve(items.size());
        for (const auto& it : items) {
            auto task = std::make_shared<std::packaged_task<R()>>([&fn, &it] { return fn(it); });
            futs.push_back(task->get_future());
            jobs.emplace_back([task] { (*task)(); });
        }
        push_all(std::move(jobs));
        for (auto& f : futs) f.wait();
        std::vector<R> out;
        out.reserve(items.size());
        for (auto& f : futs) out.push_back(f.get());
        return out;
    }

private:
    void push(std::function<void()> job);
    void push_all(std::vector<std::function<void()>> jobs);
    void work();

    std::mutex m_;
    std::condition_variable cv_;
    std::queue<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace core
