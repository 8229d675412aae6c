#include "app/common/atomic_file.h"

#include <fstream>
#include <system_error>

namespace ostrevane {

namespace fs = std::filesystem;

namespace {

// The path a chain of symbolic links ends at, also when its last link names
// nothing yet. The hop limit is the kernel's, so a loop stops.
fs::path followed(const fs::path& path) {
    fs::path p = path;
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p;
}

bool write_whole(std::ofstream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

bool write_atomically(const fs::path& target, std::string_view text) {
    std::error_code ec;
    const fs::file_status old = fs::status(target, ec);
    if (fs::is_directory(old)) return false;
    if (fs::exists(old) && !fs::is_regular_file(old)) {
        // A pipe or a device is a stream, not a file to put back whole: a
        // rename would put a plain file in place of the node.
        std::ofstream out(target, std::ios::binary);
        return out && write_whole(out, text);
    }
    // A file that is there is found by the system's own walk of its links,
    // which also knows the ones under /proc whose text is no path.
    fs::path file = target;
    if (!fs::exists(old)) file = followed(target);
    else if (fs::path real = fs::canonical(target, ec); !ec) file = real;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    fs::path part = file;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        // Before the first byte, so a private file's text is never readable
        // by others while it is being written.
        if (fs::exists(old)) keep_permissions(part, old.permissions());
        if (!write_whole(out, text)) {
            fs::remove(part, ec);
            return false;
        }
    }
    if (!replace_file(part, file)) {
        fs::remove(part, ec);
        return false;
    }
    return true;
}

}  // namespace ostrevane
