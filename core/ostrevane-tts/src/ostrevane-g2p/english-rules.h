#pragma once

// The rule pieces of the English converter: the word normalizer, the reader
// of numbers written with digits, and the letter-to-sound rules for words no
// lexicon or model gives. Pure functions over UTF-8 byte strings and constant
// tables; the output is IPA with "ˈ" and "ˌ" stress marks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrevane_tts {

// A-Z lowered, then single-byte code points other than ASCII letters and
// digits trimmed from both ends (inner ones and multi-byte ones stay).
std::string normalize_word(std::string_view token);
// The same, also telling how many bytes were trimmed from the front.
std::string normalize_word(std::string_view token, size_t& front_trimmed);
// The same into a buffer the caller reuses.
void normalize_word_into(std::string_view token, std::string& out, size_t& front_trimmed);

// The reading of a word written with digits (ASCII white space around it
// ignored; "," "_" and " " inside skipped; at most one "."), or nothing.
std::optional<std::string> english_number_to_ipa(std::string_view word);
std::optional<std::string> number_to_ipa(std::string_view text);
// Words for 0 to 10^15 - 1; nothing for other values.
std::optional<std::string> cardinal_to_ipa(int64_t value);
std::string below_1000_to_ipa(int value);  // 1..999
std::string below_100_to_ipa(int value);   // 0..99
// Each ASCII digit's name, "ˌ" between them; other bytes passed over.
std::string digits_to_ipa(std::string_view digits);

// add_primary_stress(letters_to_ipa(word)); may be empty.
std::string rule_pronunciation(std::string_view word);
// The letters a-z of the normalized word read by the grapheme rules (or as a
// function word), without stress; may be empty.
std::string letters_to_ipa(std::string_view word);
// One "ˈ" before the first occurrence of the first stress nucleus (in table
// order) the text holds, else in front; unchanged when empty or already
// starting with a stress mark.
std::string add_primary_stress(std::string_view ipa);

// The tables.
extern const std::string_view english_number_words[20];
extern const std::string_view english_tens_words[10];  // index = tens digit; 0 and 1 empty
extern const std::string_view english_digit_names[10];
const std::map<std::string, std::string, std::less<>>& english_function_words();
extern const std::pair<std::string_view, std::string_view> english_grapheme_rules[60];
extern const std::string_view primary_stress_nuclei[36];

}  // namespace ostrevane_tts
