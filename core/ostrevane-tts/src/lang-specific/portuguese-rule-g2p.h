#pragma once

// The Portuguese converter, Brazilian (pt-BR) or European (pt-PT), chosen
// when it is built. Free-standing numbers and ranges are spelled out in the
// dialect's number words; the text is split into words (an apostrophe may
// start a word only before a letter: "d’água" is one word), blanks and
// verbatim runs. A word is read, in this order, as a Roman numeral, from the
// lexicon (keyed by its lower-cased letters a-z, the fourteen accented
// letters, "'" and '-'), as a hyphen compound of lexicon pieces, from the
// dialect's table of function words, or by the letter rules: syllables
// around the vowel nuclei, one stressed syllable, unstressed vowels reduced
// by dialect, and in pt-PT optionally a final "ʃ" for words in -as, -os, -es.
// Lexicon entries, Roman numerals, joined pieces and the "sc" exception words
// keep their stress marks where they stand; syllable dots are removed unless
// the caller keeps them.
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
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/lexicon-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

struct PortugueseG2pFlags {
    bool with_stress = true;
    bool vocoder_stress = true;
    bool keep_syllable_dots = false;
    bool apply_pt_pt_final_esh = true;
    bool expand_cardinal_digits = true;
};

struct PortugueseLanguage {
    using Flags = PortugueseG2pFlags;
    static const LexiconLanguage& language();
};

class PortugueseRuleG2p final : public LexiconRuleG2p<PortugueseRuleG2p, PortugueseLanguage> {
public:
    using WordTable = std::unordered_map<std::string, std::string>;

    // From the lexicon's text (an empty text gives an empty lexicon).
    PortugueseRuleG2p(std::string lexicon_text, bool european, PortugueseG2pFlags flags);
    // From the lexicon file; throws std::runtime_error "Portuguese G2P:
    // cannot read lexicon <path>" when it cannot be opened. Loading empties
    // the map first.
    PortugueseRuleG2p(const std::filesystem::path& lexicon_file, bool european, PortugueseG2pFlags flags);
    // As above with the default switches (syllable dots removed).
    PortugueseRuleG2p(const std::filesystem::path& lexicon_file, bool european);

    // The ids of both dialects, European first (dialect_ids).
    // Normal form "pt-br", "brazil", "brazilian-portuguese",
    // "brazilianportuguese" or "portuguese-brazil".
    static bool matches_brazilian_dialect(std::string_view id);
    // Normal form "pt-pt", "portugal", "european-portuguese" or
    // "europeanportuguese". Neither matcher takes "pt" or "portuguese".
    static bool matches_european_dialect(std::string_view id);
    // root / "pt_pt" / "dict.tsv" or root / "pt_br" / "dict.tsv".
    static std::filesystem::path default_lexicon_path(const std::filesystem::path& root, bool european);

    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) override;

    bool european() const { return european_; }

    // ---- Text and words ----

    // Every range and free-standing number spelled out (" - " between the
    // runs of a range), also where the digits touch a non-ASCII letter.
    static std::string expand_digits(std::string text, bool european);
    // Whether a word starts at the byte offset; its end is written only then.
    static bool scan_word(const std::string& text, size_t offset, size_t& end);
    // '-', '_', digits, apostrophes, ASCII letters, and above U+007F the
    // letters and decimal digits of the basic multilingual plane and the
    // accented Portuguese letters.
    static bool is_word_char(char32_t code_point);
    // U+2019 as "'", Latin-1 capitals lowered; only a-z, "'", '-' and
    // à á â ã ç é ê í ó ô õ ú ü ý kept.
    static std::string fold_key(std::string_view word);
    static char32_t lower_latin1(char32_t c);
    static std::string lower_word(std::string_view word);
    static bool is_all_digits(std::string_view text);

    std::string words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const;
    std::string word_to_ipa(const std::string& word) const;
    // Roman numeral, lexicon, hyphen pieces, function words, letter rules.
    std::string convert_word(const std::string& word) const;
    // keep_position: the marks stay where they stand even with vocoder_stress.
    std::string finish_stress(std::string ipa, bool keep_position) const;

    // ---- Syllables and stress ----

    // Trimmed, lowered; only '-', a-z and the fourteen accented letters.
    static std::u32string rule_letters(std::string_view word);
    static bool is_vowel(char32_t c);
    static char32_t base_vowel(char32_t c);
    // Whether two adjacent vowel letters belong to different syllables.
    static bool is_hiatus(char32_t p, char32_t q);
    static std::vector<std::pair<size_t, size_t>> find_nuclei(const std::u32string& letters);
    // The letters between two nuclei as (coda, onset).
    static std::pair<std::u32string, std::u32string> split_cluster(const std::u32string& cluster);
    static bool is_onset_pair(char32_t a, char32_t b);
    static std::vector<std::u32string> syllabify(const std::u32string& letters);
    static bool has_written_accent(const std::u32string& syllable);
    static size_t stressed_syllable(const std::vector<std::u32string>& syllables, const std::u32string& word);

    // ---- Letter rules ----

    static std::string rules_to_ipa(const std::string& word, bool european, bool with_stress);
    static std::string part_to_ipa(const std::u32string& part, bool european, bool with_stress);
    static std::string syllable_to_ipa(const std::u32string& syllable, bool european, const std::u32string& part,
                                       size_t offset, bool stressed);
    static std::string vowel_ipa(char32_t letter, bool stressed, bool european, const std::u32string& syllable);
    static std::string reduce_vowel(char32_t letter, bool stressed, bool european);
    // A vowel letter before index k (after k), not crossing a '-'.
    static bool vowel_before(const std::u32string& letters, size_t k);
    static bool vowel_after(const std::u32string& letters, size_t k);
    static std::string mark_stressed_syllable(std::string ipa);
    static std::string strip_stress_marks(std::string text);
    static std::string apply_final_esh(std::string ipa, const std::string& key);

    // ---- Word tables ----

    static const WordTable& function_words_br();
    static const WordTable& function_words_pt();
    static const std::unordered_map<int, std::string>& roman_numeral_words();
    static const WordTable& rule_exceptions();
    static const WordTable& sc_exceptions();
    static const std::unordered_set<std::string>& final_esh_exceptions();
    // The value of a key read as a Roman numeral (its form unchecked), 1-3999.
    static std::optional<int> parse_roman(std::string_view key);
    static std::optional<std::string> roman_numeral_ipa(std::string_view key, bool european);

    // ---- Number words (each throws std::out_of_range naming itself) ----

    // The words of 0-999999 joined by spaces; digit by digit after a leading
    // zero; anything else unchanged.
    static std::string number_to_words(std::string_view digits, bool european);
    static void below_1m(uint32_t n, bool european, std::vector<std::string>& tokens);    // <= 999999
    static void below_1000(uint32_t n, bool european, std::vector<std::string>& tokens);  // <= 999
    static void under_100(uint32_t n, bool european, std::vector<std::string>& tokens);   // <= 99
    static std::string teens(uint32_t n, bool european);                                  // 11-19

private:
    bool european_;
};

}  // namespace ostrevane_tts
