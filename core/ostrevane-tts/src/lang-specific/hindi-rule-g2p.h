#pragma once

// The Hindi converter. Digits are read out first (ASCII runs and ranges on
// ASCII word boundaries, then runs of Devanagari digits) as number words up
// to 999999; the text is cut at ASCII white space and each word holding
// Devanagari is looked up in the lexicon (keys in NFC) or spelt by the letter
// rules: orthographic syllables, inherent vowels dropped at the word end and
// before palatals, the anusvara as a nasal of the next consonant's place, the
// syllables joined by "." with "ˈ" before the heaviest. Words without
// Devanagari yield nothing.
//
// Built once and read-only afterwards: one converter may serve several
// threads. text_to_ipa throws nothing of its own.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/lexicon-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

struct HindiG2pFlags {
    bool with_stress = true;             // "ˈ" before the stressed syllable of rule-spelt words
    bool expand_cardinal_digits = true;  // digits read out as number words
};

// One orthographic syllable.
struct HindiAkshara {
    std::vector<std::string> consonants;  // IPA of the cluster, in writing order
    std::optional<std::string> vowel;     // none after a closing virama; "" once dropped
    bool inherent_schwa = false;
    bool nasalized = false;  // chandrabindu
    bool anusvara = false;
    bool visarga = false;
};

struct HindiLanguage {
    using Flags = HindiG2pFlags;
    static const LexiconLanguage& language();
};

class HindiRuleG2p final : public LexiconRuleG2p<HindiRuleG2p, HindiLanguage> {
public:
    // From the lexicon's text or file; a file throws std::runtime_error
    // "Hindi G2P: lexicon not found at <path>" or "Hindi G2P: cannot open
    // <path>"; the file alone sets both flags. Keys in NFC; the first line of
    // a key wins; empty values kept.
    using LexiconRuleG2p::LexiconRuleG2p;

    // The current folder / "hi" / "dict.tsv", and root / "hi" / "dict.tsv".
    static std::filesystem::path default_lexicon_path();
    static std::filesystem::path lexicon_path_under(std::filesystem::path root);

    // `words` is not filled.
    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) override;
    std::string words_to_ipa(std::string_view text) const;
    // The lexicon's pronunciation, else the letter rules; "" when the word
    // cannot be spelt.
    std::string word_to_ipa(std::string_view word) const;
    // Without punctuation (categories P*) at either end.
    static std::string trim_punctuation(std::string_view word);

    // ---- Numbers ----

    // The words of a digit string: unchanged when empty, not all digits or
    // above 999999; digit by digit after a leading zero.
    static std::string number_to_words(std::string_view digits);
    static std::vector<std::string> tokens_0_999999(unsigned n);
    static std::vector<std::string> tokens_0_999(int n);
    static std::vector<std::string> tokens_under_100(int n);
    static std::string join_words(const std::vector<std::string>& words);
    // ASCII ranges ("5-10" as "पाँच - दस"), then ASCII runs, on ASCII word
    // boundaries.
    static std::string expand_digits(std::string text);
    // Each run of Devanagari digits replaced by its words.
    static std::string devanagari_digits_to_words(std::string text);

    // ---- Letter rules ----

    // Nothing for a word holding a Devanagari digit or no syllable.
    static std::optional<std::vector<HindiAkshara>> parse_aksharas(std::string_view word);
    static void apply_schwa_deletion(std::vector<HindiAkshara>& syllables);
    static std::string render_akshara(const std::vector<HindiAkshara>& syllables, size_t index);
    static std::string render_word(const std::vector<HindiAkshara>& syllables, bool with_stress);
    static std::string homorganic_nasal(std::string_view consonant);
    static int syllable_weight(const HindiAkshara& syllable);
    static std::string join_with_stress(const std::vector<std::string>& pieces, const std::vector<int>& weights);
    static bool is_consonant(char32_t c);

};

// nfc_normalize of the text; a text of ASCII and Devanagari that is already
// in NFC is only copied.
std::string hi_nfc(std::string_view text);

// A converter from the lexicon file (the default path when empty), then its
// text_to_ipa.
std::string hindi_text_to_ipa(const std::string& text, bool with_stress, std::vector<G2pWordTrace>* words,
                              bool expand_cardinal_digits, const std::filesystem::path& lexicon_path);

}  // namespace ostrevane_tts
