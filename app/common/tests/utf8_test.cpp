// The app's strict UTF-8 decoder.

#include "app/common/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "app/common/text.h"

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
        EXPECT_EQ(whole_utf8_prefix(text), text.size() - tail) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace ostrevane
