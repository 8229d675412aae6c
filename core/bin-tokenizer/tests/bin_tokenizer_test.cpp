/*
 * Builds small tokenizer files as byte vectors, reads them with BinTokenizer and compares ids,
 * texts and exact error messages. The helpers lay out the records, with or without a header, and
 * pass them to the constructor together with the marker and a default encoding, which counts only
 * when the data has no header. A token's id is its place in the list, so expected ids can be
 * counted off the vocabulary. The byte-pair and unigram encoders also run on seeded random texts
 * against slow reference encoders. Those read the tokenizer's own tables, so a wrong table would
 * have to be caught by the tests with fixed ids.
 */
#include "core/bin-tokenizer/bin-tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

const char* const kMarker = "\xE2\x96\x81";  // U+2581

using Bytes = std::vector<uint8_t>;

// Writes the length, then the bytes. A length below 128 takes one byte; a longer one takes two,
// the remainder by 128 with the high bit set and then the quotient. 300 bytes give 128 + 44 = 0xAC
// and 2. The quotient has to fit a byte, so 32767 is the longest token this can write.
void append_record(Bytes* out, const std::string& token) {
    if (token.size() < 128) {
        out->push_back(static_cast<uint8_t>(token.size()));
    } else {
        out->push_back(static_cast<uint8_t>(128 + token.size() % 128));
        out->push_back(static_cast<uint8_t>(token.size() / 128));
    }
    out->insert(out->end(), token.begin(), token.end());
}

struct Header {
    uint8_t version = 1;
    uint8_t encoding = 0;
    // Wider than the 32-bit field it fills, so a test can ask for 0xFFFFFFFF while negative values
    // stay free to mean the real count.
    int64_t count = -1;  // -1: the number of tokens
    int32_t unknown_id = -1;
};

