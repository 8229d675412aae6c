#pragma once

// Stress marks in converter output: removing them, and moving each mark over
// the consonants after it so that it stands right before the vowel (or
// syllabic consonant) of its syllable, the form the vocoders expect.
// Stateless; the tables are constants.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrevane_tts {

inline constexpr std::string_view kPrimaryStress = "\xCB\x88";    // ˈ U+02C8
inline constexpr std::string_view kSecondaryStress = "\xCB\x8C";  // ˌ U+02CC

// Removes every occurrence, searching again from the start after each removal
// (so "ab" erased from "aabb" leaves nothing). An empty piece changes nothing.
void erase_all(std::string& text, std::string_view piece);

// Whether the text starts with one of the 37 vowel nuclei.
bool is_vowel_nucleus(std::string_view text);

// The end of the phone at the position: the position itself at the end, at a
// stress mark or at a nucleus; past one of the six affricate clusters; else
// past one code point as decode_utf8_at reads it.
size_t next_phone_end(std::string_view text, size_t position);

// Each mark moved right over the phones after it up to the next nucleus. A
// mark stops at the next mark, and at the end of its word: it never moves over
// white space into the next word.
std::string place_stress_before_vowel(std::string text);

}  // namespace ostrevane_tts
