#pragma once

// The time a rule is measured by. A class with a time rule (a throttle, a
// delay, a "still" test) takes a Clock, so its tests move the time instead of
// sleeping.

#include <chrono>
#include <functional>

namespace ostrevane {

using TimePoint = std::chrono::steady_clock::time_point;
using Clock = std::function<TimePoint()>;

inline TimePoint steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace ostrevane
