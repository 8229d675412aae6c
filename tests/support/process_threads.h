/*
 * Collects the ids into an ordered set, so that sets taken at two moments can be compared; a
 * listing that cannot be opened gives an empty set.
 */
#pragma once

// The threads of the test's own process, by their system ids.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace ostrevane::testing {

inline std::set<std::uint64_t> process_threads() {
    std::set<std::uint64_t> ids;
#ifdef _WIN32
    // This snapshot covers the threads of the whole system, hence the owner check below.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
#else
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
        ids.insert(std::stoull(task.path().filename().string()));
#endif
    return ids;
}

}  // namespace ostrevane::testing
