#pragma once

// The one listing of a folder's entries, for the library and the program.
// On Windows the C runtime's listing behind std::filesystem::directory_iterator
// cannot open a folder whose full name is longer than 260 characters, and
// then lists the working folder instead, with no error; this one asks the
// system itself, with the folder's full name in its long form ("\\?\"), and
// either lists that folder or fails.

#include <filesystem>
#include <system_error>
#include <vector>

namespace ostrevane {

struct FolderEntry {
    std::filesystem::path path;  // the folder as given, joined with the entry's name
    // What the entry is, a link followed (not_found for a link to nothing).
    std::filesystem::file_type type = std::filesystem::file_type::unknown;

    bool is_regular_file() const { return type == std::filesystem::file_type::regular; }
    bool is_directory() const { return type == std::filesystem::file_type::directory; }
};

// The entries of `folder` without "." and "..", in the order of their names
// (as the system spells them: bytes, or UTF-16 units on Windows). A folder
// that does not exist, is no folder, may not be read or breaks off while it
// is read sets `error` and gives nothing.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& error);

// The same; throws std::filesystem::filesystem_error naming the folder.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder);

// The platform's side of the two: the entries in the system's order, with
// `error` cleared or set as above.
std::vector<FolderEntry> system_folder_listing(const std::filesystem::path& folder, std::error_code& error);

}  // namespace ostrevane
