#include "core/ostrevane-utils/folder-listing.h"


namespace ostrevane {

namespace fs = std::filesystem;

std::vector<FolderEntry> system_folder_listing(const fs::path& folder, std::error_code& error) {
    error.clear();
    std::vector<FolderEntry> entries;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        // The type the listing gave, without a look at the file; a link is
        // followed, and a link to nothing is not_found.
        std::error_code ignored;
        fs::file_type type = fs::file_type::unknown;
        if (it->is_regular_file(ignored)) type = fs::file_type::regular;
        else if (it->is_directory(ignored)) type = fs::file_type::directory;
        else type = it->status(ignored).type();
        entries.push_back({it->path(), type});
    }
    if (error) return {};
    return entries;
}

}  // namespace ostrevane
