#include "app/common/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "app/common/console.h"
#include "app/common/system_text.h"
#include "core/ostrevane-utils/folder-listing.h"

namespace ostrevane {

namespace fs = std::filesystem;

namespace {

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
constexpr int kDraws = 100;  // names tried before a write gives up

// The start of a part file's name that names its target (see
// part_file_target), in the system's own units, so a name on Windows is
// compared as the system spells it.
template <typename Char>
std::optional<std::basic_string_view<Char>> part_target(std::basic_string_view<Char> name) {
    const std::size_t suffix = 1 + kDrawn + kPart.size();
    if (name.size() <= suffix) return std::nullopt;
    const std::basic_string_view<Char> tail = name.substr(name.size() - suffix);
    if (tail[0] != Char('.')) return std::nullopt;
    for (std::size_t i = 0; i < kPart.size(); ++i)
        if (tail[1 + kDrawn + i] != static_cast<Char>(kPart[i])) return std::nullopt;
    for (std::size_t i = 1; i <= kDrawn; ++i)
        if (tail[i] > Char(0x7F) || kDigits.find(static_cast<char>(tail[i])) == std::string_view::npos)
            return std::nullopt;
    return name.substr(0, name.size() - suffix);
}

std::uint64_t random_draw() {
    std::random_device random;
    return (static_cast<std::uint64_t>(random()) << 32) | random();
}

WriteResult not_written(std::string why) { return {false, std::move(why)}; }

// Parts of `file` that earlier writes left (this write's own is renamed by
// now). A folder that cannot be listed keeps what it holds.
void remove_abandoned_parts(const fs::path& file) {
    const fs::path::string_type ours = part_beside(file, 0).filename().native();
    const auto wanted = part_target(std::basic_string_view<fs::path::value_type>(ours));
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code ec;
    for (const FolderEntry& entry : system_folder_listing(folder, ec)) {
        const fs::path::string_type name = entry.path.filename().native();
        if (part_target(std::basic_string_view<fs::path::value_type>(name)) == wanted)
            remove_abandoned_part(entry.path);
    }
}

}  // namespace

fs::path part_beside(const fs::path& file, std::uint64_t draw) {
    static constexpr std::size_t kLongestName = 255;
    std::string suffix = ".";
    for (std::size_t i = 0; i < kDrawn; ++i, draw /= kDigits.size()) suffix += kDigits[draw % kDigits.size()];
    suffix += kPart;

    const fs::path::string_type name = file.filename().native();
    const fs::path::string_type tail = fs::path(suffix).native();
    std::size_t keep = std::min(name.size(), kLongestName - tail.size());
    while (keep > 0 && keep < name.size() && continues(name[keep])) --keep;
    return file.parent_path() / (name.substr(0, keep) + tail);
}

WriteResult write_atomically(const fs::path& target, std::string_view text) {
    return write_atomically(target, text, random_draw);
}

WriteResult write_atomically(const fs::path& target, std::string_view text,
                             const std::function<std::uint64_t()>& draw) {
    std::error_code ec;
    const fs::file_status old = fs::status(target, ec);
    if (fs::is_directory(old)) return not_written("it is a folder");
    // Replaced through its path, the file behind standard output would drop
    // what the shell appends to, and a pipe would get the bytes of whatever
    // file took the closed descriptor.
    if (names_standard_output(target)) {
        if (standard_output_closed()) return not_written("standard output is closed");
        errno = 0;
        if (write_standard_output(text)) return {true, {}};
        return not_written(errno != 0 ? std::generic_category().message(errno) : "standard output took no more bytes");
    }
    std::string why;
    const std::optional<fs::path> followed = file_behind_links(target, why);
    if (!followed) return not_written(why);
    if (fs::exists(old) && !fs::is_regular_file(old)) {
        // A pipe or a device is a stream, not a file to put back whole: a
        // rename would put a plain file in place of the node.
        if (write_through(target, text, why)) return {true, {}};
        return not_written(why);
    }
    const fs::path& file = *followed;
    // A folder that could not be made is the reason the part cannot be.
    std::string folder_why;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) folder_why = ec.message();
    }
    // Only the owner's, group's and others' bits: a set-user-ID bit on a file
    // just written would lend its owner's rights to whatever it now holds.
    std::optional<fs::perms> perms;
    if (fs::exists(old)) perms = old.permissions() & fs::perms::all;
    // Someone who can make files in the folder may hold the name drawn; a
    // fresh one is drawn then, a bounded number of times.
    for (int attempt = 0; attempt < kDraws; ++attempt) {
        const fs::path part = part_beside(file, draw());
        const auto rename = [&](std::string& failure) { return replace_file(part, file, failure); };
        switch (write_new_file(part, text, perms, why, rename)) {
            case NewFile::name_taken: continue;
            case NewFile::failed: return not_written(folder_why.empty() ? why : folder_why);
            case NewFile::written: remove_abandoned_parts(file); return {true, {}};
        }
    }
    return not_written("each of the " + std::to_string(kDraws) + " names drawn for its part file was taken");
}

std::optional<std::string> part_file_target(std::string_view name) {
    const std::optional<std::string_view> target = part_target(name);
    if (!target) return std::nullopt;
    return std::string(*target);
}

bool shared_folder(std::uint32_t folder_mode) {
    constexpr std::uint32_t kSticky = 01000, kOthersWrite = 0002;
    return (folder_mode & (kSticky | kOthersWrite)) == (kSticky | kOthersWrite);
}

bool may_follow_link(const LinkOwnership& facts) {
    return facts.link_owner == facts.follower || !shared_folder(facts.folder_mode) ||
           facts.link_owner == facts.folder_owner;
}

}  // namespace ostrevane
