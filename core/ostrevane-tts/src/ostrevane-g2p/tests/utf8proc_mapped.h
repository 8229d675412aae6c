#pragma once

// utf8proc's own mapping, the yardstick of the normal forms' tests.

#include <utf8proc.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevane_tts {

// What utf8proc_map gives for the options, or empty when it refuses the text.
inline std::optional<std::string> utf8proc_mapped(std::string_view text, int options) {
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                                 static_cast<utf8proc_ssize_t>(text.size()), &out,
                                                 static_cast<utf8proc_option_t>(options));
    std::optional<std::string> result;
    if (length >= 0) result.emplace(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
    std::free(out);
    return result;
}

}  // namespace ostrevane_tts
