#pragma once

// The reading half of the Japanese converter, without the tagger: the
// surface-form lexicon and its index by first code point, the merge passes
// over tagged words (single kanji, katakana noun with a kanji, kanji stem with
// its hiragana ending), and the road of one word (lexicon, a trailing
// particle, kana, greedy longest match against the lexicon).
//
// Built once and read-only afterwards; safe from any thread.

#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevane_tts {

class JapaneseWordReader {
public:
    // Found by a view of the key as well.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    using Lexicon = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;
    // First code point's bytes -> the keys that begin with it, longest first.
    using PrefixIndex = std::unordered_map<std::string, std::vector<std::string>>;
    using TaggedWords = std::vector<std::pair<std::string, std::string>>;

    explicit JapaneseWordReader(Lexicon lexicon);
    // The reader's look-up tables point into its lexicon, which a move keeps
    // in place and a copy would not.
    JapaneseWordReader(const JapaneseWordReader&) = delete;
    JapaneseWordReader& operator=(const JapaneseWordReader&) = delete;
    JapaneseWordReader(JapaneseWordReader&&) noexcept = default;
    JapaneseWordReader& operator=(JapaneseWordReader&&) noexcept = default;
    // The lexicon of a text, or of a file (std::runtime_error
    // "JapaneseOnnxG2p: cannot open dict <path>").
    static JapaneseWordReader from_text(std::string text);
    static JapaneseWordReader from_file(const std::filesystem::path& path);

    // Lines "key<TAB>reading ..."; the first token of the field, the first
    // line of a key wins.
    static void parse_lexicon(std::istream& in, Lexicon& lexicon);
    static PrefixIndex build_prefix_index(const Lexicon& lexicon);
    // The three merge passes in order.
    static TaggedWords merge_tagged_words(TaggedWords words);
    static TaggedWords merge_single_kanji_runs(const TaggedWords& words);
    static TaggedWords merge_katakana_kanji_nouns(const TaggedWords& words);
    static TaggedWords merge_kanji_okurigana(const TaggedWords& words);

    // The 18 particles, longest first.
    static const std::vector<std::string>& japanese_particles();

    // The merged words' readings, joined by single spaces.
    std::string tagged_words_to_ipa(TaggedWords words) const;
    std::string word_to_ipa(std::string_view word) const;

    const Lexicon& lexicon() const { return lexicon_; }
    const PrefixIndex& prefix_index() const { return prefix_index_; }

private:
    // A key of the lexicon and its reading, by the key's first code point.
    struct IndexedKey {
        std::string_view key;
        std::string_view reading;
    };
    // What one call reuses from word to word.
    struct Scratch {
        std::vector<std::pair<size_t, size_t>> levels;  // word length and particle index
    };

    // The index into japanese_particles() of the one the word ends in after
    // more, or none.
    static std::optional<size_t> trailing_particle(std::string_view word);
    void append_word_ipa(std::string& out, std::string_view word, Scratch& scratch) const;
    // `kept`: NFKC keeps the word as it is.
    void append_kana_or_segments(std::string& out, std::string_view word, bool kept) const;
    void append_segments(std::string& out, std::string_view word, bool kept) const;

    Lexicon lexicon_;
    PrefixIndex prefix_index_;
    size_t longest_key_ = 0;
    std::unordered_map<char32_t, std::vector<IndexedKey>> keys_by_first_;  // longest first
    std::vector<std::string> particle_readings_;  // of japanese_particles(), in order
};

bool is_kanji_code_point(char32_t c);

}  // namespace ostrevane_tts
