// The app's strict UTF-8 decoder.

#include "app/common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrevane {
namespace {

TEST(DecodeUtf8, TakesWholeCharactersAndRefusesWhatIsNotUtf8) {
    const struct {
        std::string text;
        char32_t code_point;
        std::size_t length;
        bool valid;
    } cases[] = {
        {"a", U'a', 1, true},
        {"\xC3\xA9x", U'\u00E9', 2, true},
        {"\xE2\x82\xAC", U'\u20AC', 3, true},
        {"\xF0\x9F\x99\x82", U'\U0001F642', 4, true},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
        {"\xC0\x80", U'\uFFFD', 1, false},      // overlong NUL
        {"\xC1\xBF", U'\uFFFD', 1, false},      // overlong
        {"\xE0\x80\x80", U'\uFFFD', 1, false},  // overlong
        {"\xF0\x80\x80\x80", U'\uFFFD', 1, false},
        {"\xED\xA0\x80", U'\uFFFD', 1, false},  // a surrogate
        {"\xF4\x90\x80\x80", U'\uFFFD', 1, false},  // past U+10FFFF
        {"\xF5\x80", U'\uFFFD', 1, false},
        {"\x80", U'\uFFFD', 1, false},          // a stray continuation byte
        {"\xE2\x82", U'\uFFFD', 2, false},      // cut at the end
        {"\xE2\x82z", U'\uFFFD', 2, false},     // cut before a letter, which is kept
        {"\xF0\x9F\x99z", U'\uFFFD', 3, false},
    };
    for (const auto& c : cases) {
        const Utf8Char got = decode_utf8(c.text);
        EXPECT_EQ(got.code_point, c.code_point) << ::testing::PrintToString(c.text);
        EXPECT_EQ(got.length, c.length) << ::testing::PrintToString(c.text);
        EXPECT_EQ(got.valid, c.valid) << ::testing::PrintToString(c.text);
    }
    EXPECT_EQ(decode_utf8("").length, 0u);
}

TEST(DecodeUtf8, HoldsBackOnlyATailThatMoreBytesCouldMakeWhole) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"ab", 0},           {"a\xE2\x82", 2},  {"a\xE2\x82\xAC", 0}, {"\xF0\x9F\x99", 3},
        {"\xC3", 1},         {"a\xC0", 0},      // an overlong lead waits for nothing
        {"a\xED\xA0", 0},    // nor does the start of a surrogate
        {"\x80\x80", 0},
    };
    for (const auto& [text, tail] : cases) {
        EXPECT_EQ(cut_utf8_tail(text), tail) << ::testing::PrintToString(text);
    }
}

// Each case's pieces go in one after another, then the text ends; what comes
// out, joined, and how much came out before the end.
TEST(Utf8Pieces, HoldsACutCharacterAndReplacesWhatCanNeverBeOne) {
    const struct {
        std::vector<std::string> pieces;
        std::string whole;
        std::size_t before_end;
    } cases[] = {
        {{"abc", "", "d"}, "abcd", 4},
        {{"a\xE2", "\x82", "\xAC!"}, "a\xE2\x82\xAC!", 5},   // a euro sign over three pieces
        {{"\xF0\x9F", "\x99\x82"}, "\xF0\x9F\x99\x82", 4},
        {{"rows\xA7", "\xD0\xBD"}, "rows\xEF\xBF\xBD\xD0\xBD", 9},  // a stray continuation byte
        {{"\xD0", "\xD0\xBD"}, "\xEF\xBF\xBD\xD0\xBD", 5},          // a lead byte, then another
        {{"\xE2\x82", "z"}, "\xEF\xBF\xBDz", 4},                   // cut before a letter: one U+FFFD
        {{"\xC0\xAF", "\xFF"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 9},  // overlong, then no lead at all
        {{"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 9},       // a surrogate
        {{"ok \xF0\x9F\x99"}, "ok \xEF\xBF\xBD", 3},                 // the text ends inside a character
        {{"\xC3"}, "\xEF\xBF\xBD", 0},
    };
    for (const auto& c : cases) {
        Utf8Pieces joiner;
        std::string out;
        for (const std::string& piece : c.pieces) {
            const std::string got = joiner.take(piece);
            EXPECT_EQ(cut_utf8_tail(got), 0u) << ::testing::PrintToString(piece);
            out += got;
        }
        EXPECT_EQ(out.size(), c.before_end) << ::testing::PrintToString(c.whole);
        out += joiner.finish();
        EXPECT_EQ(out, c.whole) << ::testing::PrintToString(c.pieces);
        EXPECT_EQ(joiner.finish(), "") << "nothing is held after the end";
    }
}

}  // namespace
}  // namespace ostrevane
