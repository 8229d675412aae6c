/*
 * Hands the system's own bytes through unconverted: arguments, paths and environment values stay
 * as they came. An unset variable gives nullopt, while one set to nothing gives an empty string.
 */
#include "app/common/system_text.h"

#include <cstdlib>
#include <system_error>

namespace ostrevane {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string system_error_text(int code) { return std::generic_category().message(code); }

}  // namespace ostrevane
