#pragma once

// The Spanish converter, in seventeen regional dialects. No lexicon: apart
// from six fixed words (México, Oaxaca, Texas ...) every word is cut into
// syllables, the stressed syllable is found by the written accent or the
// word's last letter, and each syllable is read letter by letter with the
// sounds of the dialect (seseo or distinción, yeísmo, the sound of j, a
// word-final s). Free-standing numbers and ranges are spelled out as Spanish
// number words first.
//
// Words, white space and the key folding follow the Unicode 13.0 tables
// generated into the library (word characters, full lower-case mapping,
// diacritic folding); nothing depends on the process locale.
//
// Built once and read-only afterwards: one converter may serve several
// threads. text_to_ipa throws nothing of its own.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

// The sound choices of one Spanish dialect.
struct SpanishDialect {
    std::string id;               // canonical, such as "es-MX"
    std::string cz_sound;         // c before e or i, and z: "s" or "θ"
    bool yeismo = true;           // ll sounds like consonant y
    std::string y_sound;          // consonant y, and ll with yeismo
    std::string ll_sound;         // ll without yeismo
    std::string x_sound;          // x: "ks"
    std::string s_sound;          // x at the start of a word before a vowel: "s"
    std::string j_sound;          // j, and g before e or i
    std::string trill_sound;      // rr and strong r: "r"
    std::string tap_sound;        // weak r: "ɾ"
    bool assimilate_nasals = false;
    bool narrow_obstruents = false;  // b d ɡ between vowels become β ð ɣ
    int final_s_mode = 0;            // word-final s: 0 kept, 1 becomes "h", else dropped

    bool operator==(const SpanishDialect&) const = default;
};

// A record with x "ks", initial x "s", trill "r", tap "ɾ" and no nasal pass.
SpanishDialect make_spanish_dialect(std::string id, std::string cz_sound, bool yeismo, std::string y_sound,
                                    std::string ll_sound, std::string j_sound, int final_s_mode,
                                    bool narrow_obstruents);

class SpanishRuleG2p final : public RuleBasedG2p {
public:
    SpanishRuleG2p(SpanishDialect dialect, bool with_stress, bool expand_cardinal_digits);

    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) override;

    const SpanishDialect& dialect() const { return dialect_; }

    // ---- Dialects ----

    // The seventeen ids, "es-419" ... "es-VE", as written.
    static const std::vector<std::string>& dialect_id_table();
    static std::vector<std::string> dialect_ids();
    // The record of a canonical id (ASCII blanks trimmed, compared exactly).
    // Throws std::invalid_argument "empty dialect id" or "unknown dialect id
    // \"<id>\"".
    static SpanishDialect resolve_dialect(std::string_view id, bool narrow_obstruents);

    // ---- Unicode 13.0 ----

    // The 29 white-space code points.
    static bool is_space_char(uint32_t code_point);
    // '_' and the categories Lu Ll Lt Lm Lo Nd Nl No.
    static bool is_word_char(uint32_t code_point);
    // The full default lower-case mapping (U+0130 gives i and U+0307, no
    // final sigma); other code points unchanged.
    static void append_lower(std::u32string& out, uint32_t code_point);
    static std::string unicode_lower(std::string_view text);
    // Each code point's full canonical decomposition without its
    // nonspacing marks (á gives a, a lone U+0301 vanishes).
    static void append_stripped(std::u32string& out, uint32_t code_point);
    static std::string strip_diacritics(std::string_view text);
    // unicode_lower, then strip_diacritics.
    static std::string fold_key(std::string_view text);

    // ---- Text and words ----

    // Free-standing numbers and ranges (" - ") spelled out, only where no
    // word code point touches the digits.
    static std::string expand_digits(std::string_view text);
    std::string words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const;
    std::string word_to_ipa(const std::string& word) const;
    // The pronunciation of a folded key among the six fixed words, or null.
    static const char* lookup_x_word(std::string_view key);
    static std::string finish_fixed_ipa(std::string ipa, const SpanishDialect& dialect, bool with_stress);

    // ---- Letter rules ----

    // The Spanish letters of a word (A-Z, a-z and the accented ones) in
    // lower case; everything else dropped.
    static std::u32string rule_letters(std::string_view word);
    static uint32_t lower_code_point(uint32_t code_point);
    // The IPA of one syllable; `offset` is its first letter's index in the
    // word.
    static std::string syllable_to_ipa(const std::u32string& syllable, const SpanishDialect& dialect,
                                       size_t offset);
    // One "ˈ" before the first a e i o u (at the front when none).
    static std::string mark_stressed_syllable(const std::string& ipa);
    // b d ɡ between two of a e i o u become β ð ɣ.
    static std::string lenite_obstruents(const std::string& ipa);
    static std::string apply_final_s(const std::string& ipa, int mode);

    // ---- Syllables and stress ----

    struct Nucleus {
        size_t begin = 0;
        size_t end = 0;
        bool operator==(const Nucleus&) const = default;
    };
    struct ClusterSplit {
        std::u32string coda;
        std::u32string onset;
    };

    // a-z and á é í ñ ó ú ü only.
    static std::u32string syllable_letters(const std::u32string& letters);
    static bool is_vowel_letter(uint32_t c);
    static uint32_t base_vowel(uint32_t c);
    static bool is_hiatus(uint32_t a, uint32_t b);
    static std::vector<Nucleus> find_nuclei(const std::u32string& letters);
    static ClusterSplit split_cluster(const std::u32string& consonants);
    static std::vector<std::string> syllabify(std::string_view letters);
    static std::vector<std::u32string> syllabify_code_points(const std::u32string& letters);
    static size_t stressed_syllable(const std::u32string& letters);

    // ---- Number words ----

    // The words of 0-999999 joined by spaces; digit by digit after a leading
    // zero; anything else unchanged.
    static std::string number_to_words(std::string_view digits);
    // Throw std::out_of_range with their names above their ranges.
    static void es_append_below_1000(int n, std::vector<std::string>& words);
    static void es_append_under_100(int n, std::vector<std::string>& words);
    static void es_append_below_1_000_000(int n, std::vector<std::string>& words);

private:
    // word_to_ipa; the six fixed words looked up only when asked (a caller
    // that looked its folded key up already need not).
    std::string word_ipa(const std::string& word, bool look_up_fixed) const;
    // A word of the text walk, whose folded key is not a fixed word's.
    std::string rules_word_ipa(const std::string& word) const;

    SpanishDialect dialect_;
    bool with_stress_;
    bool expand_cardinal_digits_;
};

std::string spanish_text_to_ipa(std::string text, const SpanishDialect& dialect, bool with_stress,
                                std::vector<G2pWordTrace>* trace, bool expand_cardinal_digits);
std::string spanish_word_to_ipa(const std::string& word, const SpanishDialect& dialect, bool with_stress,
                                bool expand_cardinal_digits);

}  // namespace ostrevane_tts
