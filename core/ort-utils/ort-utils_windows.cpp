#include "core/ort-utils/ort-utils.h"

#include <windows.h>

#include <algorithm>
#include <vector>

int32_t count_performance_cores() {
    DWORD size = 0;
    if (GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return 0;
    std::vector<unsigned char> records(size, 0);
    if (!GetLogicalProcessorInformationEx(RelationProcessorCore,
                                          reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(records.data()),
                                          &size))
        return 0;
    return count_performance_cores_in_records(records.data(), std::min<std::size_t>(size, records.size()));
}
