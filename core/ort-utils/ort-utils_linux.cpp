/*
 * Linux answers to the library's platform questions: core counts come from sysfs, and the
 * telemetry switch from the C environment.
 */
#include "core/ort-utils/ort-utils.h"

#include <cstdlib>
#include <cstring>

int32_t count_performance_cores() { return count_performance_cores_in("/sys/devices/system/cpu"); }

bool ort_set_events_variable_unless_asked_for() {
    const char* value = std::getenv("ORT_DISABLE_TELEMETRY");
    if (ort_events_value_asks_for_events(value) || (value != nullptr && std::strcmp(value, "1") == 0)) return false;
    // The overwrite flag replaces a host's empty or other non-asking value with a plain "1".
    return setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;
}

bool ort_events_variable_says_off() { return !ort_events_value_asks_for_events(std::getenv("ORT_DISABLE_TELEMETRY")); }
