#pragma once

// Whole-file replacement: a reader of the target sees the old file or the
// new one, never half of one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevane {

// What became of a write: written, or not with the reason in the system's
// words ("No space left on device", "File name too long", "it is a folder"),
// fit to follow "cannot write NAME: ".
struct WriteResult {
    bool written = false;
    std::string why;

    explicit operator bool() const { return written; }
};

// Moves `from` over `to`, replacing an existing `to` in one step where the
// file system allows it. False with `why` set when the file could not be
// moved; `from` is then left where it was.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string& why);

enum class NewFile { written, name_taken, failed };

// Makes `path` as a new file and writes `text` into it. Whatever already
// stands at that name (a file, a link to something or to nothing, a hard
// link, a pipe) is neither opened nor followed: the answer is then
// `name_taken`. `perms` are the permission bits the file has from the moment
// it exists, where the platform keeps them (nullopt: the system's default for
// a new file). `finish`, when given, runs once the whole text is in the file,
// while the file is still held against remove_abandoned_part where the
// platform can hold it; false from it (with `why` set) makes the write
// `failed`. After `failed` (`why` set) nothing made by this call is left at
// `path`.
NewFile write_new_file(const std::filesystem::path& path, std::string_view text,
                       std::optional<std::filesystem::perms> perms, std::string& why,
                       const std::function<bool(std::string& why)>& finish = {});

// Removes `part`, a part file of write_atomically, when it is a regular file
// that no write is making now: on Linux one whose lock no process holds, on
// Windows one nobody has open and nothing has written to for a minute. True
// when it was removed.
bool remove_abandoned_part(const std::filesystem::path& part);

// The file a write of `target` puts its part beside and renames over: the
// end of the symbolic links at `target` as write_atomically follows them, or
// `target` itself. nullopt with `why` set when a link there is refused.
std::optional<std::filesystem::path> file_behind_links(const std::filesystem::path& target, std::string& why);

// Writes `text` into the existing node at `path` (a pipe, a device) as a
// stream, without making or truncating anything. False with `why` set when
// it could not be opened or took less than the whole text.
bool write_through(const std::filesystem::path& path, std::string_view text, std::string& why);

// Writes NAME through a part file made for this write alone beside it (under
// a name no one can guess or claim beforehand; missing folders are made),
// then renames the part over NAME, and then removes the parts that earlier
// writes of NAME left when they were killed before their rename (never the
// part of a write still under way). A symbolic link at NAME is followed as
// the system would follow it for this process: the file it names is
// replaced, with the part beside that file, and the link stays. On Linux a
// link that sits in a folder where everyone may make files but only remove
// their own (sticky and world-writable, as /tmp) is refused when its owner
// is neither this process's user nor the folder's, and a link there that
// names nothing yet is refused whoever made it. NAME given as the process's
// standard output (/dev/stdout, or the file standard output was sent to) is
// written as a stream, appended where standard output appends, and never
// replaced; when standard output was closed the write fails. Any other NAME
// that is there and is neither a regular file nor a folder (a pipe, a
// device) is written straight through, with no part and no rename. The
// replaced file's owner, group and others permission bits carry over,
// set-user-ID and set-group-ID not. Not written when NAME is a folder or
// cannot be written; no part is left behind then.
WriteResult write_atomically(const std::filesystem::path& target, std::string_view text);

// The same, with the random number behind each part name drawn from `draw`
// (called once for every name tried).
WriteResult write_atomically(const std::filesystem::path& target, std::string_view text,
                             const std::function<std::uint64_t()>& draw);

// The part file beside `file` whose random letters and digits come from
// `draw`: NAME, a dot, eight of them and ".part". A NAME too long to take
// that within the file systems' 255-unit limit for a name (bytes here, UTF-16
// units on Windows) is cut at a character's start.
std::filesystem::path part_beside(const std::filesystem::path& file, std::uint64_t draw);

// The file name a part file of write_atomically was drawn for: "turn_1.txt"
// for "turn_1.txt.k3v9q0aa.part" (for a long name, its start); nothing for
// any other name.
std::optional<std::string> part_file_target(std::string_view name);

// What decides whether the system follows a symbolic link for a process
// (Linux's protection of links in shared folders): the user the process acts
// as, the link's owner, and the owner and mode bits of the folder holding the
// link.
struct LinkOwnership {
    std::uint32_t follower = 0;
    std::uint32_t link_owner = 0;
    std::uint32_t folder_owner = 0;
    std::uint32_t folder_mode = 0;  // st_mode's permission bits, sticky bit included
};

// True when the folder is sticky and writable by everyone.
bool shared_folder(std::uint32_t folder_mode);

// True when the link may be followed: it is the follower's own, or the
// folder's owner's, or the folder is not shared.
bool may_follow_link(const LinkOwnership& facts);

}  // namespace ostrevane
