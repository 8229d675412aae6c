#pragma once

// The Dutch converter. Free-standing numbers and ranges are spelled out ("3-4"
// reads "drie tot vier", a minus before a free number reads "min"), the text
// is split into words, blanks and verbatim runs, and each word is read, in
// this order, as a number token, the fixed name "Speer", from the lexicon
// (keyed by the word folded to a-z and '-', accents and the IJ ligature
// folded), from the exception table, as a hyphen compound of lexicon pieces,
// as a reduced function word, or by the letter rules (syllables around the
// vowel groups, one stressed syllable). Stress marks of stored pronunciations
// stay where the data put them; those of rules and function words move
// before their vowel when vocoder stress is on.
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

struct DutchLanguage {
    using Flags = RuleG2pFlags;
    static const LexiconLanguage& language();
};

class DutchRuleG2p final : public FrameRuleG2p<DutchRuleG2p, DutchLanguage> {
public:
    // From the lexicon's text or file; a file that cannot be opened throws
    // std::runtime_error "Dutch lexicon: cannot open <path>", and the file alone
    // sets every flag.
    using FrameRuleG2p::FrameRuleG2p;

    // ---- Text and words ----

    // Free-standing numbers, ranges ("tot") and minus signs ("min") spelled
    // out; digits glued to a word character stay.
    static std::string expand_digits(std::string_view text);
    static bool is_word_char(uint32_t code_point);
    // Lower-cased, accents folded, IJ ligature as "ij"; only a-z and '-' kept.
    static std::string fold_lexicon_key(const std::string& word);

    std::string words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const;
    std::string word_to_ipa(const std::string& word) const;
    std::string convert_word(const std::string& word) const;
    static std::string fix_lexicon_ipa(std::string ipa, std::string_view key);
    std::string finish_stress(std::string ipa, bool allow_move) const;
    // Each mark moved right over the consonant phones after it, up to the
    // next vowel phone, the next mark or the end.
    static std::string move_stress_to_vowels(std::string ipa);
    static size_t next_phone_end(const std::string& ipa, size_t offset);

    // ---- Letter rules ----

    // The IPA by the letter rules, with at most one "ˈ"; "" without letters
    // of the rule alphabet.
    static std::string rules_to_ipa(const std::string& word, bool with_stress);
    static std::u32string rule_letters(const std::string& word);
    static std::vector<std::u32string> syllabify(const std::u32string& letters);
    static std::vector<std::pair<size_t, size_t>> find_vowel_groups(const std::u32string& letters);
    static size_t stressed_syllable(const std::vector<std::u32string>& syllables, const std::u32string& letters);
    static size_t prefix_length(const std::u32string& letters);
    static std::string syllable_to_ipa(const std::u32string& syllable);
    static std::string mark_stressed_syllable(std::string phones);
    static std::string devoice_final(std::string phones);
    static char32_t lower_latin1(char32_t c);

    // ---- Number words ----

    // "" for "", unchanged for non-digits and seven or more digits, digit by
    // digit after a leading zero, else the cardinal.
    static std::string number_to_words(std::string_view digits);
    static std::string cardinal_below_million(int n);  // 1-999999
    // Each throws std::out_of_range naming itself outside its range.
    static std::string from_1000_to_9999(int n);  // 1000-9999
    static std::string thousands_words(int thousands);
    static std::string below_1000_spaced(int n);  // up to 999
    static std::string below_100(int n);          // 0-99
};

}  // namespace ostrevane_tts
