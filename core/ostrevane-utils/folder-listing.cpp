/*
 * Puts the platform's listing in name order, so callers do not depend on the file system's order,
 * and offers errors as a code or as an exception.
 */
#include "core/ostrevane-utils/folder-listing.h"

#include <algorithm>

namespace ostrevane {

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& error) {
    std::vector<FolderEntry> entries = system_folder_listing(folder, error);
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        // Native units are compared without a locale, so "B" comes before "a".
        return a.path.filename().native() < b.path.filename().native();
    });
    return entries;
}

std::vector<FolderEntry> list_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<FolderEntry> entries = list_folder(folder, error);
    if (error) throw std::filesystem::filesystem_error("cannot list the folder", folder, error);
    return entries;
}

}  // namespace ostrevane
