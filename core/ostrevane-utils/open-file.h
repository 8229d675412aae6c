#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace ostrevane {

// std::fopen of a path. On Windows the name is opened as UTF-16, so a file
// whose name lies outside the system's code page opens too.
inline std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace ostrevane