// Writes the lowest byte first whatever the byte order of the machine: 0x107 becomes 07 01 00 00.
void append_u32(Bytes* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes headerless(const std::vector<std::string>& tokens) {
    Bytes out;
    for (const auto& token : tokens) append_record(&out, token);
    return out;
}

// Lays out 16 bytes of header (six of magic, version, encoding, count, unknown id), then the
// records, then the scores. Neither the count nor the number of scores is checked against the
// tokens, which lets a test make a file that contradicts itself.
Bytes with_header(const std::vector<std::string>& tokens, Header header, const std::vector<float>& scores = {}) {
    Bytes out = {0xFF, 0xFF, 'B', 'T', 'O', 'K', header.version, header.encoding};
    append_u32(&out, static_cast<uint32_t>(header.count < 0 ? tokens.size() : header.count));
    // An unknown id of -1 is stored as 0xFFFFFFFF, the same 32 bits.
    append_u32(&out, static_cast<uint32_t>(header.unknown_id));
    for (const auto& token : tokens) append_record(&out, token);
    for (float score : scores) {
        uint32_t bits;
        // Copies the bit pattern of the float; a cast to an integer would turn 0.5 into 0.
        std::memcpy(&bits, &score, 4);
        append_u32(&out, bits);
    }
    return out;
}

// Tests pass temporary byte vectors here and use the tokenizer after these are gone, so the
// tokenizer must not keep pointers into them.
BinTokenizer from(const Bytes& bytes, uint32_t default_encoding = 0) {
    return BinTokenizer(bytes.data(), bytes.size(), kMarker, default_encoding);
}

// Returns the message so that a table of cases can compare it. Only runtime_error is caught: an
// exception of another kind escapes and fails the test, and data that loads without complaint
// yields "no error", which matches no expected message.
std::string construction_error(const Bytes& bytes, uint32_t default_encoding = 0) {
    try {
        from(bytes, default_encoding);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// The length is given explicitly so that byte 0 makes a string of one character and not an empty
// one.
std::string byte_token(int b) { return std::string(1, static_cast<char>(b)); }

// A byte-pair vocabulary: "<unk>", the 256 fallback bytes, then the extras.
std::vector<std::string> bpe_vocabulary(const std::vector<std::string>& extras) {
    // "<unk>" takes id 0, so byte b has id 1 + b and the extras start at 257.
    std::vector<std::string> tokens = {"<unk>"};
    for (int b = 0; b < 256; ++b) tokens.push_back(byte_token(b));
    tokens.insert(tokens.end(), extras.begin(), extras.end());
    return tokens;
}

// Wraps the expected ids in a call because the preprocessor would split a bare braced list at its
// commas and hand the macro too many arguments.
std::vector<int64_t> ids(std::initializer_list<int64_t> list) { return std::vector<int64_t>(list); }

}  // namespace

// Each row pairs broken data with the full message. The default encoding matters only to the
// unigram row, whose data has no header to name one.
TEST(BinTokenizerFormat, MalformedDataFailsWithItsReason) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t default_encoding;
        std::string message;
    };
    const std::string name = " in tokenizer data";
    // 0x85 at offset 2 has its high bit set, so a second length byte is expected at offset 3,
    // which is already the end.
    Bytes long_form_at_end = {0x01, 'a', 0x85};
    // The second record announces 5 bytes from offset 3 on, but the input ends at 5 with only two
    // of them present.
    Bytes record_past_end = {0x01, 'a', 0x05, 'b', 'c'};
    Bytes huge_count = with_header({"a", "b"}, {.count = 0xFFFFFFFF});
    const std::vector<Case> cases = {
        {"version 2", with_header({"a"}, {.version = 2}), 0, "Unsupported tokenizer format version 2" + name},
        {"encoding 3", with_header({"a"}, {.encoding = 3}), 0, "Unknown tokenizer encoding 3" + name},
        {"count 0", with_header({"a"}, {.count = 0}), 0, "No tokens found" + name},
        {"long form at the end", long_form_at_end, 0,
         "Truncated tokenizer data: missing length byte at offset 3" + name},
        {"record past the end", record_past_end, 0,
         "Truncated tokenizer data: token of 5 bytes at offset 3 exceeds input size 5" + name},
        {"promises 5, holds 3", with_header({"a", "b", "c"}, {.count = 5}), 0,
         "Truncated tokenizer data: header promises 5 tokens, found 3" + name},
        {"crafted count", huge_count, 0, "Truncated tokenizer data: header promises 4294967295 tokens, found 2" + name},
        {"scores short", with_header({"a", "b"}, {.encoding = 2}, {0.5f}), 0,
         "Truncated tokenizer data: missing scores" + name},
        {"unigram without header", headerless({"a", "b"}), 2,
         "Unigram encoding needs a score per token, which only a tokenizer.bin with a header carries"},
        {"unknown id past the tokens", with_header({"a"}, {.encoding = 2, .unknown_id = 7}, {0.5f}), 0,
         "Unknown id 7 is outside the 1 tokens of tokenizer data"},
    };
    // EXPECT and not ASSERT, so one failing row does not hide the rows after it; the label tells
    // which row it was.
    for (const Case& c : cases) EXPECT_EQ(construction_error(c.bytes, c.default_encoding), c.message) << c.what;
}

// Null memory with a size and real memory of size 0 are both refused. For files, the three cases
// differ in what must be reported: a missing file and a folder count as not opened, while an empty
// file opens and then holds no tokens.
TEST(BinTokenizerFormat, NullOrEmptyMemoryAndMissingFilesFail) {
    // The inner catch checks the message and throws again, so that the outer macro can still check
    // the type and fail if nothing was thrown.
    EXPECT_THROW(
        {
            try {
                BinTokenizer(nullptr, 4, kMarker, 0);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Tokenizer data is nullptr or empty");
                throw;
            }
        },
        std::runtime_error);
    uint8_t one = 0;
    EXPECT_THROW(BinTokenizer(&one, 0, kMarker, 0), std::runtime_error);

    ostrevane::testing::TempDir dir;
    const std::string missing = (dir / "missing.bin").string();
    try {
        BinTokenizer(missing.c_str(), kMarker, 0);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open tokenizer file at " + missing);
    }
    ::testing::internal::CaptureStderr();
    // The exception for a folder reads like the one for a missing file. The system's own reason
    // goes to stderr, which is why that is captured here.
    try {
        BinTokenizer(dir.path().string().c_str(), kMarker, 0);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open tokenizer file at " + dir.path().string());
    }
#ifdef _WIN32
    // The Windows C runtime refuses to open a folder as a file.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(": Permission denied"), std::string::npos);
#else
    // On these systems a folder can be opened for reading and fails only at the first read, so
    // this also covers failures that come after the opening.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(": Is a directory"), std::string::npos);
#endif
    const std::string empty = (dir / "empty.bin").string();
    ostrevane::testing::write_file(empty, "");
    try {
        BinTokenizer(empty.c_str(), kMarker, 0);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "No tokens found in " + empty);
    }
}

