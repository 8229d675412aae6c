/*
 * Reads the processor times from the kernel's running totals since boot, so a caller needs two
 * readings to learn the load.
 */
#include "app/models/processor_load.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace ostrevane {

std::optional<ProcessorTimes> read_processor_times() {
    // The first line of /proc/stat sums every processor's time in clock
    // ticks: user, nice, system, idle, iowait, irq, softirq, steal, ...
    std::ifstream stat("/proc/stat");
    std::string line;
    // The space matters: "cpu0" and its like are single processors.
    if (!std::getline(stat, line) || !line.starts_with("cpu ")) return std::nullopt;
    uint64_t fields[8] = {};
    const char* at = line.data() + 4;
    const char* end = line.data() + line.size();
    // All eight fields must be present. Guest times, which follow, are left out because user and
    // nice already contain them.
    for (uint64_t& field : fields) {
        while (at < end && *at == ' ') ++at;
        const auto [next, error] = std::from_chars(at, end, field);
        if (error != std::errc()) return std::nullopt;
        at = next;
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    // Waiting for input or output counts as idle, since the processor is free then.
    const double idle = static_cast<double>(fields[3] + fields[4]);
    const double busy = static_cast<double>(fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7]);
    ProcessorTimes times;
    times.busy = busy / static_cast<double>(ticks);
    times.total = (busy + idle) / static_cast<double>(ticks);
    return times;
}

}  // namespace ostrevane
