#include "app/common/atomic_file.h"

#include <system_error>

namespace ostrevane {

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename(2) replaces the target atomically on one file system; the
    // temporary file always sits beside its target.
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return true;
    if (ec != std::errc::cross_device_link) return false;
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec))
        return false;
    std::filesystem::remove(from, ec);
    return true;
}

void keep_permissions(const std::filesystem::path& file, std::filesystem::perms old) {
    // The owner's, group's and others' bits only: a set-user-ID bit on a
    // file just written would lend its owner's rights to whatever it now holds.
    std::error_code ec;
    std::filesystem::permissions(file, old & std::filesystem::perms::all, ec);
}

}  // namespace ostrevane