// Empty records still take an id; if the reader dropped them, every later token would shift. Here
// 'y' must be 3 after two empty tokens and one long one.
TEST(BinTokenizerFormat, RecordsKeepIdsAndLengthForms) {
    // Length 0 in the short form, then length 0 in the long form (0x80 0x00), then 0x81 0x01,
    // which is 1 + 1 * 128 = 129.
    Bytes bytes = {0x00, 0x80, 0x00, 0x81, 0x01};
    bytes.insert(bytes.end(), 129, 'x');
    bytes.push_back(0x01);
    bytes.push_back('y');
    BinTokenizer tokenizer = from(bytes);
    ASSERT_EQ(tokenizer.tokens.size(), 4u);
    EXPECT_TRUE(tokenizer.tokens[0].empty());
    EXPECT_TRUE(tokenizer.tokens[1].empty());
    EXPECT_EQ(tokenizer.tokens[2].size(), 129u);
    EXPECT_EQ(tokenizer.tokens[3], Bytes{'y'});
    // The index maps a first byte to the ids of the tokens that begin with it, so the only token
    // starting with 'y' appears under 'y' alone.
    EXPECT_EQ(tokenizer.first_byte_index['y'], std::vector<int32_t>{3});
    EXPECT_EQ(tokenizer.unknown_id, -1);
}

TEST(BinTokenizerFormat, ShortDataWithMagicIsReadWithoutHeader) {
    // 0xFF announces a long form: 0xFF 0xFF is a token of 32767 bytes.
    const Bytes bytes = {0xFF, 0xFF, 'B', 'T', 'O', 'K'};
    // The six magic bytes are fewer than the 16 of a header, so they are read as a record: 127
    // from the first byte plus 255 * 128 from the second, with the token starting at offset 2.
    EXPECT_EQ(construction_error(bytes),
              "Truncated tokenizer data: token of 32767 bytes at offset 2 exceeds input size 6 in tokenizer data");
}

// An id of 7 in a vocabulary of one token is refused for encoding 2 but must load unchanged for
// the other two.
TEST(BinTokenizerFormat, OnlyTheUnigramEncoderChecksTheUnknownId) {
    // The longest-match and byte-pair encoders never read the word.
    EXPECT_EQ(from(with_header({"a"}, {.encoding = 0, .unknown_id = 7})).unknown_id, 7);
    ::testing::internal::CaptureStderr();  // no fallback block: a warning
    EXPECT_EQ(from(with_header({"a"}, {.encoding = 1, .unknown_id = 7})).unknown_id, 7);
    ::testing::internal::GetCapturedStderr();
}

// The header promises one token, yet two more records follow. The reader stops at the count and
// takes the leftover bytes as no error.
TEST(BinTokenizerFormat, HeaderCountBoundsTheRecordsAndSetsEncoding) {
    Bytes bytes = with_header({"a", "b"}, {.encoding = 0, .count = 1});
    append_record(&bytes, "ignored");
    BinTokenizer tokenizer = from(bytes, 1);
    EXPECT_EQ(tokenizer.tokens.size(), 1u);
    EXPECT_EQ(tokenizer.encoding, 0u);  // the header wins over the default
}

TEST(BinTokenizerLongestMatch, TakesTheLongestTokenAtEachStep) {
    BinTokenizer tokenizer = from(headerless({"a", "ab", "abc", "b"}));
    // Greedy from the left: "abc" (2) is taken although "a" and "ab" match too, then "ab" (1)
    // covers the rest.
    EXPECT_EQ(tokenizer.text_to_tokens("abcab"), ids({2, 1}));
    EXPECT_TRUE(tokenizer.text_to_tokens("").empty());
    // A blank is the marker, which this vocabulary lacks.
    try {
        tokenizer.text_to_tokens("ab z");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No match found for remaining bytes \xE2\x96\x81z (0xE2, 0x96, 0x81, 0x7A, )");
    }
}

