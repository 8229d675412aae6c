#pragma once

// The vocabulary of a "tokenizer.bin" file and its three encoders (longest
// match, byte-pair with byte fallback, unigram).
//
// File layout (little-endian): an optional 16-byte header, FF FF "BTOK",
// version 1, encoding (0 longest match, 1 byte-pair, 2 unigram), u32 token
// count, i32 unknown id (-1 none); then one record per token id: a length byte
// L (0 empty, 1..127 the length, 128..255 long form with a second byte B and
// length B * 128 + L - 128) and the token's bytes; for encoding 2 one f32
// score per token follows the records.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Token ids as 64-bit values that also convert to a vector of 32-bit ids, for
// the callers that keep 32-bit ids.
class TokenIds : public std::vector<int64_t> {
public:
    using std::vector<int64_t>::vector;
    operator std::vector<int32_t>() const { return std::vector<int32_t>(begin(), end()); }
};

// Token texts to ids, looked up by string or by view alike.
struct TokenTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TokenTextIndex = std::unordered_map<std::string, int32_t, TokenTextHash, std::equal_to<>>;

// Built once, then only read: every operation is const and safe to call from
// several threads at once. Constructors throw std::runtime_error on a bad
// file; the data may be released as soon as the constructor returns.
class BinTokenizer {
public:
    // The default encoding applies only to data without a header. The space
    // marker (callers pass U+2581) stands for a blank inside tokens.
    BinTokenizer(const char* path, const char* space_marker, uint32_t default_encoding);
    BinTokenizer(const void* data, size_t size, const char* space_marker, uint32_t default_encoding);

    // Encodes by the vocabulary's encoding.
    TokenIds text_to_tokens(const std::string& text) const;
    // The one id of the text (the whole text as a token, else its encoding
    // when that is a single id); throws otherwise.
    int64_t text_to_token(const std::string& text) const;
    // Joins the ids' tokens; with skip_special, tokens of 3 or more bytes in
    // angle brackets are left out. Ids outside the vocabulary throw
    // std::out_of_range, empty tokens std::runtime_error.
    std::string tokens_to_text(const std::vector<int32_t>& ids, bool skip_special) const;
    std::string tokens_to_text(const std::vector<int64_t>& ids, bool skip_special) const;

    TokenIds encode_bpe(const std::string& text) const;
    TokenIds encode_unigram(const std::string& text) const;
    TokenIds encode_longest_match(const std::string& text) const;

    // The whole file; throws "Failed to open tokenizer file at <path>".
    static std::vector<uint8_t> read_tokenizer_file(const char* path);

    std::vector<std::vector<uint8_t>> tokens;                    // by id; empty tokens keep their id
    std::string space_marker;
    std::vector<std::vector<int32_t>> first_byte_index;          // 256 lists of ids, increasing
    uint32_t encoding = 0;
    int32_t byte_fallback_start = -1;
    TokenTextIndex merge_index;                                  // byte-pair: tokens after the fallback block
    std::vector<float> scores;                                   // unigram only
    int32_t unknown_id = -1;
    TokenTextIndex piece_index;                                  // unigram: all but byte pieces
    size_t max_piece_length = 1;                                 // bytes
    float min_score = 0.0f;
    std::vector<int32_t> byte_pieces = std::vector<int32_t>(256, -1);

private:
    void parse_data(const uint8_t* data, size_t size, const std::string& name);
    void read_token_records(const uint8_t* data, size_t size, size_t* position, const uint32_t* expected,
                            const std::string& name);
    void build_merge_index();
    void prepare_unigram();
    struct UnigramScratch;
    void encode_unigram_word(std::string_view word, UnigramScratch& scratch, TokenIds* out) const;
    std::string prepare(const std::string& text) const;
    template <typename Id>
    std::string decode(const std::vector<Id>& ids, bool skip_special) const;
};
