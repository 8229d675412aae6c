#pragma once

// The German converter. A text has its free-standing numbers and ranges
// spelled out ("3-5" reads "drei bis fünf"), is split into words, blanks and
// verbatim runs, and each word is read from the lexicon (keyed by its
// lower-cased letters a-z, ä, ö, ü, ß, with the ß/ss spellings tried as
// variants) or, failing that, by the letter rules: syllable chunks cut after
// each vowel nucleus, one chunk stressed, each chunk turned into IPA. Every
// pronunciation leaves through the stress finishing and normalize_german_ipa.
//
// Built once and read-only afterwards: one converter may serve several
// threads. text_to_ipa throws nothing of its own.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/lexicon-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

struct GermanLanguage {
    using Flags = RuleG2pFlags;
    static const LexiconLanguage& language();
};

class GermanRuleG2p final : public FrameRuleG2p<GermanRuleG2p, GermanLanguage> {
public:
    // From the lexicon's text or file; a file that cannot be opened throws
    // std::runtime_error "German lexicon: cannot open <path>", and the file
    // alone sets every flag.
    using FrameRuleG2p::FrameRuleG2p;

    // ---- Text and words ----

    // Free-standing ranges and numbers spelled out; digits glued to a letter
    // of any script stay.
    static std::string expand_digits(std::string text);
    // The number words of a digit string: "" for "", unchanged for non-digits
    // and for seven or more digits, digit by digit after a leading zero.
    static std::string number_to_words(std::string_view digits);
    // The lexicon key: A-Z, Ä, Ö, Ü lowered; only a-z, ä, ö, ü, ß kept.
    static std::string normalize_word(std::string_view word);

    std::string words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const;
    std::string word_to_ipa(const std::string& word) const;
    std::string convert_word(const std::string& word) const;
    std::string finish_pronunciation(std::string ipa) const;

    // ---- Letter rules ----

    // The IPA of a word by the rules, before finishing; "" without letters.
    static std::string letters_to_ipa(const std::string& word, bool with_stress);
    static std::vector<std::u32string> split_syllables(const std::u32string& letters);
    static std::vector<std::pair<size_t, size_t>> vowel_nuclei(const std::u32string& piece);
    static size_t stressed_syllable_index(const std::vector<std::u32string>& chunks, const std::u32string& letters);
    static size_t unstressed_prefix_length(const std::u32string& bare);
    static std::string mark_primary_stress(std::string ipa);
    static std::u32string strip_hyphens(const std::u32string& letters);
    static std::string syllable_to_ipa(const std::u32string& chunk, const std::u32string& bare,
                                       const std::u32string& letters, size_t offset);
    static const char* ch_sound(const std::u32string& bare, size_t index);
    static bool starts_segment(const std::u32string& letters, size_t index);
    static std::string devoice_final(std::string ipa);
    static bool is_vowel_letter(char32_t c);

    // ---- Number words (each throws std::out_of_range naming itself) ----

    static void append_german_below_1_000_000(int n, std::vector<std::string>& tokens);  // n <= 999999
    static void append_german_tokens_thousands(int thousands, std::vector<std::string>& tokens);  // 1-999
    static void append_german_tokens_1_999(int n, std::vector<std::string>& tokens);   // 1-999
    static std::string german_hundred_head(int hundreds);                              // 1-9
    static std::string german_under_100_word(int n);                                   // 0-99
};

}  // namespace ostrevane_tts
