/*
 * Checks the byte-level text helpers on blanks, empty results and bytes outside ASCII; no call
 * depends on another.
 */
#include "app/common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ostrevane {
namespace {

TEST(Text, TrimLowercaseSquash) {
    EXPECT_EQ(trim("\t a b \r\n"), "a b");
    EXPECT_EQ(trim("\v a \f"), "a");
    // kBlanks lacks the vertical tab and form feed, so both ends stop the trimming at once.
    EXPECT_EQ(trim("\v a \f", kBlanks), "\v a \f");
    EXPECT_EQ(trim(" \n "), "");
    EXPECT_EQ(lowercase("Zezaz O'BRIEN \xC3\x89"), "zezaz o'brien \xC3\x89");
    EXPECT_EQ(squash("  a \t\r\n b  "), "a b");
    EXPECT_EQ(squash("a\fb \v c"), "a\fb \v c");
    EXPECT_EQ(squash(" \n "), "");
}

TEST(Paragraphs, SplitAtBlankLines) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_paragraphs("One.\n  \t\nTwo."), (V{"One.", "Two."}));
    EXPECT_EQ(split_paragraphs("One.\nstill one."), (V{"One.\nstill one."}));
    EXPECT_EQ(split_paragraphs("\n\n \n\r\n"), V{});
    // The CR between two newlines counts as blank, so CRLF text splits too.
    EXPECT_EQ(split_paragraphs("  A \r\n\r\n\n\nB\n"), (V{"A", "B"}));
    EXPECT_EQ(split_paragraphs(""), V{});
}

}  // namespace
}  // namespace ostrevane
