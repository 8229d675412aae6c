/*
 * Asks stat for the device and inode behind a path and gives nothing when the call fails.
 */
#include "app/game/file_identity.h"

#include <sys/stat.h>

namespace ostrevane {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace ostrevane
