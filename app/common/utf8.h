#pragma once

// The app's one UTF-8 decoder. It is strict: overlong forms, surrogates,
// values past U+10FFFF, stray continuation bytes and cut sequences are not
// UTF-8. An invalid sequence spans its longest start that could still begin
// a valid one (at least one byte), so a reader that skips or replaces it
// resumes where a valid character may begin.

#include <cstddef>
#include <string>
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

// Text that arrives in pieces (a model's tokens are bytes, not characters)
// handed on as whole, valid UTF-8: the start of a character cut between
// pieces waits for the rest, and each sequence that can never become a
// character is written as U+FFFD.
class Utf8Pieces {
public:
    // What the piece completes; empty while it only adds to a held start.
    std::string take(std::string_view piece);
    // The text has ended: a held start, which nothing can finish now, as
    // U+FFFD; empty when nothing is held. Leaves nothing held.
    std::string finish();

private:
    std::string held_;
};

}  // namespace ostrevane
