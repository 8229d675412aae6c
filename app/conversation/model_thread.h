#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace ostrevane {

// The one thread that runs every model call of serve mode, first posted first
// run, whichever worker took their request: a request waits only for those
// that came before it. A thread that drives the model keeps its own team of
// compute threads for as long as it lives, so with one such thread there is
// one team, and decode steps do not slow each other down. Calls posted before
// it is destroyed are run first.
class ModelThread {
public:
    ModelThread() : thread_([this] { loop(); }) {}
    ~ModelThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        posted_.notify_one();
        thread_.join();
    }
    ModelThread(const ModelThread&) = delete;
    ModelThread& operator=(const ModelThread&) = delete;

    // Queues a job that must not throw; returns at once.
    void post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        posted_.notify_one();
    }

    // Runs the job on this thread and waits for it: its result, or what it
    // threw, thrown again here.
    template <class Job>
    auto call(Job job) -> std::invoke_result_t<Job&> {
        using Result = std::invoke_result_t<Job&>;
        // Held by the queued job too, so the task outlives its last step even
        // when the caller is woken before it has returned.
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> done = task->get_future();
        post([task] { (*task)(); });
        return done.get();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                posted_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace ostrevane
