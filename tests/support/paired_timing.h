#pragma once

// Two runs of comparable work timed in one benchmark loop: they alternate
// which goes first, and the fastest pass of each counts, as the one least
// disturbed by whatever else the machine does.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <type_traits>

namespace ostrevane::testing {

// Sessions made after this call run on one intra-op thread (the runtime's
// single-thread switch), so that both sides of a pair do the same work
// whatever the process's CPU affinity.
inline void use_one_intra_op_thread() { setenv("OSTREVANE_ORT_SINGLE_THREAD", "1", 1); }

struct PairedTimes {
    double first = 1e30;   // seconds, the fastest pass of the first run
    double second = 1e30;  // seconds, of the second
    double ratio() const { return first / second; }
};

// Each iteration's manual time is the first run's. A run that returns a
// double gives its own seconds (when it times only part of its work); any
// other is timed whole.
template <typename First, typename Second>
PairedTimes time_pair(benchmark::State& state, First&& first, Second&& second) {
    auto seconds = [](auto& work) -> double {
        if constexpr (std::is_same_v<decltype(work()), double>) {
            return work();
        } else {
            const auto begin = std::chrono::steady_clock::now();
            work();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        }
    };
    PairedTimes times;
    bool first_goes_first = true;
    for (auto _ : state) {
        double a = 0.0, b = 0.0;
        if (first_goes_first) {
            a = seconds(first);
            b = seconds(second);
        } else {
            b = seconds(second);
            a = seconds(first);
        }
        first_goes_first = !first_goes_first;
        times.first = std::min(times.first, a);
        times.second = std::min(times.second, b);
        state.SetIterationTime(a);
    }
    return times;
}

}  // namespace ostrevane::testing
