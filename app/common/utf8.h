#pragma once

// The app's one UTF-8 decoder. It is strict: overlong forms, surrogates,
// values past U+10FFFF, stray continuation bytes and cut sequences are not
// UTF-8. An invalid sequence spans its longest start that could still begin
// a valid one (at least one byte), so a reader that skips or replaces it
// resumes where a valid character may begin.

#include <cstddef>
#include <string_view>

namespace ostrevane {

struct Utf8Char {
    char32_t code_point = 0;  // U+FFFD for an invalid sequence
    std::size_t length = 0;   // bytes taken, at least 1 for a text that is not empty
    bool valid = false;
};

// The character at the start of the text; length 0 for an empty text.
Utf8Char decode_utf8(std::string_view text);

// The bytes at the end of the text that begin a sequence more bytes could
// still make whole (0 to 3); readers of pieces hold such a tail back.
std::size_t cut_utf8_tail(std::string_view text);

}  // namespace ostrevane
