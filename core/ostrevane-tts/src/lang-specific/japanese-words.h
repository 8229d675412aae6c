#pragma once

// The reading half of the Japanese converter, without the tagger: the
// surface-form lexicon and its index by first code point, the merge passes
// over tagged words (single kanji, katakana noun with a kanji, kanji stem with
// its hiragana ending), and the road of one word (lexicon, a trailing
// particle, kana, greedy longest match against the lexicon).
//
// Built once and read-only afterwards; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevane_tts {

// What the merge passes ask of a word.
enum class JapaneseWordKind : uint8_t { other, single_kanji, kanji, hiragana, katakana };

// What one reading of a word tells the reader: whether NFC and NFKC keep it
// as it is, and the byte end of its first code point of Japanese script (0:
// none).
struct JapaneseWordForms {
    bool nfc_kept = true;
    bool nfkc_kept = true;
    size_t script_end = 0;
    size_t kana_end = 0;  // where the first code point that is_all_kana refuses begins
    bool kana_ended = false;
    bool well_formed = true;  // no ill-formed sequence: a word joined after it reads as it does alone
    uint32_t first = 0;       // the first code point as decode_utf8_at reads it (0 for an empty word)

    // Those of this word, `size` bytes long and well-formed, followed by
    // `next`.
    void join(size_t size, const JapaneseWordForms& next);
};

// Tagged words laid end to end in one text, as the tagger hands them to the
// reader without a string per word: word i is the text from the end of word
// i - 1 (or 0) to its own end. The tags are views that must outlive the
// call that reads them.
struct JapaneseTaggedText {
    struct Word {
        size_t end = 0;
        std::string_view tag;
        // Whether `kind` and `forms` hold what the reader would find in the
        // word's text; otherwise it reads them there.
        bool read = false;
        JapaneseWordKind kind = JapaneseWordKind::other;
        JapaneseWordForms forms;
    };
    std::string text;
    std::vector<Word> words;

    // The word of these code points, as UTF-8 (U+FFFD for a surrogate or a
    // value past U+10FFFF), at the end, with its kind and forms found on the
    // way.
    void append_word(std::u32string_view code_points, std::string_view tag);
};

class JapaneseWordReader {
public:
    using Lexicon = std::unordered_map<std::string, std::string>;
    // First code point's bytes -> the keys that begin with it, longest first.
    using PrefixIndex = std::unordered_map<std::string, std::vector<std::string>>;
    using TaggedWords = std::vector<std::pair<std::string, std::string>>;

    explicit JapaneseWordReader(Lexicon lexicon);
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
    // The same for words laid end to end.
    std::string tagged_text_to_ipa(const JapaneseTaggedText& tagged) const;
    // The same, merging the words where they lie: the tagged text is left
    // with the merged words.
    std::string merged_text_to_ipa(JapaneseTaggedText& tagged) const;
    std::string word_to_ipa(std::string_view word) const;

    const Lexicon& lexicon() const { return lexicon_; }
    const PrefixIndex& prefix_index() const { return prefix_index_; }

private:
    // The keys that begin with a well-formed code point, and their readings,
    // in one block: grouped by that code point, each group longest first and
    // then by bytes, so that a key of a given length is found by a binary
    // search.
    class KeyIndex {
    public:
        explicit KeyIndex(const Lexicon& lexicon);
        // Whether the text (whose first code point is `first`) is a key; its
        // reading then in `reading`.
        bool find(std::string_view text, char32_t first, std::string_view& reading) const;
        // Whether a key begins the text (whose first code point is `first`);
        // the longest one's reading and length then in `reading`, `length`.
        bool longest_prefix(std::string_view text, char32_t first, std::string_view& reading, size_t& length) const;
        bool has_first(char32_t first) const { return group_of(first) != nullptr; }

    private:
        struct Key {
            size_t begin = 0;  // into bytes_: the key, then its reading
            size_t key_size = 0;
            size_t reading_size = 0;
        };
        struct Group {
            char32_t first = 0;
            size_t begin = 0;  // into keys_
            size_t end = 0;
        };
        std::string_view key(const Key& k) const { return std::string_view(bytes_).substr(k.begin, k.key_size); }
        std::string_view reading(const Key& k) const {
            return std::string_view(bytes_).substr(k.begin + k.key_size, k.reading_size);
        }
        const Group* group_of(char32_t first) const;
        size_t after_longer(size_t begin, size_t end, size_t size) const;
        // The key among keys_[begin, end), all as long as the text, that is it.
        const Key* find_in(size_t begin, size_t end, std::string_view text) const;

        static constexpr char32_t kMostTableEntries = 0x10000;
        static constexpr size_t kScannedKeys = 8;  // the most keys of a group read one by one

        std::string bytes_;
        std::vector<Key> keys_;
        std::vector<Group> groups_;  // ascending
        char32_t table_first_ = 0;
        std::vector<uint32_t> table_;  // group index + 1 by first code point from table_first_, 0 for none
    };

    // What one call reuses from word to word.
    struct Scratch {
        std::vector<std::pair<size_t, size_t>> levels;  // word length and particle index
    };

    // The index into japanese_particles() of the one the word ends in after
    // more, or none.
    static std::optional<size_t> trailing_particle(std::string_view word);
    using WordForms = JapaneseWordForms;

    // `word_at(i)` gives word i of `count`, `forms_at(i)` its forms when
    // they are known (else null); `bytes` is about as long as the result.
    template <class WordAt, class FormsAt>
    std::string merged_words_to_ipa(size_t count, size_t bytes, WordAt&& word_at, FormsAt&& forms_at) const;
    // The words of the text, merged where they lie.
    std::string read_words_in_place(std::string_view text, std::vector<JapaneseTaggedText::Word>& words) const;
    // `known`: the forms of the word, when they are known already.
    void append_word_ipa(std::string& out, std::string_view word, Scratch& scratch,
                         const WordForms* known = nullptr) const;
    // `kept`: NFKC keeps the word as it is; then `all_kana` says whether
    // is_all_kana holds for it.
    void append_kana_or_segments(std::string& out, std::string_view word, bool kept, bool all_kana) const;
    void append_segments(std::string& out, std::string_view word, bool kept) const;

    Lexicon lexicon_;
    PrefixIndex prefix_index_;
    size_t longest_key_ = 0;
    KeyIndex keys_;
    std::vector<std::string> particle_readings_;  // of japanese_particles(), in order
};

bool is_kanji_code_point(char32_t c);

}  // namespace ostrevane_tts
