#pragma once

// The French pronunciations that need no lexicon: the fixed IPA of the
// compound number words from seventeen to ninety-nine, and the ordered
// letter-to-sound rules for a word no table knows (letters, phones, silent
// final consonants, one stress mark). Stateless; the tables are built once on
// first use and only read afterwards, so every function is safe from any
// thread. Nothing here fails: a word without a pronunciation gives "".

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ostrevane_tts {

// The 83 number words "dix-sept" ... "quatre-vingts" (lower-case, hyphenated,
// ASCII keys; exact lookup) with their stress-marked IPA.
const std::unordered_map<std::string, std::string>& french_number_word_ipa();

// The IPA of a word by the letter rules; hyphen pieces are converted one by
// one and joined with "-" (one silent piece silences the whole word). With
// `with_stress` each piece carries one "ˈ".
std::string french_oov_word_to_ipa(const std::string& word, bool with_stress);

// ---- The steps ----

// The word's letters, lower-cased, restricted to a-z, à â ä æ ç è é ê ë î ï
// ô ù û ü ÿ and œ; every other code point dropped.
std::u32string french_oov_letters(std::string_view word);
// The phones of the letters, rule after rule.
std::string french_oov_letters_to_phones(const std::u32string& letters);
// Final t/d, then p/b, then (after a stem ending in s, x or z) s/z removed
// while a vowel phone stands before them.
std::string french_oov_drop_final_consonants(std::string phones, const std::u32string& letters);
// One "ˈ": before the last nasal vowel, else before the last vowel phone,
// else in front; unchanged when empty or already marked.
std::string french_oov_mark_stress(std::string phones);

// ---- Letters and phones ----

uint32_t french_oov_lower(uint32_t code_point);
bool is_french_letter(uint32_t code_point);
bool is_french_vowel_letter(uint32_t code_point);
// Whether every byte of the ASCII pattern equals the letter at the same
// offset from `position`, the whole pattern lying inside the word.
bool french_oov_matches_at(const std::u32string& letters, size_t position, std::string_view pattern);
// Whether the code point starting at the byte index is a vowel phone of the
// final-consonant pass (j, w, ɥ and ʁ included; U+0303 only with a code point
// after it); false outside the string.
bool is_french_vowel_phone_at(std::string_view phones, long index);
// Consonant letter -> phone, for the 16 letters with one plain sound.
const std::unordered_map<char32_t, std::string>& french_oov_consonant_phones();

}  // namespace ostrevane_tts
