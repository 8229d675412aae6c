#pragma once

// The WordPiece tokenizer of the token classifiers: a vocabulary from
// "vocab.txt", settings from "tokenizer_config.json", and an encoder that
// gives token ids together with the code-point span of every token in the
// normalized text and the grouping of the tokens into words. Every function
// is pure and safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevane_tts {

// Token (UTF-8) to id: line n of the file (from 0) gives id n.
using WordPieceVocab = std::unordered_map<std::string, int64_t>;

struct WordPieceSettings {
    bool do_lower_case = false;
    bool tokenize_chinese_chars = true;
    bool strip_accents = false;        // read only when strip_accents_given
    bool strip_accents_given = false;  // the key held a value other than null
};

// The encoder's look-up table over a vocabulary: each well-formed entry by
// its code points, and each "##" entry also by the code points after its
// "##" (the form a piece inside a word is looked up in), together with the
// ids of the special tokens. It answers as the vocabulary does for every
// piece a basic token can hold (one punctuation mark; a run of code points
// none of which is a blank or punctuation, also after "##"), without
// building the piece's string; entries that no such piece spells are left
// out.
class WordPieceIndex {
public:
    struct Entry {
        int64_t id = 0;
        bool unknown = false;  // the entry is the unknown token
        bool special = false;  // the entry is the [CLS] or the [SEP] token
    };
    // One piece of a token: its entry, and where it starts in the token and
    // how many code points it covers.
    struct Piece {
        const Entry* entry = nullptr;
        size_t begin = 0;
        size_t length = 0;
    };
    // A token longer than this many code points is the unknown token alone.
    static constexpr size_t kMaxWordChars = 100;

    WordPieceIndex() = default;
    WordPieceIndex(const WordPieceVocab& vocab, const std::string& unk_token, const std::string& cls_token,
                   const std::string& sep_token);

    // The entry that the code points spell (after "##" when `continuation`);
    // null when there is none. A surrogate or a value past U+10FFFF stands
    // for U+FFFD, as in UTF-8 text.
    const Entry* find(std::u32string_view piece, bool continuation) const;
    // wordpiece_split of one basic token: from each position the longest
    // piece that matches ("##" after the first); false, with `pieces` of no
    // use, when some position matches none or the token is too long.
    bool split(std::u32string_view token, std::vector<Piece>& pieces) const;

    const std::optional<int64_t>& unk_id() const { return unk_id_; }
    const std::optional<int64_t>& cls_id() const { return cls_id_; }
    const std::optional<int64_t>& sep_id() const { return sep_id_; }
    // Whether the unknown token is also the [CLS] or the [SEP] token.
    bool unknown_is_special() const { return unknown_is_special_; }

    // Whether the table was built over a vocabulary of this size with these
    // special tokens (what a context changed by hand shows).
    bool built_for(const WordPieceVocab& vocab, const std::string& unk_token, const std::string& cls_token,
                   const std::string& sep_token) const;

private:
    struct Key {
        uint32_t offset = 0;  // into pool_
        uint32_t length = 0;
        bool continuation = false;
        Entry entry;
    };
    // What a code point of the Basic Multilingual Plane is to the keys it
    // starts: the entry of the key of it alone (when `single`) and the most
    // code points of any.
    struct First {
        Entry entry;
        uint32_t longest = 0;
        bool single = false;
    };
    static constexpr char32_t kPageSize = 256;
    static constexpr char32_t kPlaneEnd = 0x10000;

