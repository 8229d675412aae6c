#include "core/ort-utils/ort-utils.h"

int32_t count_performance_cores() { return count_performance_cores_in("/sys/devices/system/cpu"); }
