#include "app/common/atomic_file.h"

#include <fstream>
#include <system_error>

namespace ostrevane {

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
