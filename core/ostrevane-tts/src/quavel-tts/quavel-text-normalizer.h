#pragma once

// Rewrites an utterance as plain English for the Quavel model: typographic
// quotes, dashes and accents to ASCII, symbols and degrees to words, brackets
// and most colons to commas, emoji and control characters dropped, digit
// groups read one digit at a time, numbers of a thousand and more grouped with
// scale words, ranges with "to", "@" and "+" inside words spoken. Pure
// functions over constant tables; safe on any thread.

#include <string>
#include <string_view>

namespace ostrevane_tts {

std::string normalize_for_quavel(std::string_view text);

// Pass 1 (characters) and pass 2 (tokens), on code points.
std::u32string clean_characters(std::u32string_view text);
std::u32string rewrite_tokens(std::u32string_view text);

// ASCII letters and digits, Latin letters of U+00C0-U+024F but the two
// operators, Greek and Cyrillic, Devanagari, kana and CJK ideographs, Hangul.
bool is_word_character(char32_t c);
bool is_space_character(char32_t c);
bool is_trailing_punctuation(char32_t c);

// Each code point through append_utf8.
std::string utf32_to_utf8(std::u32string_view text);

}  // namespace ostrevane_tts
