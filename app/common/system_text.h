#pragma once

// Text the program exchanges with the operating system. The program works in
// UTF-8 throughout; on Windows the command line, the environment and file
// names are UTF-16, and the narrow forms the C runtime offers are in the
// system's code page, which cannot carry every letter. These calls are the
// one crossing; elsewhere they pass the bytes through as they are.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

// The program's arguments as UTF-8, the program's own name first. On Windows
// they are read again from the process's UTF-16 command line, split by the
// system's own rules for it (argc and argv are used only if that fails);
// elsewhere they are argv as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

// An environment variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> environment_value(const char* name);

// A path from UTF-8 text. (A path made straight from a std::string on Windows
// reads its bytes in the system's code page.)
std::filesystem::path utf8_path(std::string_view text);

// std::fopen for a path with any letters in it. The caller closes the file.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The system's own words for the error `code` of one of its calls (errno
// here, GetLastError() on Windows) as UTF-8, without a closing full stop or
// line break: "No space left on device".
std::string system_error_text(int code);

}  // namespace ostrevane
