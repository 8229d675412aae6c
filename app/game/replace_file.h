#pragma once

#include <filesystem>

namespace ostrevane {

// Moves `from` over `to`, replacing an existing `to` in one step where the
// file system allows it. False when the file could not be moved; `from` is
// then left where it was.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ostrevane
