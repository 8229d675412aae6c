#pragma once

// Whole-file replacement: a reader of the target sees the old file or the
// new one, never half of one.

#include <filesystem>
#include <string_view>

namespace ostrevane {

// Moves `from` over `to`, replacing an existing `to` in one step where the
// file system allows it. False when the file could not be moved; `from` is
// then left where it was.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives `file` the permission bits of the file it is about to replace, where
// the platform keeps them apart from the file's contents.
void keep_permissions(const std::filesystem::path& file, std::filesystem::perms old);

// Writes NAME.part (making missing folders), then renames it over NAME. A
// symbolic link is followed: the file it names is replaced, with the part
// beside that file, and the link stays. A NAME that is there and is neither a
// regular file nor a folder (a pipe, a device) is written straight through,
// with no part and no rename. The replaced file's permission bits carry over.
// False when the file could not be written or NAME is a folder; no ".part" is
// left behind then.
bool write_atomically(const std::filesystem::path& target, std::string_view text);

}  // namespace ostrevane