    static char32_t as_scalar(char32_t c) { return (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c; }
    static uint64_t hash_start(bool continuation) { return continuation ? 0x84222325CBF29CE4ull : 0xCBF29CE484222325ull; }
    static uint64_t hash_step(uint64_t hash, char32_t c) { return (hash ^ as_scalar(c)) * 0x100000001B3ull; }
    static uint64_t hash_of(std::u32string_view piece, bool continuation);
    size_t longest(bool continuation) const { return continuation ? longest_continuation_ : longest_plain_; }
    void insert(uint64_t hash, uint32_t key);
    // The key with this hash that the piece spells, among all of them.
    const Entry* find_hashed(uint64_t hash, std::u32string_view piece, bool continuation) const;
    const First* first(char32_t c, bool continuation) const {
        static constexpr First kNone{};
        const uint32_t page = pages_[continuation][c / kPageSize];
        return page == 0 ? &kNone : &firsts_[(page - 1) * kPageSize + c % kPageSize];
    }

    std::u32string pool_;           // the code points of every indexed entry
    std::vector<Key> keys_;
    std::vector<uint64_t> slots_;   // hash's high half << 32 | key index + 1; 0: free
    int shift_ = 64;                // a hash's slot: its Fibonacci product's top bits
    uint32_t pages_[2][kPlaneEnd / kPageSize] = {};  // per kind: the page of firsts_ + 1; 0: none
    std::vector<First> firsts_;
    size_t longest_plain_ = 0;
    size_t longest_continuation_ = 0;
    std::optional<int64_t> unk_id_;
    std::optional<int64_t> cls_id_;
    std::optional<int64_t> sep_id_;
    bool unknown_is_special_ = false;
    size_t vocab_size_ = 0;
    std::string unk_token_;
    std::string cls_token_;
    std::string sep_token_;
    bool built_ = false;
};

// What one classifier's tokenizer needs: the vocabulary, the settings, the
// three special tokens, the prefix of its two messages ("Arabic WordPiece: ")
// and whether case and accents are also folded in the normalized text (the
// Chinese tagger does so, so that its spans always match).
struct WordPieceContext {
    WordPieceVocab vocab;
    WordPieceSettings settings;
    std::string unk_token;
    std::string cls_token;
    std::string sep_token;
    std::string message_prefix;
    bool fold_case_in_text = false;
    // Built by parse_wordpiece_context. A context whose vocabulary or special
    // tokens are changed afterwards calls index_wordpiece_vocab; until then
    // an encoder that sees the change (another vocabulary size or other
    // special tokens) indexes the vocabulary for its own call.
    WordPieceIndex index;
};

// Builds the context's index again over its vocabulary and special tokens.
void index_wordpiece_vocab(WordPieceContext& context);

struct WordPieceSpan {
    int32_t begin = 0;
    int32_t end = 0;
    bool operator==(const WordPieceSpan&) const = default;
};

struct WordPieceEncoding {
    std::vector<int64_t> ids;            // [CLS] first, [SEP] last
    std::vector<WordPieceSpan> offsets;  // into text; (0, 0) for [CLS] and [SEP]
    std::u32string text;                 // the normalized text
    std::vector<std::vector<int32_t>> words;  // token indexes (into ids) of each word
};

// The vocabulary of a "vocab.txt" text: split at LF, one trailing CR of a line
// dropped, nothing else trimmed; a repeated token keeps its later line.
WordPieceVocab parse_vocab_text(std::string_view text);
// The same from a file; std::runtime_error "cannot open vocab: <path>".
WordPieceVocab load_vocab_file(const std::filesystem::path& path);

// The settings and special tokens of a "tokenizer_config.json" text, with the
// member's lower-case default. JSON errors pass through (parse, 302, 403).
WordPieceContext parse_wordpiece_context(std::string_view vocab_text, std::string_view config_text,
                                         bool default_lower_case, std::string message_prefix, bool fold_case_in_text);

// How a code point bounds basic tokens whatever stands around it: a blank that
// cleaning turns into a space (tab, line feed, carriage return, Zs), a CJK
// ideograph that the settings pad with spaces, or neither. Normalizing a text
// cut on either side of such a code point gives the tokens of the whole.
enum class WordPieceBreak { none, blank, ideograph };
WordPieceBreak wordpiece_break(char32_t c, const WordPieceSettings& settings);
// Whether text[i] is a punctuation mark that every normalization step keeps
// as it is and that composes with nothing around it: one basic token by
// itself, so that the text cut just before it and just after it gives the
// tokens of the whole. "<", "=" and ">" compose with a following U+0338 (also
// across code points that cleaning drops, and past other combining marks)
// into a symbol that is no mark, so they count only at the end or before an
// ASCII code point that cleaning keeps, but where accents are stripped from
// the text the tokens align in, which takes the overlay off again: there
// they count whatever follows, and so do "≠", "≮" and "≯". A context that
// folds the tokens but not the text it aligns them in (where a token that
// folding shortens fails the alignment of the next one, a mark too) has none.
bool wordpiece_lone_mark(std::u32string_view text, size_t i, const WordPieceContext& context);

// The normalization steps, each on code points.
std::u32string clean_text(const std::u32string& text);
std::u32string pad_cjk_chars(const std::u32string& text);
std::u32string nfc_code_points(const std::u32string& text);
std::vector<std::u32string> split_on_whitespace(const std::u32string& text);
std::u32string lower_case_code_points(const std::u32string& text);
std::u32string strip_accent_marks(const std::u32string& text);
std::vector<std::u32string> split_on_punctuation(const std::u32string& text);
std::vector<std::u32string> basic_tokenize(const std::u32string& text, const WordPieceSettings& settings);

// The normalized text of an encoding for the context.
std::u32string wordpiece_normalized_text(const std::u32string& text, const WordPieceContext& context);

// The vocabulary pieces of one basic token (with their "##"); a part longer
// than max_chars code points, or one some position of which matches no piece,
// is the unknown token alone.
std::vector<std::string> wordpiece_split(const std::u32string& token, const WordPieceVocab& vocab,
                                         const std::string& unk_token, size_t max_chars = 100);

// The token indexes of each word; tokens whose string is [CLS] or [SEP] or
// whose span is (0, 0) take no part.
std::vector<std::vector<int32_t>> group_tokens_into_words(const std::vector<std::string>& tokens,
                                                          const std::vector<WordPieceSpan>& offsets,
                                                          const std::u32string& text, const std::string& cls_token,
                                                          const std::string& sep_token);

// Throws std::runtime_error "<prefix>basic token alignment failed at offset
// <p>", and std::out_of_range "invalid unordered_map<K, T> key" for a special
// token the vocabulary lacks (the unknown token only when a token needs it,
// [CLS] and [SEP] after every token was read).
WordPieceEncoding encode_wordpiece(const std::u32string& text, const WordPieceContext& context);
// Whether an encoding groups its tokens into words: a caller that never
// reads `words` saves that step (a few per cent of a call) and gets them
// empty.
enum class WordPieceGrouping { words, none };
// The same into `out`, whose buffers are reused (its words' too); on an
// error `out` holds nothing of use.
void encode_wordpiece(std::u32string_view text, const WordPieceContext& context, WordPieceEncoding& out,
                      WordPieceGrouping grouping = WordPieceGrouping::words);
// encode_wordpiece(text, context).ids.size(), with the same errors, at less
// cost: no text, spans or words are kept.
size_t count_wordpiece_ids(std::u32string_view text, const WordPieceContext& context);

// UTF-8 to code points (each ill-formed sequence is one U+FFFD) and back (a
// surrogate or a value above U+10FFFF is written as U+FFFD).
std::u32string decode_utf8_code_points(std::string_view text);
std::string code_points_to_utf8(const std::u32string& text);

}  // namespace ostrevane_tts
