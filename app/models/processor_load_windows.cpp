#include "app/models/processor_load.h"

#include <windows.h>

#include <cstdint>

namespace ostrevane {

namespace {

// A FILETIME span in seconds (it counts 100 ns).
double seconds_of(const FILETIME& time) {
    const uint64_t n = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(n) * 1e-7;
}

}  // namespace

std::optional<ProcessorTimes> read_processor_times() {
    FILETIME idle, kernel, user;
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    // The system's kernel time includes its idle time.
    ProcessorTimes times;
    times.total = seconds_of(kernel) + seconds_of(user);
    times.busy = times.total - seconds_of(idle);
    return times;
}

}  // namespace ostrevane
