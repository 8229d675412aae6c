#pragma once

// The Korean converter. A text is cut into blank-separated tokens (brackets
// count as blanks); a token that is a number is read in Sino-Korean number
// words, a count followed by Hangul is read in pieces joined to that Hangul,
// and any other token keeps only its Hangul syllables, which are looked up in
// the lexicon or written by the pronunciation rules (liaison, liquids,
// tensing, aspiration, nasal assimilation, coda neutralisation). Every word
// gets a primary stress mark; words are joined by single spaces.
//
// Built once and read-only afterwards: one converter may serve several
// threads. text_to_ipa throws nothing of its own. With `log_conversions` each
// word is reported on standard error as one diagnostic line.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/lexicon-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

struct KoreanLanguage {
    using Flags = KoreanG2pOptions;
    static const LexiconLanguage& language();
};

class KoreanRuleG2p final : public LexiconRuleG2p<KoreanRuleG2p, KoreanLanguage> {
public:
    // From the lexicon's text or file; a file throws std::runtime_error
    // "Korean G2P: lexicon not found at <path>" or "Korean G2P: cannot open
    // <path>"; the file alone means no separator, numbers read and logging on.
    // Keys in NFC, the first line of a key wins, values through
    // ko_normalize_ipa with plain stops voiced.
    using LexiconRuleG2p::LexiconRuleG2p;

    // root / "ko" / "dict.tsv".
    static std::filesystem::path default_lexicon_path(const std::filesystem::path& root);

    // `words` is not filled.
    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) override;

    // One piece of a number reading (or any word): the lexicon, its Hangul in
    // the lexicon, else the rules; without stress placement.
    std::string word_to_ipa(std::string_view piece) const;
    // "" for "", else the rules' IPA of the word with the separator.
    std::string rules_to_ipa(std::string_view word) const;

    // Sino-Korean words of n: "영" for 0, digit by digit from 10^16.
    static std::string number_to_words(uint64_t n);

    const KoreanG2pOptions& options() const { return flags_; }

private:
    void add_word(std::vector<std::string>& out, std::string ipa, const char* tag, const std::string& logged) const;

};

// ---- Words and logging ----

// The NFC text with only the Hangul syllables U+AC00-U+D7A3 kept.
std::string ko_hangul_only(std::string_view text);
// A primary stress mark before the first vowel of a string without marks
// (at the front when it has none); strings that already carry their marks
// pass unchanged.
std::string ko_place_primary_stress(std::string ipa);
// Writes the diagnostic line "ko g2p [<tag>] <in> -> <out>" (one write).
void ko_log_conversion(std::string_view tag, std::string_view in, std::string_view out);

// ---- Numbers ----

// The reading of 1-9999; "" for any other value.
std::string ko_under_10000(int n);
// Each ASCII digit as its digit word; other bytes skipped.
std::string ko_read_digits(std::string_view text);
// Drops each "," that follows a digit and is followed by a run of digits
// whose length is a multiple of three.
std::string ko_drop_grouping_commas(std::string_view text);
// Trimmed, without "_" and blank bytes, grouping commas dropped.
std::string ko_clean_number_token(std::string_view token);
// The reading of a token that is a number (sign, digits, decimal part), as
// ["마이너스", reading] or [reading]; empty when it is none.
std::optional<std::vector<std::string>> ko_expand_number_token(std::string_view token);
// The pieces of a count before a counter word: ten-thousands, thousands,
// hundreds, the last two digits; one piece from 10^8. Never empty.
std::vector<std::string> ko_mixed_number_words(uint64_t n);

// ---- Pronunciation rules ----

struct HangulSyllable {
    int32_t initial = 0;  // 0-18
    int32_t medial = 0;   // 0-20
    int32_t final = 0;    // 0-27, 0 for none
};

// The precomposed syllables of the trimmed NFC word; other code points skipped.
std::vector<HangulSyllable> ko_decompose_syllables(std::string_view word);
// For a final before the initial ㅇ: the final that stays and the initial
// that moves on; none for no final and for ㅇ.
std::optional<std::pair<int, int>> ko_liaison_split(int final);
// Decomposition, liaison, the liquid rules, then ko_syllables_to_ipa.
std::string ko_word_rules_to_ipa(std::string_view word, std::string_view separator);
std::string ko_syllables_to_ipa(const std::vector<HangulSyllable>& syllables, std::string_view separator);
std::string ko_initial_to_ipa(int initial, bool tensed, bool aspirated);
std::string ko_final_to_ipa(int final);
// Trims, strips combining marks (tense and unreleased stops become plain
// letters), rewrites into the converter's notation and, when asked, voices
// the plain stops k, p, t.
std::string ko_normalize_ipa(std::string ipa, bool voice_plain_stops);
// NFD, every Mn code point dropped, NFC.
std::string ko_strip_marks(const std::string& text);
void ko_replace_all(std::string& text, const std::string& from, const std::string& to);
std::string ko_nfc(std::string_view text);

}  // namespace ostrevane_tts
