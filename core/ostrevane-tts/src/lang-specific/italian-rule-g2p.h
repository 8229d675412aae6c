#pragma once

// The Italian converter. Free-standing numbers and ranges are spelled out as
// Italian number words ("3-5" reads "tre - cinque"); the text is split into
// words (an apostrophe may start a word only before a letter: "l’amico" and
// "po'" are one word each), blanks and verbatim runs. A word is read from the
// lexicon (keyed by its lower-cased letters a-z, the ten accented vowels,
// "'" and '-'), as a hyphen compound of lexicon pieces, from the table of
// function words, or by the letter rules: syllables around the vowel nuclei,
// one stressed syllable, an ordered table of letter rules per syllable.
// Lexicon pronunciations keep their stress marks where the file put them.
//
// The word test uses the Unicode data, never the process locale: a text
// converts the same on every host, and the host's locale is left alone.
//
// Built once and read-only afterwards: one converter may serve several
// threads. text_to_ipa throws nothing of its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/lexicon-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

struct ItalianLanguage {
    using Flags = RuleG2pFlags;
    static const LexiconLanguage& language();
};

class ItalianRuleG2p final : public FrameRuleG2p<ItalianRuleG2p, ItalianLanguage> {
public:
    // From the lexicon's text or file; a file that cannot be opened throws
    // std::runtime_error "Italian G2P: cannot read lexicon <path>", and the
    // file alone sets every flag. Loading empties the map first.
    using FrameRuleG2p::FrameRuleG2p;

    // root / "it" / "dict.tsv".
    static std::filesystem::path default_lexicon_path(const std::filesystem::path& root);

    // ---- Text and words ----

    // Every range and free-standing number spelled out (" - " between the
    // runs of a range), also where the digits touch a non-ASCII letter.
    static std::string expand_digits(std::string text);
    // The number words of a digit string: "" for "", unchanged for non-digits
    // and for seven or more digits, digit by digit after a leading zero.
    static std::string number_to_words(std::string_view digits);
    // Whether a word starts at the byte offset; its end is written only then.
    static bool scan_word(const std::string& text, size_t offset, size_t& end);
    // '-', apostrophes, digits, '_', ASCII letters, and above U+007F the
    // letters and decimal digits of the basic multilingual plane and the
    // accented Italian vowels.
    static bool is_word_char(char32_t code_point);
    // U+2019 as "'", Latin-1 capitals lowered; only a-z, "'", '-' and the ten
    // vowels à è é ì í î ò ó ù ú kept.
    static std::string normalize_word(const std::string& word);
    // The 47 function words and their IPA (some with a leading "ˈ").
    static const std::unordered_map<std::string, std::string>& function_words();

    std::string words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const;
    std::string word_to_ipa(const std::string& word) const;
    // Lexicon, hyphen pieces of the lexicon, function words, letter rules.
    std::string convert_word(const std::string& word) const;
    std::string finish_stress(std::string ipa, bool from_lexicon) const;

    // ---- Letter rules ----

    // The IPA of the word as written by the rules; "" without letters.
    static std::string rules_to_ipa(const std::string& word, bool with_stress);
    // A-Z, U+00C0-U+00D6 and U+00D8-U+00DE gain 0x20; others unchanged.
    static char32_t lower_latin1(char32_t c);
    static std::vector<std::u32string> syllabify(std::u32string letters);
    static std::vector<std::pair<size_t, size_t>> find_nuclei(const std::u32string& letters);
    // Whether two adjacent vowels belong to separate nuclei.
    static bool is_hiatus(char32_t c, char32_t d);
    // The consonants between two nuclei as the coda of one syllable and the
    // onset of the next.
    static void split_cluster(const std::string& consonants, std::string& coda, std::string& onset);
    static size_t stressed_syllable(const std::vector<std::u32string>& syllables, const std::u32string& letters);
    static std::string syllable_to_ipa(const std::u32string& syllable);
    // Old marks erased, one "ˈ" before the first vowel (or at the front).
    static std::string mark_stressed_syllable(std::string ipa);
    static bool next_non_h_is_vowel(const std::u32string& syllable, size_t index);
    static std::string to_utf8(const std::u32string& letters);
    static std::u32string to_code_points(const std::string& text);

    // ---- Number words (each throws std::out_of_range naming itself) ----

    static void below_1_000_000(int n, std::vector<std::string>& tokens);      // 1-999999
    static void thousands_multiplier(int m, std::vector<std::string>& tokens);  // 1-999
    static void tokens_0_999(int n, std::vector<std::string>& tokens);         // 0-999
    static std::string spell_1_999_fused(int n);                               // 1-999
    static std::string hundred_head(int h);                                    // 1-9
    static std::string under_100(int n);                                       // 0-99
};

}  // namespace ostrevane_tts
