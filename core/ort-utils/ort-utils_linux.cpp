#include "core/ort-utils/ort-utils.h"

#include <cstdlib>
#include <cstring>

int32_t count_performance_cores() { return count_performance_cores_in("/sys/devices/system/cpu"); }

bool ort_set_events_variable_unless_given() {
    if (std::getenv("ORT_DISABLE_TELEMETRY") != nullptr) return false;
    return setenv("ORT_DISABLE_TELEMETRY", "1", 0) == 0;
}

bool ort_events_variable_says_off() {
    const char* value = std::getenv("ORT_DISABLE_TELEMETRY");
    return value != nullptr && std::strcmp(value, "1") == 0;
}
