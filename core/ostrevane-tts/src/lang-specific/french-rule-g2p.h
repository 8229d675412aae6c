#pragma once

// The French converter. Free-standing digit runs are spelled out as French
// number words ("21 ans" reads "vingt-et-un ans"), the text is split into
// words, blanks and verbatim runs, and each word is read, in this order, from
// the lexicon (keyed by its French lower-case letters, apostrophe and hyphen),
// as "est" or "a", from the table of compound number words, or by the letter
// rules. Every word then takes a part-of-speech tag from the word lists (one
// CSV file per tag, from a folder or from memory), neighbours are linked
// where liaison asks for it ("les amis", "un ami"), and with stress marks on
// each word carries one "ˈ" before its last vowel.
//
// Built once and read-only afterwards: one converter may serve several
// threads. text_to_ipa throws nothing of its own.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/lexicon-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

struct FrenchG2pFlags {
    bool with_stress = true;             // one "ˈ" before the last vowel of every word
    bool liaison = true;                 // link neighbouring words
    bool liaison_optional = true;        // make the optional liaisons too
    bool oov_rules = true;               // letter rules for words no table knows (else they give "")
    bool expand_cardinal_digits = true;  // digit runs spelled out as number words
};

// Part-of-speech tag ("NOUN") -> the word forms that can bear it.
using FrenchPosWords = std::unordered_map<std::string, std::unordered_set<std::string>>;

struct FrenchLanguage {
    using Flags = FrenchG2pFlags;
    static const LexiconLanguage& language();
};

class FrenchRuleG2p final : public LexiconRuleG2p<FrenchRuleG2p, FrenchLanguage> {
public:
    // From the lexicon's text and the word lists' texts by tag.
    FrenchRuleG2p(std::string lexicon_text, std::unordered_map<std::string, std::string> pos_files,
                  FrenchG2pFlags flags);
    // From the lexicon's text and the folder of the word lists (a missing
    // folder gives no lists).
    FrenchRuleG2p(std::string lexicon_text, std::filesystem::path csv_dir, FrenchG2pFlags flags);
    // From the lexicon file; throws std::runtime_error "French G2P: cannot
    // read lexicon <path>" when it cannot be opened.
    FrenchRuleG2p(const std::filesystem::path& lexicon_file, std::filesystem::path csv_dir, FrenchG2pFlags flags);
    // As above with every flag set.
    FrenchRuleG2p(const std::filesystem::path& lexicon_file, std::filesystem::path csv_dir);

    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) override;

    const std::filesystem::path& csv_dir() const { return csv_dir_; }
    const FrenchPosWords& pos_words() const { return pos_words_; }

    // ---- Text and words ----

    std::string words_to_ipa(const std::string& text, bool expand, std::vector<G2pWordTrace>* trace) const;
    std::string word_to_ipa(const std::string& word, bool expand) const;
    std::string word_to_ipa(const std::string& word) const;
    // One "ˈ" before the last vowel nucleus of each hyphen piece (in front
    // when there is none); earlier marks removed.
    static std::string apply_final_stress(const std::string& ipa);
    static bool is_word_code_point(uint32_t code_point);
    static const std::unordered_map<std::string, std::string>& builtin_pronunciations();
    static const std::vector<std::string>& vowel_nuclei();

    // ---- Tags and liaison ----

    static std::vector<std::string> pos_candidates(const std::string& word, const FrenchPosWords& pos_words);
    static std::optional<std::string> choose_pos(const std::string& word, const FrenchPosWords& pos_words,
                                                 const std::optional<std::string>& previous);
    // 0 none, 1 optional (only with liaison_optional), 2 required.
    static int liaison_kind(const std::optional<std::string>& first_tag, const std::optional<std::string>& second_tag,
                            const std::string& first_word, bool liaison_optional);
    // The first word's IPA after liaison with the second; never the second's.
    static std::string apply_liaison(std::string first_ipa, const std::string& second_ipa,
                                     const std::string& first_word, const std::string& second_word);
    static std::optional<std::string> nasal_liaison_form(const std::string& word, const std::string& ipa);
    static std::optional<std::string> liaison_consonant(std::string_view word);
    static std::string liaison_letters(std::string_view word);
    static bool ipa_starts_with_vowel(std::string_view ipa);
    static bool ipa_ends_with_consonant(std::string_view ipa);
    static std::string replace_last(std::string text, std::string_view from, std::string_view to);
    static std::string lower_text(const std::string& text);
    static std::string strip_stress_marks(std::string_view ipa);
    static const std::vector<std::string>& pos_priority();
    static const std::unordered_set<std::string>& determiners();
    static const std::unordered_set<std::string>& h_aspire_words();
    static const std::unordered_map<char, std::string>& liaison_consonants();

    // ---- Lexicon and word lists ----

    // French lower case (A-Z, À-Ö, Ø-Þ, Œ, Ÿ), keeping a-z, à â ä æ ç è é ê ë
    // î ï ô ù û ü ÿ, œ, "'" and '-'.
    static std::string normalize_word(std::string_view word);
    static uint32_t lower_code_point(uint32_t code_point);
    // load_lexicon and load_lexicon_file replace the lexicon with the lines.
    // The key's entry; a key ending in "'" falls back to the key without it.
    static std::optional<std::string> lookup_lexicon(const RuleLexicon& lexicon, const std::string& key);
    // One word list under its tag; a stream without a "form" header or
    // without a usable line changes nothing.
    static void load_pos_csv(std::istream& in, const std::string& tag, FrenchPosWords& pos_words);
    // Every "*.csv" of the folder in path order, tagged by its upper-cased
    // stem. A missing folder gives no lists; other file-system failures throw
    // std::filesystem::filesystem_error.
    static void load_pos_csv_dir(const std::filesystem::path& folder, FrenchPosWords& pos_words);
    static void load_pos_csv_files(const std::unordered_map<std::string, std::string>& files, FrenchPosWords& pos_words);
    static std::string csv_first_field(std::string_view line);

    // ---- Number words ----

    // Every digit run on an ASCII word boundary spelled out.
    static std::string expand_digits(const std::string& text);
    // "" for "", unchanged for non-digits and seven or more digits, digit by
    // digit after a leading zero, else the cardinal words.
    static std::string number_to_words(std::string_view digits);
    // Each throws std::out_of_range naming itself outside its range.
    static std::vector<std::string> below_1_000_000(unsigned n);  // 0-999999
    static std::vector<std::string> below_1000(unsigned n);       // 0-999
    static std::vector<std::string> below_100(unsigned n);        // 0-99, one word
    static std::string join_words(const std::vector<std::string>& words);

private:
    std::filesystem::path csv_dir_;
    FrenchPosWords pos_words_;
};

}  // namespace ostrevane_tts
