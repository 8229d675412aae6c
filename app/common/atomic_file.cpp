#include "app/common/atomic_file.h"

#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ostrevane {

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
#else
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
#endif
}

bool write_atomically(const std::filesystem::path& target, std::string_view text) {
    std::error_code ec;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::path part = target;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(part, ec);
            return false;
        }
    }
    if (!replace_file(part, target)) {
        std::filesystem::remove(part, ec);
        return false;
    }
    return true;
}

}  // namespace ostrevane