// The two vocabularies differ only in the order of the last two pieces, and that alone changes how
// "abc" is split, since the lower id merges first.
TEST(BinTokenizerBytePair, MergesByLowestIdAndFallsBackToBytes) {
    const int64_t s = 1;  // the fallback block follows "<unk>"
    {
        // The extras are a 257, b 258, c 259, ab 260 and bc 261. The letter "a" is also a fallback
        // byte with id 1 + 0x61 = 98, and the expected ids show that the piece is used instead.
        BinTokenizer tokenizer = from(headerless(bpe_vocabulary({"a", "b", "c", "ab", "bc"})), 1);
        ASSERT_EQ(tokenizer.byte_fallback_start, s);
        EXPECT_EQ(tokenizer.text_to_tokens("abc"), ids({260, 259}));  // ab, c
    }
    {
        // Now bc is 260 and ab 261, so b and c merge first and leave "a" without a partner.
        BinTokenizer tokenizer = from(headerless(bpe_vocabulary({"a", "b", "c", "bc", "ab"})), 1);
        EXPECT_EQ(tokenizer.text_to_tokens("abc"), ids({257, 260}));  // a, bc
        // "é" has no token: one fallback id per UTF-8 byte; a blank is the
        // marker's three bytes.
        EXPECT_EQ(tokenizer.text_to_tokens("\xC3\xA9 a"), ids({s + 0xC3, s + 0xA9, s + 0xE2, s + 0x96, s + 0x81, 257}));
        EXPECT_TRUE(tokenizer.text_to_tokens("").empty());
    }
}

// Byte-pair encoding as first written: after every merge, rescan all pairs
// for the lowest id, the leftmost of equals.
TokenIds rescanning_bpe(const BinTokenizer& tokenizer, const std::string& text) {
    std::string prepared;
    for (char ch : text) prepared += ch == ' ' ? std::string(kMarker) : std::string(1, ch);
    std::vector<std::string> symbols;
    // Splits into UTF-8 characters by the lead byte alone, so the text has to be valid UTF-8.
    // Starting from bytes would allow merges inside a letter, which the tokenizer's symbols do
    // not.
    for (size_t i = 0; i < prepared.size();) {
        const unsigned char c = static_cast<unsigned char>(prepared[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        symbols.push_back(prepared.substr(i, length));
        i += length;
    }
    while (symbols.size() >= 2) {
        int32_t best_id = std::numeric_limits<int32_t>::max();
        // An index past the last pair means that no pair was found, which ends the merging below.
        size_t best_at = symbols.size();
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = tokenizer.merge_index.find(symbols[i] + symbols[i + 1]);
            // The strict comparison keeps the leftmost of equal pairs: "aaa" becomes "aa", "a" and
            // not "a", "aa".
            if (found != tokenizer.merge_index.end() && found->second < best_id) {
                best_id = found->second;
                best_at = i;
            }
        }
        if (best_at == symbols.size()) break;
        symbols[best_at] += symbols[best_at + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best_at) + 1);
    }
    TokenIds out;
    for (const std::string& symbol : symbols) {
        const auto found = tokenizer.merge_index.find(symbol);
        if (found != tokenizer.merge_index.end()) {
            out.push_back(found->second);
        } else {
            // Needs a vocabulary with a fallback block, or the start is no usable id. The unsigned
            // byte matters: 0xC3 must add 195 and not a negative number.
            for (unsigned char b : symbol) out.push_back(tokenizer.byte_fallback_start + b);
        }
    }
    return out;
}

