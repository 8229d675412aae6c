/*
 * Checks the UTF-8 decoder against sequences at the edges of the valid ranges, then the functions
 * built on it. The first test reads one sequence from each table row, the second repairs whole
 * texts, and the third encodes code points.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/ostrevane-utils/utf8-decoder.h"

namespace {

struct Case {
    const char* name;
    std::string bytes;
    uint32_t code_point;  // of the first sequence
    size_t length;        // of the first sequence
    bool well_formed;
};

TEST(Utf8Decoder, ReadsEachSequenceByTheStandardsRanges) {
    // The NUL row builds its string by count, because a literal would end at the zero byte and
    // come out empty. Where a literal is split before "a", the split keeps that letter out of the
    // hex escape.
    const Case cases[] = {
        {"ascii", "a", 'a', 1, true},
        {"nul", std::string(1, '\0'), 0, 1, true},
        {"two bytes", "\xC3\xA9", 0xE9, 2, true},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"last scalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"overlong nul", "\xC0\x80", kReplacementCharacter, 1, false},
        {"overlong slash", "\xC1\xAF", kReplacementCharacter, 1, false},
        {"overlong three", "\xE0\x80\xAF", kReplacementCharacter, 1, false},
        {"overlong four", "\xF0\x8F\xBF\xBF", kReplacementCharacter, 1, false},
        {"surrogate", "\xED\xA0\x80", kReplacementCharacter, 1, false},
        {"above the last scalar", "\xF4\x90\x80\x80", kReplacementCharacter, 1, false},
        {"lead F5", "\xF5\x80\x80\x80", kReplacementCharacter, 1, false},
        {"stray continuation", "\x80", kReplacementCharacter, 1, false},
        {"byte FF", "\xFF", kReplacementCharacter, 1, false},
        {"cut three", "\xE2\x82", kReplacementCharacter, 2, false},
        {"cut four before ascii", "\xF0\x9F\x98" "a", kReplacementCharacter, 3, false},
        {"cut two before lead", "\xC3\xC3\xA9", kReplacementCharacter, 1, false},
    };
    for (const Case& c : cases) {
        const Utf8Sequence s = decode_utf8_sequence(c.bytes, 0);
        EXPECT_EQ(s.code_point, c.code_point) << c.name;
        EXPECT_EQ(s.length, c.length) << c.name;
        EXPECT_EQ(s.well_formed, c.well_formed) << c.name;
        // The whole text is well formed only when its first sequence is and no bytes are left
        // after it.
        EXPECT_EQ(is_well_formed_utf8(c.bytes), c.well_formed && c.length == c.bytes.size()) << c.name;
    }
    EXPECT_EQ(decode_utf8_sequence("ab", 2).length, 0u);
}

TEST(Utf8Decoder, WellFormedCopyReplacesEachMaximalSubpart) {
    // Neither C0 nor 80 can start a sequence, so each gets its own mark. In the next check E2 82
    // is a valid start cut short and gets a single one.
    EXPECT_EQ(to_well_formed_utf8("ab\xC0\x80" "cd"), "ab\xEF\xBF\xBD\xEF\xBF\xBD" "cd");
    EXPECT_EQ(to_well_formed_utf8("x\xE2\x82 \xF0\x9F\x98"), "x\xEF\xBF\xBD \xEF\xBF\xBD");
    EXPECT_EQ(to_well_formed_utf8("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC");
    // Puts each possible byte between a letter and a cut sequence, so lead bytes are also tried
    // with a wrong successor.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string text = std::string("a") + static_cast<char>(byte) + "\xE2\x82";
        EXPECT_TRUE(is_well_formed_utf8(to_well_formed_utf8(text))) << byte;
    }
}

TEST(Utf8Decoder, AppendWritesOnlyScalarValues) {
    std::string out;
    // The last three values are both ends of the surrogate range and the first value past
    // U+10FFFF; each comes out as EF BF BD.
    for (const uint32_t c : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0xD800u, 0xDFFFu, 0x110000u}) append_utf8_code_point(out, c);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
