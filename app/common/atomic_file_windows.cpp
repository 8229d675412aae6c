#include "app/common/atomic_file.h"

#include <windows.h>

namespace ostrevane {

namespace {

// A target the game (or a virus scanner) holds open without sharing delete
// refuses the move for as long as it is open; the mod reads a file in a few
// milliseconds, so a short wait nearly always gets through.
constexpr int kAttempts = 10;
constexpr DWORD kPauseMs = 20;

bool held_open(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return true;
        if (attempt == kAttempts || !held_open(GetLastError())) return false;
        Sleep(kPauseMs);
    }
}

// The one permission Windows keeps is the read-only attribute, and a
// read-only file already refuses to be replaced, so the new file keeps the
// default attributes.
void keep_permissions(const std::filesystem::path&, std::filesystem::perms) {}

}  // namespace ostrevane