TEST(BinTokenizerBytePair, QueuedMergesGiveTheIdsOfRescanningOnRandomTexts) {
    // Overlapping merges whose order matters, ties of equal pairs ("aa" in
    // "aaaa"), a two-byte letter and blanks.
    const std::vector<std::string> extras = {"a", "b", "c", "\xC3\xA9", "ab", "ba", "aa", "bc", "abc", "aab",
                                             "\xE2\x96\x81" "a", "\xE2\x96\x81" "ab", "\xC3\xA9" "a", "ca", "aaaa", "bcab"};
    const BinTokenizer tokenizer = from(headerless(bpe_vocabulary(extras)), 1);
    // "a" is listed twice to make runs of it, and so overlapping merges, more frequent. "d" is in
    // no extra piece and must come out as its fallback id, 1 + 0x64 = 101.
    const std::vector<std::string> letters = {"a", "a", "b", "c", " ", "\xC3\xA9", "d"};
    // With a fixed seed and a plain remainder the texts are the same on every run and platform;
    // the standard distributions may differ between libraries.
    std::mt19937 random(13);
    struct Case {
        size_t length;
        int count;
    };
    // Lengths count letters, not bytes. Rescanning after every merge gets expensive on long texts,
    // so those get fewer rounds; the empty text has only one form and needs one.
    for (const Case c : {Case{0, 1}, Case{1, 20}, Case{5, 200}, Case{40, 200}, Case{400, 20}}) {
        for (int k = 0; k < c.count; ++k) {
            std::string text;
            for (size_t i = 0; i < c.length; ++i) text += letters[random() % letters.size()];
            ASSERT_EQ(tokenizer.text_to_tokens(text), rescanning_bpe(tokenizer, text)) << "text: " << text;
        }
    }
}

// Two tokens cannot hold the 256 fallback bytes, so the requested encoding 1 must drop to 0 with a
// warning, and the tokenizer must still work.
TEST(BinTokenizerBytePair, WithoutFallbackBlockEncodesByLongestMatch) {
    testing::internal::CaptureStderr();
    BinTokenizer tokenizer = from(headerless({"a", "ab"}), 1);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tokenizer.encoding, 0u);
    EXPECT_NE(warning.find("build_merge_index(): No byte fallback block"), std::string::npos) << warning;
    EXPECT_EQ(tokenizer.text_to_tokens("aba"), ids({1, 0}));
}

namespace {

// "<unk>" 0, "<0xC3>" 1, "<0xA9>" 2, then pieces with their scores.
BinTokenizer unigram(const std::vector<std::pair<std::string, float>>& pieces, bool byte_pieces, int32_t unknown_id) {
    // Without byte pieces the two names are kept in shape but carry no valid hex digits, so ids 1
    // and 2 stay taken and the given pieces start at 3 either way. The lower-case "a9" checks that
    // both cases of hex digits are read.
    std::vector<std::string> tokens = {"<unk>", byte_pieces ? "<0xC3>" : "<0xZZ>", byte_pieces ? "<0xa9>" : "<0x>"};
    std::vector<float> scores = {0.0f, 0.0f, 0.0f};
    for (const auto& [piece, score] : pieces) {
        tokens.push_back(piece);
        scores.push_back(score);
    }
    // The encoding is set in the header because unigram data without one has no scores and is
    // refused.
    return from(with_header(tokens, {.encoding = 2, .unknown_id = unknown_id}, scores));
}

const std::string M = "\xE2\x96\x81";

}  // namespace

TEST(BinTokenizerUnigram, SplitsWordsAtMarkersAndPicksTheBestPath) {
    // 3 "▁", 4 "▁a", 5 "▁ab", 6 "a", 7 "b", 8 "▁b"
    BinTokenizer tokenizer =
        unigram({{M, -1.0f}, {M + "a", -1.0f}, {M + "ab", -5.0f}, {"a", -1.0f}, {"b", -1.0f}, {M + "b", -1.0f}}, true,
                0);
    // The text becomes marker, a, marker, b: one marker goes in front of the whole text and one
    // replaces the blank, and each begins a word.
    EXPECT_EQ(tokenizer.text_to_tokens("a b"), ids({4, 8}));
    EXPECT_EQ(tokenizer.text_to_tokens("ab"), ids({4, 7}));  // -2 beats the single piece at -5
    // Two blanks give two markers in a row. The first is a word by itself (3), the second leads
    // "b" (8).
    EXPECT_EQ(tokenizer.text_to_tokens("a  b"), ids({4, 3, 8}));
    EXPECT_EQ(tokenizer.text_to_tokens(" a"), ids({3, 4}));
    EXPECT_TRUE(tokenizer.text_to_tokens("").empty());
}

