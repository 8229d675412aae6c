#include "app/common/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/common/system_text.h"

namespace ostrevane {

namespace fs = std::filesystem;

namespace {

// A target the game (or a virus scanner) holds open without sharing delete
// refuses the move for as long as it is open; the mod reads a file in a few
// milliseconds, so a short wait nearly always gets through.
constexpr int kAttempts = 10;
constexpr DWORD kPauseMs = 20;

// A part's writer holds it open without sharing from its making to its
// close; the moment from the close to the rename is covered by the file's
// age. One no write has touched for this long is abandoned.
constexpr std::chrono::minutes kAbandonedAfter{1};

bool held_open(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

std::string last_error_text() { return system_error_text(static_cast<int>(GetLastError())); }

bool write_whole(HANDLE file, std::string_view text, std::string& why) {
    while (!text.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, text.data(), chunk, &written, nullptr)) {
            why = last_error_text();
            return false;
        }
        if (written == 0) {
            why = "the system took no more bytes";
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool replace_file(const fs::path& from, const fs::path& to, std::string& why) {
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return true;
        const DWORD error = GetLastError();
        if (attempt == kAttempts || !held_open(error)) {
            why = system_error_text(static_cast<int>(error));
            return false;
        }
        Sleep(kPauseMs);
    }
}

// The one permission Windows keeps apart from the file's security is the
// read-only attribute, and a read-only file already refuses to be replaced,
// so the new file keeps the default attributes and the folder's security.
// `finish` runs after the close: a file held without sharing cannot be moved.
NewFile write_new_file(const fs::path& path, std::string_view text, std::optional<fs::perms>, std::string& why,
                       const std::function<bool(std::string& why)>& finish) {
    // CREATE_NEW refuses any name that is there, so nothing planted there is
    // opened; no other handle may share the file while it is written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return NewFile::name_taken;
        why = system_error_text(static_cast<int>(error));
        return NewFile::failed;
    }
    bool whole = write_whole(file, text, why);
    if (!CloseHandle(file) && whole) {
        why = last_error_text();
        whole = false;
    }
    if (whole && finish && !finish(why)) whole = false;
    if (whole) return NewFile::written;
    DeleteFileW(path.c_str());
    return NewFile::failed;
}

bool remove_abandoned_part(const fs::path& part) {
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!GetFileAttributesExW(part.c_str(), GetFileExInfoStandard, &facts)) return false;
    if (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    std::error_code ec;
    const auto written = fs::last_write_time(part, ec);
    if (ec || fs::file_time_type::clock::now() - written < kAbandonedAfter) return false;
    // Refused while anyone holds the file open without sharing its deletion.
    return DeleteFileW(part.c_str()) != 0;
}

// Windows keeps no sticky shared folders, and only an administrator or a
// developer's machine lets a user make symbolic links; the system's own walk
// resolves one that is there.
std::optional<fs::path> file_behind_links(const fs::path& target, std::string&) {
    std::error_code ec;
    if (!fs::exists(fs::status(target, ec))) return target;
    if (fs::path real = fs::canonical(target, ec); !ec) return real;
    return target;
}

bool write_through(const fs::path& path, std::string_view text, std::string& why) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = last_error_text();
        return false;
    }
    bool whole = write_whole(file, text, why);
    if (!CloseHandle(file) && whole) {
        why = last_error_text();
        whole = false;
    }
    return whole;
}

}  // namespace ostrevane
