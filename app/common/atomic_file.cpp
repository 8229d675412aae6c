#include "app/common/atomic_file.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "app/common/console.h"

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

// A unit that carries on the character before it: a UTF-8 continuation byte,
// or the second half of a UTF-16 surrogate pair.
template <typename Unit>
bool continues(Unit unit) {
    if constexpr (sizeof(Unit) == 1) return (static_cast<unsigned char>(unit) & 0xC0) == 0x80;
    else return unit >= 0xDC00 && unit <= 0xDFFF;
}

constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kDrawn = 8;  // random letters and digits in a part's name
constexpr std::string_view kPart = ".part";

// NAME, a dot, the random letters and digits and ".part". A NAME too long to
// take that suffix within the file systems' 255-unit limit (bytes here,
// UTF-16 units on Windows) is cut at a character's start.
fs::path part_beside(const fs::path& file) {
    static constexpr std::size_t kLongestName = 255;
    std::random_device random;
    unsigned long long draw = (static_cast<unsigned long long>(random()) << 32) | random();
    std::string suffix = ".";
    for (std::size_t i = 0; i < kDrawn; ++i, draw /= kDigits.size()) suffix += kDigits[draw % kDigits.size()];
    suffix += kPart;

    const fs::path::string_type name = file.filename().native();
    const fs::path::string_type tail = fs::path(suffix).native();
    std::size_t keep = std::min(name.size(), kLongestName - tail.size());
    while (keep > 0 && keep < name.size() && continues(name[keep])) --keep;
    return file.parent_path() / (name.substr(0, keep) + tail);
}

}  // namespace

bool write_atomically(const fs::path& target, std::string_view text) {
    std::error_code ec;
    const fs::file_status old = fs::status(target, ec);
    if (fs::is_directory(old)) return false;
    // Replaced through its path, the file behind standard output would drop
    // what the shell appends to, and a pipe would get the bytes of whatever
    // file took the closed descriptor.
    if (names_standard_output(target)) return write_standard_output(text);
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
    // Only the owner's, group's and others' bits: a set-user-ID bit on a file
    // just written would lend its owner's rights to whatever it now holds.
    std::optional<fs::perms> perms;
    if (fs::exists(old)) perms = old.permissions() & fs::perms::all;
    // Someone who can make files in the folder may hold the name drawn; a
    // fresh one is drawn then, a bounded number of times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path part = part_beside(file);
        switch (write_new_file(part, text, perms)) {
            case NewFile::name_taken: continue;
            case NewFile::failed: return false;
            case NewFile::written:
                if (replace_file(part, file)) return true;
                fs::remove(part, ec);
                return false;
        }
    }
    return false;
}

std::optional<std::string> part_file_target(std::string_view name) {
    const std::size_t suffix = 1 + kDrawn + kPart.size();
    if (name.size() <= suffix || !name.ends_with(kPart)) return std::nullopt;
    const std::string_view drawn = name.substr(name.size() - suffix, 1 + kDrawn);
    if (drawn[0] != '.' || drawn.find_first_not_of(kDigits, 1) != std::string_view::npos) return std::nullopt;
    return std::string(name.substr(0, name.size() - suffix));
}

}  // namespace ostrevane
