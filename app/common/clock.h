#pragma once

// The time a rule is measured by. A class with a time rule (a throttle, a
// delay, a "still" test) takes a Clock, so its tests move the time instead of
// sleeping.

#include <chrono>
#include <cstdint>
#include <functional>

namespace ostrevane {

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;

inline TimePoint steady_now() { return std::chrono::steady_clock::now(); }

// Seconds on the steady clock since `start`, for the timings the program reports.
inline double seconds_since(TimePoint start) { return std::chrono::duration<double>(steady_now() - start).count(); }

// Whole seconds since 1970 on the system clock: the time the mod's files carry.
inline int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace ostrevane
