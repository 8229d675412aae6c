#pragma once

// The Ukrainian converter. No lexicon: free-standing numbers and ranges are
// spelled out as Ukrainian number words, the text is split into words
// (letters, decimal digits and apostrophes), and every word goes through the
// letter rules: consonants soften before iotated vowels and the soft sign,
// an apostrophe keeps the consonant before it hard and gives the vowel after
// it its "j", в is "ʋ" before a vowel and "w" elsewhere, and stress, when
// asked for, goes on the last-but-one vowel nucleus.
//
// Built once and read-only afterwards: one converter may serve several
// threads. text_to_ipa throws nothing of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

struct UkrainianG2pFlags {
    bool with_stress = true;
    bool expand_cardinal_digits = true;
};

class UkrainianRuleG2p final : public RuleBasedG2p {
public:
    explicit UkrainianRuleG2p(UkrainianG2pFlags flags);
    UkrainianRuleG2p();

    // "uk", "uk-UA", "ukrainian" in normal form.
    static std::vector<std::string> dialect_ids();
    // True for ids whose normal form is "uk", "uk-ua" or "ukrainian".
    static bool matches_dialect(std::string_view dialect);

    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) override;

    const std::string& dialect() const { return dialect_; }

    // Free-standing numbers and ranges (" - ") spelled out.
    static std::string expand_digits(std::string_view text);
    static bool is_word_char(uint32_t code_point);
    std::string words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const;
    std::string word_to_ipa(const std::string& word) const;

    // ---- Letter rules ----

    // The IPA of each hyphen piece, joined with "-".
    static std::string rules_to_ipa(const std::string& word, bool with_stress);
    static std::string letters_to_ipa(const std::u32string& letters, bool with_stress);
    // One "ˈ" before the last-but-one nucleus (or the only one); unchanged
    // without a nucleus.
    static std::string mark_stress(const std::string& ipa);
    static std::u32string lower_code_points(const std::string& text);
    // NFD, combining marks (Mn) dropped but U+0308 and the breve of й, NFC.
    static std::string strip_marks(const std::string& text);
    // Letters (Lu, Ll, Lt) and the apostrophes, these as U+0027.
    static std::u32string keep_letters(const std::string& text);
    static std::string vowel_ipa(char32_t letter, bool j_context, const std::vector<std::string>& phones);
    static void palatalize_last(std::vector<std::string>& phones);
    static bool last_consonant_is_soft(const std::vector<std::string>& phones);
    static bool is_vowel_letter(char32_t c);
    static bool is_iotated_vowel(char32_t c);
    static bool is_palatalizable(char32_t c);
    static bool is_hushing(char32_t c);

    // ---- Number words ----

    // The words of 0-999999 joined by spaces; digit by digit after a leading
    // zero; anything else unchanged.
    static std::string number_to_words(std::string_view digits);
    // Out-of-range values append nothing.
    static void append_below_1000(int n, std::vector<std::string>& words);
    static void append_thousands(int t, std::vector<std::string>& words);
    static void append_below_100_feminine(int n, std::vector<std::string>& words);
    static std::string thousands_word(int t);
    static std::string join_words(const std::vector<std::string>& words);

private:
    std::string dialect_;
    UkrainianG2pFlags flags_;
};

}  // namespace ostrevane_tts
