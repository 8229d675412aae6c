/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call, without a buffer, returns the
 * length, and the second fills a string of that size.
 */
#include "core/ostrevane-utils/path-text.h"

#include <windows.h>

#include <limits>
#include <stdexcept>

namespace ostrevane {

namespace {

int checked_size(size_t size) {
    // The system calls take an int, where a larger size would wrap.
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) throw std::length_error("path text too long");
    return static_cast<int>(size);
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int size = checked_size(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    // With an explicit input length, n counts no terminator.
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return std::filesystem::path(std::move(wide));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const int size = checked_size(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace ostrevane
