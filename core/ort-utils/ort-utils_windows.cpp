/*
 * Windows answers to the same platform questions: performance cores come from the system's
 * processor records, and the telemetry switch goes through the Win32 environment. Both reads ask
 * the system twice, first for the size and then for the content.
 */
#include "core/ort-utils/ort-utils.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

int32_t count_performance_cores() {
    DWORD size = 0;
    // The probe has no buffer, so it must fail with ERROR_INSUFFICIENT_BUFFER and leave the needed
    // size; any other outcome gives 0, unknown.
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

namespace {

// The system's ORT_DISABLE_TELEMETRY, which the runtime's DLL would read and
// a child process inherits, not a C runtime's copy; null when unset. Only an
// ASCII value can ask for the events, so other characters become '?'.
std::optional<std::string> events_variable() {
    const DWORD size = GetEnvironmentVariableW(L"ORT_DISABLE_TELEMETRY", nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        // Any other failure is taken as an empty value, which asks for no events.
        return std::string();
    }
    std::vector<wchar_t> wide(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"ORT_DISABLE_TELEMETRY", wide.data(), size);
    std::string value;
    // On success length leaves out the terminator. Had the value grown since the first call,
    // length would be the larger size needed, and i < size keeps the loop inside the buffer.
    for (DWORD i = 0; i < length && i < size; ++i) value += wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
    return value;
}

}  // namespace

bool ort_set_events_variable_unless_asked_for() {
    const std::optional<std::string> value = events_variable();
    if (value && (*value == "1" || ort_events_value_asks_for_events(value->c_str()))) return false;
    return SetEnvironmentVariableW(L"ORT_DISABLE_TELEMETRY", L"1") != 0;
}

bool ort_events_variable_says_off() {
    const std::optional<std::string> value = events_variable();
    return !ort_events_value_asks_for_events(value ? value->c_str() : nullptr);
}
