#pragma once

// The Russian converter. Free-standing numbers and ranges are spelled out as
// Russian number words ("3-5" reads "три - пять"); only words that hold a
// Cyrillic code point are converted, everything else passes through. A word
// is read from the lexicon (keyed by the word lower-cased, with accented
// Cyrillic letters folded to their base letter and combining marks dropped;
// й and ё stay), as a hyphen compound of lexicon pieces, or by the letter
// rules (palatalisation, iotation, reduction around one stressed syllable).
// Every pronunciation then passes one finishing step: the stress switches,
// "⁽ʲ⁾" as "ʲ", and normalize_russian_ipa.
//
// Lower-casing and the word test use the Unicode data, never the process
// locale: a text converts the same on every host.
//
// Built once and read-only afterwards: one converter may serve several
// threads. text_to_ipa throws nothing of its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/lexicon-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

struct RussianLanguage {
    using Flags = RuleG2pFlags;
    static const LexiconLanguage& language();
};

class RussianRuleG2p final : public FrameRuleG2p<RussianRuleG2p, RussianLanguage> {
public:
    // From the lexicon's text or file; a file that cannot be opened throws
    // std::runtime_error "Russian G2P: cannot read lexicon <path>", and the
    // file alone sets every flag. Loading empties the map first.
    using FrameRuleG2p::FrameRuleG2p;

    // Trimmed, lower-cased, accented Cyrillic letters as their base letter,
    // combining marks dropped; only '-', а-я and ё kept (may be empty).
    static std::string lexicon_key(std::string_view word);

    // ---- Text and words ----

    // Free-standing numbers and ranges (" - ") spelled out, each only where
    // it is not glued to a word code point of any script.
    static std::string expand_digits(std::string_view text);
    std::string words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const;
    std::string word_to_ipa(const std::string& word) const;
    // Lexicon, hyphen pieces of the lexicon, or the letter rules; finished.
    std::string word_pronunciation(const std::string& word) const;
    std::string finish_ipa(std::string ipa) const;

    // ---- Number words ----

    // The words of 0-999999 joined by spaces; digit by digit after a leading
    // zero; anything else unchanged.
    static std::string number_to_words(std::string_view digits);
    // Each throws std::out_of_range naming itself outside its range.
    static void ru_append_cardinal_1_to_999(int n, bool feminine, std::vector<std::string>& words);
    static void ru_append_under_100(int n, bool feminine, std::vector<std::string>& words);
    static std::string ru_ones_digit(int d, bool feminine);
    static std::string ru_thousands_word(int count);
    static void ru_append_below_1_000_000(int n, std::vector<std::string>& words);

    // ---- Letter rules ----

    // The IPA by the letter rules, "" for a word without a Russian letter.
    static std::string rules_to_ipa(const std::string& word, bool with_stress);
    // Trimmed and lower-cased; only '-', Russian letters and combining marks.
    static std::string stress_marked_letters(const std::string& word);
    static std::string strip_marks(const std::string& text);
    static std::string part_to_ipa(const std::string& letters, const std::string& marked, bool with_stress);
    static std::vector<std::u32string> syllabify(const std::string& letters);
    static std::vector<size_t> syllable_of_each_letter(const std::string& letters);
    // The syllable of ё, else of the first vowel with U+0301, else 0.
    static size_t stressed_syllable(const std::vector<std::u32string>& syllables, const std::string& marked);
    static size_t syllable_of_vowel(const std::vector<std::u32string>& syllables, size_t n);
    static std::string letters_to_ipa(const std::string& letters, size_t stressed);
    static std::string consonant_ipa(char32_t letter, bool palatalized);
    static std::string vowel_ipa(char32_t letter, bool stressed, bool soft);
    static std::string mark_stress(std::string ipa, size_t stressed);
    static bool is_vowel_letter(char32_t c);
    static bool is_palatalizable(char32_t c);
};

}  // namespace ostrevane_tts
