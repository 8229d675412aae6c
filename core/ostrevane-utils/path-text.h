#pragma once

// The one crossing between the library's text and file names. Every string
// the library takes or prints is UTF-8; on Windows a std::filesystem::path
// holds UTF-16, and a path made from a std::string (or turned back with
// .string()) goes through the system's code page, which cannot carry every
// letter. Elsewhere both calls pass the bytes through as they are.

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrevane {

// A path from UTF-8 text. On Windows a byte that is not UTF-8 becomes U+FFFD,
// so such a name finds no file rather than another one.
std::filesystem::path path_from_utf8(std::string_view text);

// A path as UTF-8, for messages and for text handed on. Never throws on a
// name that is not valid UTF-16; the broken unit becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace ostrevane
