#pragma once

// The rule half of the Chinese converter: a lexicon of words and single
// characters with one or more readings (IPA with Chao tone letters), the
// choice among a word's readings by its part-of-speech tag, Chinese numerals
// for numbers, and Latin words passed through in lower case. Tones and tone
// changes are as the lexicon writes them; a chosen reading is never altered.
//
// Its own text_to_ipa finds words without a tagger, by runs of Han
// characters, numbers and Latin letters; the tagged road reads the words a
// tagger gives (tagged_words_to_ipa).
//
// Built once and read-only afterwards: one converter may serve several
// threads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

class ChineseRuleG2p final : public RuleBasedG2p {
public:
    // Looked up by views as well as by strings.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>>;
    using TaggedWords = std::vector<std::pair<std::string, std::string>>;

    // Throw std::runtime_error "Chinese G2P: empty lexicon (in-memory)", or
    // for a file "Chinese G2P: lexicon not found: ", "Chinese G2P: failed to
    // open " or "Chinese G2P: empty lexicon: " and the path.
    explicit ChineseRuleG2p(std::string lexicon_text);
    explicit ChineseRuleG2p(const std::filesystem::path& lexicon_path);
    // The character table points into the lexicon.
    ChineseRuleG2p(const ChineseRuleG2p&) = delete;
    ChineseRuleG2p& operator=(const ChineseRuleG2p&) = delete;

    // "zh", "zh-Hans", "zh_CN", "zt", "cmn", "Chinese".
    static std::vector<std::string> dialect_ids();
    static bool matches_dialect(std::string_view dialect);
    // Lines "word<TAB>reading"; each reading appended to the word's list.
    static void load_lexicon(std::istream& in, Lexicon& lexicon);

    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) override;
    // The tagged words' readings joined by single spaces; one trace record a
    // word, also for words that give nothing.
    std::string tagged_words_to_ipa(const TaggedWords& words, std::vector<G2pWordTrace>* trace) const;
    std::string word_to_ipa(std::string_view word, std::string_view tag = {}) const;
    // word_to_ipa's reading appended to `out`, with a space before it when
    // `out` holds something not ending in one; nothing for an empty reading.
    // tagged_words_to_ipa without a trace is this for each word in turn.
    void append_word_ipa(std::string& out, std::string_view word, std::string_view tag) const;
    // Each character's first reading, joined by spaces; "" when one lacks.
    std::string characters_to_ipa(std::string_view text) const;
    // The end of the run of Han characters, number or Latin letters that
    // starts at `start`, or none.
    static std::optional<size_t> next_run(std::string_view text, size_t start);

    const std::string& dialect() const { return dialect_; }
    const Lexicon& lexicon() const { return lexicon_; }

    // ---- Reading choice ----

    static const std::set<std::string, std::less<>>& skip_pos_tags();
    static const std::set<std::string, std::less<>>& nominal_pos_tags();
    static const std::set<std::string, std::less<>>& verbal_pos_tags();
    static std::string choose_reading(std::string_view word, std::string_view tag,
                                      const std::vector<std::string>& readings);

    // ---- Numbers ----

    // Chinese numerals of a number text (signs, separators, a decimal
    // point, fullwidth digits), or none.
    static std::optional<std::string> number_to_words(std::string_view text);
    static std::string integer_to_words(uint64_t value);
    // 1-9999; std::out_of_range "section_under_10000" otherwise.
    static std::string section_under_10000(int value);

    static bool is_han_char(uint32_t c) {
        return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
               (c >= 0x2A700 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
    }
    static bool is_digit_char(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19); }

private:
    static const std::string& chosen_reading(std::string_view word, std::string_view tag,
                                             const std::vector<std::string>& readings);
    // characters_to_ipa's reading appended likewise; false, with `out` as it
    // was, when a character has none.
    bool append_characters_ipa(std::string& out, std::string_view text) const;
    void append_reading(std::string& out, const std::string& word, std::string ipa,
                        std::vector<G2pWordTrace>* trace) const;

    // A character of the main Han blocks (U+3400 to U+9FFF) as the lexicon
    // reads it, in a dense table of four bytes by code point beside one run
    // of the first readings' bytes: reading a character touches two cache
    // lines, where the map's node, list and string would take four. An entry
    // is 0 for a character the lexicon lacks; (offset << 8) | (length + 1)
    // for one reading of at most kLongestInline bytes at that offset of
    // first_readings_; (k << 8) | 0xFF for the list several_readings_[k].
    using CharacterEntry = uint32_t;
    static constexpr size_t kLongestInline = 0xFD;
    static constexpr size_t kMostInlineBytes = size_t{1} << 24;
    // The entry of a character of the table's range, or null outside it.
    const CharacterEntry* character_entry(uint32_t code_point) const;
    // The first reading of a present character.
    std::string_view character_first_reading(CharacterEntry entry) const;
    // The reading of a one-character word chosen by its tag, appended to
    // `out` as append_word_ipa does.
    void append_character_reading(std::string& out, std::string_view word, std::string_view tag,
                                  CharacterEntry entry) const;
    void index_characters();

    std::string dialect_;
    Lexicon lexicon_;
    std::vector<CharacterEntry> characters_;  // from U+3400
    std::string first_readings_;
    std::vector<const std::vector<std::string>*> several_readings_;  // into lexicon_
    // The first bytes of the lexicon's words, one bit each, and the
    // characters of the table's range that begin a word of several code
    // points, one bit each from U+3400: a word that starts otherwise is not
    // looked up.
    std::array<uint64_t, 4> first_bytes_{};
    std::vector<uint64_t> word_starts_;
};

}  // namespace ostrevane_tts
