#pragma once

// Whether text that reached a file, a console or a client is UTF-8, read
// through the app's own strict decoder.

#include <cstddef>
#include <string_view>

#include "app/common/utf8.h"

namespace ostrevane::testing {

inline bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8(text.substr(at));
        if (!c.valid) return false;
        at += c.length;
    }
    return true;
}

}  // namespace ostrevane::testing