TEST(BinTokenizerUnigram, UnknownCharactersUseBytePiecesOrTheUnknownId) {
    const std::vector<std::pair<std::string, float>> pieces = {{M, -1.0f}, {"a", -1.0f}};
    // The letter has no piece, but both of its bytes do, so it costs two ids, 1 and 2.
    EXPECT_EQ(unigram(pieces, true, 0).text_to_tokens("a\xC3\xA9"), ids({3, 4, 1, 2}));
    // Without byte pieces each unknown letter gives one unknown id; neighbours are not joined into
    // one.
    EXPECT_EQ(unigram(pieces, false, 0).text_to_tokens("\xC3\xA9\xC3\xA9"), ids({3, 0, 0}));
    try {
        // With no byte pieces and no unknown id there is nothing to emit, so encoding fails and
        // names the word with its marker.
        unigram(pieces, false, -1).text_to_tokens("a\xC3\xA9");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "No piece or unknown id for text " + M + "a\xC3\xA9");
    }
}

namespace {

// The unigram lattice of each marker-led word, rebuilt from the tokenizer's
// tables in the plainest way: every span of every length looked up as a
// string of its own.
std::vector<int64_t> plain_unigram(const BinTokenizer& t, const std::string& text) {
    std::string prepared;
    for (const char c : text) prepared += c == ' ' ? M : std::string(1, c);
    // Empty text gets no leading marker, or it would encode to the marker piece and not to
    // nothing.
    if (!text.empty()) prepared = M + prepared;
    std::vector<int64_t> out;
    size_t begin = 0;
    while (begin < prepared.size()) {
        // The search starts behind the word's own marker, so a word holds exactly one, at its
        // front.
        size_t end = prepared.find(M, begin + M.size());
        if (end == std::string::npos) end = prepared.size();
        const std::string word = prepared.substr(begin, end - begin);
        begin = end;
        // Offsets of the bytes that start a character, found by skipping continuation bytes
        // (10xxxxxx), plus the end of the word. Pieces can begin and end only there, so n
        // characters give n + 1 positions.
        std::vector<size_t> bounds;
        for (size_t i = 0; i < word.size(); ++i)
            if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) bounds.push_back(i);
        bounds.push_back(word.size());
        const size_t n = bounds.size() - 1;
        const float none = -std::numeric_limits<float>::infinity();
        std::vector<float> best(n + 1, none);
        std::vector<size_t> back(n + 1, 0);
        std::vector<int32_t> piece(n + 1, t.unknown_id);
        best[0] = 0.0f;
        for (size_t i = 0; i < n; ++i) {
            if (best[i] == none) continue;
            for (size_t j = i + 1; j <= n && bounds[j] - bounds[i] <= t.max_piece_length; ++j) {
                const auto found = t.piece_index.find(word.substr(bounds[i], bounds[j] - bounds[i]));
                if (found == t.piece_index.end()) continue;
                const float c = best[i] + t.scores[found->second];
                // On equal scores the first path found stays. As starts are tried from the left,
                // that is the one whose last piece is longest, and the tokenizer has to break ties
                // the same way for the ids to agree.
                if (best[j] == none || c > best[j]) best[j] = c, back[j] = i, piece[j] = found->second;
            }
            const std::string single = word.substr(bounds[i], bounds[i + 1] - bounds[i]);
            // A character without a piece of its own may be crossed at ten below min_score, which
            // makes it a last resort. A longer piece covering it still wins if its path scores
            // better.
            const float c = best[i] + t.min_score - 10.0f;
            if (t.piece_index.count(single) == 0 && (best[i + 1] == none || c > best[i + 1]))
                best[i + 1] = c, back[i + 1] = i, piece[i + 1] = t.unknown_id;
        }
        std::vector<size_t> ends;
        // The back links run from the end of the word to its start; inserting at the front
        // restores reading order.
        for (size_t e = n; e > 0; e = back[e]) ends.insert(ends.begin(), e);
        for (const size_t e : ends) {
            if (piece[e] != t.unknown_id) {
                out.push_back(piece[e]);
                continue;
            }
            bool bytes = true;
            // Byte pieces are used only if every byte of the character has one. Otherwise the
            // whole character becomes a single unknown id, never a mixture.
            for (size_t k = bounds[back[e]]; k < bounds[e]; ++k) bytes = bytes && t.byte_pieces[static_cast<uint8_t>(word[k])] >= 0;
            for (size_t k = bounds[back[e]]; bytes && k < bounds[e]; ++k) out.push_back(t.byte_pieces[static_cast<uint8_t>(word[k])]);
            if (!bytes) out.push_back(t.unknown_id);
        }
    }
    return out;
}

}  // namespace

