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

bool ort_set_events_variable_unless_given() {
    // The runtime's DLL reads the system's environment, not a C runtime's copy.
    if (GetEnvironmentVariableW(L"ORT_DISABLE_TELEMETRY", nullptr, 0) != 0) return false;
    return SetEnvironmentVariableW(L"ORT_DISABLE_TELEMETRY", L"1") != 0;
}

bool ort_events_variable_says_off() {
    wchar_t value[4] = {};
    return GetEnvironmentVariableW(L"ORT_DISABLE_TELEMETRY", value, 4) == 1 && value[0] == L'1';
}
