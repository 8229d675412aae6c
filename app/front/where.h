#pragma once

// The readiness report of --where: where the game was found and whether every
// file the program would open is there. It only looks at the file system;
// nothing is opened for real and no server is asked.

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "app/front/args.h"

namespace ostrevane {

// Prints the report on standard output (or `out`) and returns 0 when
// everything required is there, 1 otherwise. A folder that cannot be listed
// throws std::filesystem::filesystem_error; a bad --modid throws
// std::invalid_argument.
int report_where(const Args& args);
int report_where(const Args& args, std::ostream& out);

// " (N MB)", N the size divided by 1000000; empty when the size cannot be read.
std::string size_note(const std::filesystem::path& path);

// Entries directly in `folder` whose extension is exactly `extension` (with
// its dot); 0 when it is not a folder.
std::size_t count_with_extension(const std::filesystem::path& folder, std::string_view extension);

}  // namespace ostrevane
