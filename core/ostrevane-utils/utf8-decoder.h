#pragma once

// The library's one UTF-8 decoder. A sequence is well formed as the Unicode
// standard defines it: the shortest form of a scalar value (no overlong form),
// no surrogate (U+D800-U+DFFF), nothing above U+10FFFF, and every
// continuation byte present. Anything else is ill formed and is read as one
// replacement character (U+FFFD) per maximal subpart: the longest start of a
// well-formed sequence there, or a single byte when none starts there. So
// "\xC0\x80" is two ill-formed sequences and "\xE2\x82" one.
//
// Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

struct Utf8Sequence {
    uint32_t code_point = 0;  // kReplacementCharacter when ill formed
    size_t length = 0;        // bytes taken, 1-4 (0 only at or past the end)
    bool well_formed = false;
};

// The sequence starting at the byte offset (length 0 at or past the end).
Utf8Sequence decode_utf8_sequence(std::string_view text, size_t offset);

// Whether every sequence of the text is well formed.
bool is_well_formed_utf8(std::string_view text);

// The text with every ill-formed sequence written as U+FFFD ("\xEF\xBF\xBD");
// a well-formed text comes back unchanged.
std::string to_well_formed_utf8(std::string_view text);

// Appends the code point's UTF-8 bytes; a surrogate or a value above U+10FFFF
// appends U+FFFD instead, so what is written is always well formed.
void append_utf8_code_point(std::string& text, uint32_t code_point);
