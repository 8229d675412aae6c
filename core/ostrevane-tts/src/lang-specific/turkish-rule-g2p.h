#pragma once

// The Turkish converter. No lexicon: free-standing numbers and ranges are
// spelled out as Turkish number words, the text is split into words (letters
// and decimal digits; an apostrophe ends a word, so a suffix after it is a
// word of its own), and each word is normalised (NFC), lower-cased with the
// dotted and dotless i, and read letter by letter: k and g take their palatal
// forms from the nearest vowel, ğ is a glide between vowels and lengthens a
// vowel before a consonant, and the stress mark goes before the last vowel.
//
// Built once and read-only afterwards: one converter may serve several
// threads. text_to_ipa throws nothing of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

class TurkishRuleG2p final : public RuleBasedG2p {
public:
    TurkishRuleG2p(bool with_stress, bool expand_cardinal_digits);
    TurkishRuleG2p();

    // "tr", "tr-TR", "turkish", as written.
    static std::vector<std::string> dialect_ids();
    // True for ids whose normal form is "tr", "tr-tr" or "turkish".
    static bool matches_dialect(std::string_view dialect);

    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) override;

    const std::string& dialect() const { return dialect_; }

    // Free-standing numbers and ranges (" - ") spelled out.
    static std::string expand_digits(std::string_view text);
    static bool is_word_char(uint32_t code_point);
    std::string words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const;
    std::string word_to_ipa(const std::string& word) const;

    // The phone of k or g at `position` of the lower-case letters.
    static std::string kg_ipa(char32_t letter, const std::u32string& letters, size_t position);
    // Every letter but g, k and ğ; "" for others.
    static std::string letter_ipa(char32_t letter);
    // İ as i, I as ı, every other code point by the simple lower-case mapping.
    static std::u32string turkish_lower(const std::u32string& code_points);
    // One "ˈ" before the last vowel (others removed); unchanged without one.
    static std::string place_stress(const std::string& ipa);
    static bool is_turkish_letter(char32_t c);
    static bool is_vowel_letter(char32_t c);

    // ---- Number words ----

    // The words of 0-999999 joined by spaces; digit by digit after a leading
    // zero; anything else unchanged.
    static std::string number_to_words(std::string_view digits);
    // Out-of-range values append nothing.
    static void tr_append_below_1000(int n, std::vector<std::string>& words);
    static void tr_append_under_100(int n, std::vector<std::string>& words);
    static void tr_append_below_1_000_000(int n, std::vector<std::string>& words);
    static std::string join_words(const std::vector<std::string>& words);

private:
    std::string dialect_;
    bool with_stress_;
    bool expand_cardinal_digits_;
};

}  // namespace ostrevane_tts
