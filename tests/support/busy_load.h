#pragma once

// A stand-in for a game that keeps the processor busy: threads at normal
// priority that compute without pause until the load is dropped.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace ostrevane::testing {

class BusyLoad {
public:
    // `threads` busy threads, running before the constructor returns.
    explicit BusyLoad(unsigned threads) {
        workers_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            workers_.emplace_back([this] {
                started_.fetch_add(1);
                uint64_t x = 88172645463325252ull;
                while (!stop_.load(std::memory_order_relaxed)) {
                    for (int i = 0; i < 4096; ++i) {
                        x ^= x << 13;
                        x ^= x >> 7;
                        x ^= x << 17;
                    }
                    sink_.store(x, std::memory_order_relaxed);
                }
            });
        }
        while (started_.load() < threads) std::this_thread::yield();
    }
    ~BusyLoad() {
        stop_.store(true);
        for (std::thread& worker : workers_) worker.join();
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    // One busy thread for every `cores_per_thread` hardware threads (at least one).
    static unsigned threads_for(unsigned cores_per_thread) {
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned n = cores / (cores_per_thread == 0 ? 1 : cores_per_thread);
        return n == 0 ? 1 : n;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> started_{0};
    std::atomic<uint64_t> sink_{0};
    std::vector<std::thread> workers_;
};

}  // namespace ostrevane::testing
