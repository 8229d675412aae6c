#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ostrevane {

// What tells one file from another at the same path (device and inode on
// Linux, volume serial number and file index on Windows),
// so that a log replaced under its name is noticed.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t node = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Nothing when the path cannot be examined. Follows links.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace ostrevane
