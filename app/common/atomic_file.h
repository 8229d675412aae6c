#pragma once

// Whole-file replacement: a reader of the target sees the old file or the
// new one, never half of one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevane {

// Moves `from` over `to`, replacing an existing `to` in one step where the
// file system allows it. False when the file could not be moved; `from` is
// then left where it was.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

enum class NewFile { written, name_taken, failed };

// Makes `path` as a new file and writes `text` into it. Whatever already
// stands at that name (a file, a link, a pipe) is neither opened nor followed:
// the answer is then `name_taken`. `perms` are the permission bits the file
// has from the moment it exists, where the platform keeps them (nullopt: the
// system's default for a new file). After `failed` nothing made by this call
// is left at `path`.
NewFile write_new_file(const std::filesystem::path& path, std::string_view text,
                       std::optional<std::filesystem::perms> perms);

// Writes NAME through a part file made for this write alone beside it (under
// a name no one can guess or claim beforehand; missing folders are made),
// then renames the part over NAME. A symbolic link at NAME is followed: the
// file it names is replaced, with the part beside that file, and the link
// stays. NAME given as the process's standard output (/dev/stdout, or the
// file standard output was sent to) is written as a stream, appended where
// standard output appends, and never replaced; when standard output was
// closed the write fails. Any other NAME that is there and is neither a
// regular file nor a folder (a pipe, a device) is written straight through,
// with no part and no rename. The replaced file's owner, group and others
// permission bits carry over, set-user-ID and set-group-ID not. False when the
// file could not be written or NAME is a folder; no part is left behind then.
bool write_atomically(const std::filesystem::path& target, std::string_view text);

// The file name a part file of write_atomically was drawn for: "turn_1.txt"
// for "turn_1.txt.k3v9q0aa.part" (for a long name, its start); nothing for
// any other name.
std::optional<std::string> part_file_target(std::string_view name);

}  // namespace ostrevane
