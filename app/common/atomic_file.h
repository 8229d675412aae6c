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

// Writes NAME.part (making missing folders), then renames it over NAME. False
// when the file could not be written; no ".part" is left behind then.
bool write_atomically(const std::filesystem::path& target, std::string_view text);

}  // namespace ostrevane
