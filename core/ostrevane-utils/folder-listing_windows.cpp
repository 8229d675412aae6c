#include "core/ostrevane-utils/folder-listing.h"

#include <windows.h>

#include <string>

namespace ostrevane {

namespace fs = std::filesystem;

namespace {

std::error_code error_of(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_DIRECTORY: return std::make_error_code(std::errc::not_a_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILENAME_EXCED_RANGE: return std::make_error_code(std::errc::filename_too_long);
    case ERROR_INVALID_NAME: return std::make_error_code(std::errc::invalid_argument);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return std::make_error_code(std::errc::not_enough_memory);
    default: return std::make_error_code(std::errc::io_error);
    }
}

// The folder's full name in the form the system takes at any length: made
// absolute against the working folder, "." and ".." resolved, "/" turned to
// "\" (which the long form no longer does), then "\\?\" before a drive's
// path and "\\?\UNC\" before a share's. A name already in a device form
// stays as it is.
std::wstring long_form(const fs::path& folder, std::error_code& error) {
    const std::wstring& name = folder.native();
    if (name.rfind(L"\\\\?\\", 0) == 0 || name.rfind(L"\\\\.\\", 0) == 0) return name;
    if (name.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) {
            error = error_of(GetLastError());
            return {};
        }
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);  // n counts the terminator when the buffer was too small
    }
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

fs::file_type type_of(const WIN32_FIND_DATAW& found, const fs::path& path) {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        std::error_code ignored;
        return fs::status(path, ignored).type();
    }
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory
                                                                    : fs::file_type::regular;
}

bool is_dot_name(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

std::vector<FolderEntry> system_folder_listing(const fs::path& folder, std::error_code& error) {
    error.clear();
    const std::wstring full = long_form(folder, error);
    if (error) return {};
    std::wstring pattern = full;
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';

    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A file in place of the folder, or a drive's root with nothing in it
        // (it has no "." to find).
        const DWORD attributes = GetFileAttributesW(full.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            error = std::make_error_code(std::errc::not_a_directory);
        else if (!(code == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES))
            error = error_of(code);
        return {};
    }
    std::vector<FolderEntry> entries;
    do {
        if (is_dot_name(found.cFileName)) continue;
        fs::path path = folder / fs::path(std::wstring(found.cFileName));
        const fs::file_type type = type_of(found, path);
        entries.push_back({std::move(path), type});
    } while (FindNextFileW(search, &found));
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        error = error_of(code);
        return {};
    }
    return entries;
}

}  // namespace ostrevane
