/*
 * Checks decoding, encoding, span search, word tests and trimming on short byte strings whose
 * results can be worked out by hand. Ill-formed sequences stand beside well-formed ones, because
 * these helpers report bad bytes as U+FFFD and move on instead of failing. Positions are byte
 * offsets except in the span search, which counts code points. One test goes through every
 * three-byte combination and holds the inline decoder against the library's. The tests share no
 * state and may run in any order.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

#include <gtest/gtest.h>

#include <numeric>

namespace ostrevane_tts {
namespace {

// One read at offset 0: the code point expected and the number of bytes it takes. Bytes after that
// length belong to the next read.
struct DecodeCase {
    std::string text;
    uint32_t code_point;
    size_t length;
};

// The length matters as much as the replacement, since callers advance by it. E2 82 could still
// have become a character, so both bytes go together; 90 can never follow F4, so only F4 is taken
// and 90 is read afresh.
TEST(Utf8, DecodeReadsEachIllFormedSequenceAsOneReplacement) {
    const DecodeCase cases[] = {
        {"a", 'a', 1},
        {"\xC3", 0xFFFD, 1},                    // lead byte alone at the end
        {"\xC3\xA9", 0xE9, 2},                  // é
        {"\xE2\x82", 0xFFFD, 2},                // three-byte form cut short: one subpart
        {"\x80", 0xFFFD, 1},                    // stray continuation byte
        {"\xF5\x80\x80\x80", 0xFFFD, 1},        // no lead above F4
        {"\xF4\x90\x80\x80", 0xFFFD, 1},        // above U+10FFFF
        {"\xC0\x80", 0xFFFD, 1},                // overlong NUL
        {"\xED\xA0\x80", 0xFFFD, 1},            // surrogate
        {"\xC3" "a", 0xFFFD, 1},                // missing continuation byte
        {"\xF8\x80\x80\x80\x80", 0xFFFD, 1},    // no five-byte forms
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
    };
    for (const auto& c : cases) {
        uint32_t cp = 0;
        size_t length = 0;
        ASSERT_TRUE(decode_utf8_at(c.text, 0, cp, length)) << c.text;
        EXPECT_EQ(cp, c.code_point) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
    // Values no read of "ab" would give, so outputs left untouched can be told from outputs
    // written.
    uint32_t cp = 7;
    size_t length = 9;
    EXPECT_FALSE(decode_utf8_at("ab", 2, cp, length));
    EXPECT_EQ(cp, 7u);
    EXPECT_EQ(length, 9u);
}

// The inline reading of three-byte sequences gives every one, well formed
// or not, as the library's decoder does.
TEST(Utf8, DecodesThreeByteSequencesAsTheLibrary) {
    std::string text(3, '\0');
    // Leads E0 and ED narrow the range of their second byte and go to the library inside
    // decode_utf8_at; the other leads are decoded inline when both continuation bytes fit. That
    // makes 16 * 256 * 256 = 1048576 combinations.
    for (int lead = 0xE0; lead <= 0xEF; ++lead) {
        for (int second = 0; second < 256; ++second) {
            for (int third = 0; third < 256; ++third) {
                text[0] = static_cast<char>(lead);
                text[1] = static_cast<char>(second);
                text[2] = static_cast<char>(third);
                uint32_t fast = 0;
                size_t fast_length = 0;
                decode_utf8_at(text, 0, fast, fast_length);
                const Utf8Sequence plain = decode_utf8_sequence(text, 0);
                // An assertion that stops at the first mismatch, as a broken decoder could
                // otherwise print a message for each combination.
                ASSERT_TRUE(fast == plain.code_point && fast_length == plain.length)
                    << lead << " " << second << " " << third;
            }
        }
    }
}

TEST(Utf8, CodePointAtAndBefore) {
    // The bytes are a at 0, é at 1 and 2, z at 3, with the end at 4. Looking back from 3 lands on
    // the continuation byte at 2 and has to step on to 1.
    const std::string text = "a\xC3\xA9z";  // a é z
    EXPECT_EQ(code_point_at(text, 1), 0xE9u);
    EXPECT_EQ(code_point_at(text, 4), std::nullopt);
    EXPECT_EQ(code_point_before(text, 3), 0xE9u);
    EXPECT_EQ(code_point_before(text, 4), uint32_t('z'));
    EXPECT_EQ(code_point_before(text, 0), std::nullopt);
    EXPECT_EQ(code_point_before(text, 5), std::nullopt);
}

TEST(Utf8, AppendWritesScalarValuesAndReplacesTheRest) {
    const std::pair<uint32_t, std::string> cases[] = {
        {0x41, "A"}, {0xE9, "\xC3\xA9"}, {0xD800, "\uFFFD"}, {0x1F600, "\xF0\x9F\x98\x80"}, {0x110000, "\uFFFD"},
    };
    for (const auto& [cp, bytes] : cases) {
        // Starting from a filled string shows that the bytes are appended and nothing is
        // overwritten.
        std::string out = "x";
        append_utf8(out, cp);
        EXPECT_EQ(out, "x" + bytes) << cp;
    }
}

TEST(Utf8, Utf32HasOneUnitPerSequence) {
    // The literal is split after \xFF because b is a hex digit and would be read as part of the
    // escape. The cut E2 82 at the end counts as one unit, which makes four.
    EXPECT_EQ(utf8_to_utf32("a\xFF" "b\xE2\x82"), (std::u32string{0x61, 0xFFFD, 0x62, 0xFFFD}));
    EXPECT_EQ(utf8_to_utf32(""), std::u32string());
    EXPECT_EQ(utf8_to_utf32("\xC3\xA9t\xC3\xA9"), (std::u32string{0xE9, 't', 0xE9}));
}

TEST(Utf8, CodePointPiecesJoinBackToTheText) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(utf8_code_points("a\xC3\xA9"), (Pieces{"a", "\xC3\xA9"}));
    EXPECT_EQ(utf8_code_points("a\x80"), (Pieces{"a", "\x80"}));
    // Above U+10FFFF and overlong: cut byte by byte, nothing dropped.
    EXPECT_EQ(utf8_code_points("\xF4\x90\x80\x80"), (Pieces{"\xF4", "\x90", "\x80", "\x80"}));
    EXPECT_EQ(utf8_code_points(std::string("\xC0\x80", 2)), (Pieces{"\xC0", "\x80"}));
    // A cut sequence is one piece.
    EXPECT_EQ(utf8_code_points("\xE2\x82z"), (Pieces{"\xE2\x82", "z"}));

    // Length 12 takes in the literal's closing NUL after its 11 written bytes, so the join must
    // also preserve a NUL.
    const std::string mixed = std::string("x\xC0\x80\xF4\x90\x80\x80\xE2\x82\xC3\xA9", 12);
    const Pieces pieces = utf8_code_points(mixed);
    EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::string()), mixed);
}

// In "abcab" the needle "b" stands at 1 and 4. A start of 2 finds 4; a start of 5 lies beyond the
// last possible place, so the search begins again and finds 1.
TEST(Utf8, FindCodePointSpanSearchesFromTheStartThenFromTheBeginning) {
    EXPECT_EQ(find_code_point_span("abcab", "b", 2)->begin, 4);
    EXPECT_EQ(find_code_point_span("abcab", "b", 2)->end, 5);
    EXPECT_EQ(find_code_point_span("abcab", "b", 5)->begin, 1);
    EXPECT_EQ(find_code_point_span("abcab", "b", -3)->begin, 1);
    EXPECT_EQ(find_code_point_span("abcab", "", 0), std::nullopt);
    EXPECT_EQ(find_code_point_span("ab", "abc", 0), std::nullopt);
    EXPECT_EQ(find_code_point_span("abc", "x", 0), std::nullopt);
    // Indices count code points, not bytes.
    const auto span = find_code_point_span("\xC3\xA9t\xC3\xA9 t", "t", 2);
    // The code points are é, t, é, blank, t, so the second t has index 4, although its byte offset
    // is 6.
    ASSERT_TRUE(span);
    EXPECT_EQ(span->begin, 4);
}

TEST(Utf8, WordCodePoints) {
    for (uint32_t c : {0x5Fu, 0xDFu, 0x30u, 0x7Au, 0xAAu, 0x24Fu, 0x430u, 0x3042u, 0x4E2Du, 0xAC00u})
        EXPECT_TRUE(is_word_codepoint(c)) << std::hex << c;
    // Several of these sit right beside an accepted range: A9 is one below AA, and D7B0 one above
    // the last Hangul value D7AF.
    for (uint32_t c : {0xD7u, 0xF7u, 0x2Du, 0x20u, 0xA9u, 0x3B1u, 0x627u, 0x915u, 0xD7B0u})
        EXPECT_FALSE(is_word_codepoint(c)) << std::hex << c;
}

// Each "catdog" range that fails does so on one side only: [3, 6) on the t before it, [0, 3) on
// the d after it.
TEST(Utf8, WholeWordLooksOnlyAtTheNeighbours) {
    EXPECT_TRUE(is_whole_word_at("cat dog", 4, 7));
    EXPECT_FALSE(is_whole_word_at("catdog", 3, 6));
    EXPECT_FALSE(is_whole_word_at("catdog", 0, 3));
    EXPECT_TRUE(is_whole_word_at("catdog", 0, 6));
    EXPECT_TRUE(is_whole_word_at("cat-dog", 4, 7));
    // The test before the range steps back over 0xA9 to the whole é.
    EXPECT_FALSE(is_whole_word_at("\xC3\xA9t\xC3\xA9", 2, 5));
}

TEST(Utf8, TrimBlanks) {
    EXPECT_EQ(trim_blanks(" \t\r\n\v\fen_us \n"), "en_us");
    EXPECT_EQ(trim_blanks(" \t "), "");
    EXPECT_EQ(trim_blanks("a b"), "a b");
}

}  // namespace
}  // namespace ostrevane_tts