TEST(BinTokenizerUnigram, BestPathsAreThoseOfAPlainLatticeOnRandomTexts) {
    // Pieces that overlap with different scores, marker-led ones, a two-byte
    // letter with and without its own piece, a letter with none and one that
    // only begins a piece.
    const BinTokenizer tokenizer =
        unigram({{M, -2.0f}, {M + "a", -1.5f}, {M + "ab", -2.5f}, {"a", -1.0f}, {"b", -1.2f}, {"ab", -2.0f},
                 {"abc", -2.9f}, {"bc", -1.9f}, {"c", -1.1f}, {"Ã©", -3.0f}, {"aÃ©", -3.5f},
                 {M + "c", -0.5f}, {"cab", -4.0f}, {"da", -2.2f}},
                true, 0);
    // The last letter has a byte piece for 0xC3 but none for 0xB1, so it must give the unknown id
    // 0 once and not start with id 1.
    const std::vector<std::string> letters = {"a", "a", "b", "c", " ", "\xC3\xA9", "d", "\xC3\xB1"};
    std::mt19937 random(29);
    struct Case {
        size_t length;
        int count;
    };
    for (const Case c : {Case{0, 1}, Case{1, 30}, Case{6, 300}, Case{50, 200}, Case{600, 10}}) {
        for (int k = 0; k < c.count; ++k) {
            std::string text;
            for (size_t i = 0; i < c.length; ++i) text += letters[random() % letters.size()];
            ASSERT_EQ(tokenizer.text_to_tokens(text), plain_unigram(tokenizer, text)) << "text: " << text;
        }
    }
}

// Covers what decoding does to each kind of token: "<s>" is dropped when specials are skipped,
// "<>" is kept as text, markers become blanks, and the blank in front and the tab at the end are
// trimmed.
TEST(BinTokenizerDecode, JoinsTokensSkipsSpecialsAndTrims) {
    BinTokenizer tokenizer = from(headerless({"<s>", M + "hello", M + "world", "<>", "!", "", "\t"}));
    EXPECT_EQ(tokenizer.tokens_to_text(std::vector<int32_t>{0, 1, 2, 3, 4, 6}, true), "hello world<>!");
    EXPECT_EQ(tokenizer.tokens_to_text(std::vector<int64_t>{0, 1}, false), "<s> hello");
    // Seven tokens make 6 the last valid id.
    EXPECT_THROW(tokenizer.tokens_to_text(std::vector<int32_t>{7}, true), std::out_of_range);
    EXPECT_THROW(tokenizer.tokens_to_text(std::vector<int64_t>{-1}, true), std::out_of_range);
    try {
        // Id 5 is in range but its token is empty. That is a runtime_error, unlike the
        // out_of_range for ids outside the vocabulary.
        tokenizer.tokens_to_text(std::vector<int32_t>{5}, true);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid token 5");
    }
}

// "ab a" encodes to marker-a, b, marker-a. The marker added in front of the text decodes to a
// blank, which trimming removes, so the original text returns.
TEST(BinTokenizerDecode, UnigramRoundTrip) {
    BinTokenizer tokenizer = unigram({{M, -1.0f}, {M + "a", -1.0f}, {"b", -1.0f}}, true, 0);
    const std::vector<int32_t> narrow = tokenizer.text_to_tokens("ab a");
    EXPECT_EQ(narrow, (std::vector<int32_t>{4, 5, 4}));
    EXPECT_EQ(tokenizer.tokens_to_text(narrow, true), "ab a");
}

// The raw text is looked up before it is encoded. The encoder would turn the blank of "a b" into
// the marker and give 1, 3, 2, so token 0 could not be reached that way.
TEST(BinTokenizerTextToToken, WholeTokenThenSingleEncodingElseFails) {
    BinTokenizer tokenizer = from(headerless({"a b", "a", "b", M}));
    EXPECT_EQ(tokenizer.text_to_token("a b"), 0);  // the raw text, blanks untouched
    EXPECT_EQ(tokenizer.text_to_token(" "), 3);    // through the encoder
    try {
        tokenizer.text_to_token("ab");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Expected 1 token, got 2 tokens (1, 2, ) for text ab");
    }
    try {
        tokenizer.text_to_token("");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Expected 1 token, got 0 tokens () for text ");
    }
}
