#include "app/common/atomic_file.h"

#include <windows.h>

#include <algorithm>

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

// The one permission Windows keeps apart from the file's security is the
// read-only attribute, and a read-only file already refuses to be replaced,
// so the new file keeps the default attributes and the folder's security.
NewFile write_new_file(const std::filesystem::path& path, std::string_view text,
                       std::optional<std::filesystem::perms>) {
    // CREATE_NEW refuses any name that is there, so nothing planted there is
    // opened; no other handle may share the file while it is written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::name_taken : NewFile::failed;
    }
    bool whole = true;
    while (whole && !text.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, text.data(), chunk, &written, nullptr) || written == 0) whole = false;
        else text.remove_prefix(written);
    }
    if (!CloseHandle(file)) whole = false;
    if (whole) return NewFile::written;
    DeleteFileW(path.c_str());
    return NewFile::failed;
}

}  // namespace ostrevane
