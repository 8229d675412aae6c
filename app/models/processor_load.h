#pragma once

// How many threads the in-process model takes beside other programs. A model
// step ends at a barrier that waits for every thread, so a thread that waits
// for a processor holds up all the others: beside a game that keeps every
// processor busy, eight threads made a token many times slower than one
// thread did. So each model call takes as many threads as other programs
// left processors idle while the model was not running, read from the
// system's processor times.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/common/clock.h"

namespace ostrevane {

// Processor time as the system counts it, in processor-seconds.
struct ProcessorTimes {
    double busy = 0.0;   // time all processors spent on any work
    double total = 0.0;  // their busy and idle time
};

// The system's reading now; nothing when it cannot tell.
std::optional<ProcessorTimes> read_processor_times();

// Where the load is read and the time it is read over; tests give their own.
struct LoadProbe {
    std::function<std::optional<ProcessorTimes>()> read = read_processor_times;
    Clock clock = steady_now;
    std::function<void(std::chrono::nanoseconds)> sleep;  // empty: this thread sleeps
    unsigned processors = 0;                              // 0: the hardware's threads
};

// Threads for the processors that were idle between two readings of
// `processors`: rounded to the nearest, at least 1 and at most `most`; `most`
// when the readings cover no time or the count of processors is unknown (0).
int32_t threads_for_idle(const ProcessorTimes& before, const ProcessorTimes& after, unsigned processors,
                         int32_t most);

// The thread count of each model call, from the load between the end of the
// call before (or the start of this object) and its start.
class ThreadsBesideLoad {
public:
    // The least time that says what the load is. After a shorter pause a
    // call keeps the count of the one before; the first call waits out the
    // rest of it, as the first call of a program is often its model's
    // warm-up, made at once, and the longest.
    static constexpr std::chrono::milliseconds kWindow{100};

    ThreadsBesideLoad(int32_t most, LoadProbe probe);

    // The count for a call that starts now.
    int32_t call_starts();
    void call_ended();
    // The count of the last call; `most` before the first.
    int32_t threads() const { return threads_; }

    // Marks one call: its count is given to `set` as it starts when that
    // changed, and its end as it is destroyed. Does nothing without a follower.
    class Call {
    public:
        Call(ThreadsBesideLoad* load, const std::function<void(int32_t)>& set);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        ThreadsBesideLoad* const load_;
    };

private:
    const int32_t most_;
    const LoadProbe probe_;
    const unsigned processors_;
    std::optional<ProcessorTimes> ended_;
    TimePoint ended_at_;
    bool first_ = true;
    int32_t threads_;
};

}  // namespace ostrevane
