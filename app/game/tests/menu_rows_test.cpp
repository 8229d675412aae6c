/*
 * Pins the line form in which menu rows are written and the line by which a pick is read back.
 * Writing gives each row a number, a key and a text with its length in front, then ends with the
 * row count. Reading takes a row number, a key and an optional text, trimmed at both ends.
 */
#include "app/common/text.h"
#include "app/game/menu_rows.h"

#include <gtest/gtest.h>

#include "tests/support/case_names.h"

namespace ostrevane {
namespace {

TEST(MenuRows, StandardRowsOnOneLine) {
    EXPECT_EQ(menu_rows_text(standard_rows(), false),
              "@opt 1 help 38:Is there anything I can help you with? "
              "@opt 2 ask 18:I have a question. "
              "@opt 3 about 23:Tell me about yourself. @rows 3");
    const std::string closed = menu_rows_text(standard_rows(), true);
    EXPECT_EQ(closed.substr(closed.size() - 15), " @rows 3 closed");
    // With no rows the closed flag leaves no mark; the count stands alone.
    EXPECT_EQ(menu_rows_text({}, true), "@rows 0");
}

TEST(MenuRows, LengthCountsTheTextAsWrittenToTheTurn) {
    // Dashes are cleaned and blank runs squashed before the length is taken,
    // since the turn file squashes them anyway.
    EXPECT_EQ(opt_line({4, "joke", "I went -- you know -- home"}), "@opt 4 joke 22:I went, you know, home");
    EXPECT_EQ(opt_line({5, "say:x", "  two\n lines\t here "}), "@opt 5 say:x 14:two lines here");
    // The text may itself hold an "@" word or a colon: it goes out unchanged, and the length, 13,
    // covers all of it.
    EXPECT_EQ(opt_line({6, "ask:mill", "@end and 5:00"}), "@opt 6 ask:mill 13:@end and 5:00");
}

struct PickCase {
    std::string line;
    bool found;
    int32_t row = 0;
    std::string key;
    std::string text;
};

class Picked : public ::testing::TestWithParam<PickCase> {};

TEST_P(Picked, ReadsRow) {
    const PickCase& c = GetParam();
    const auto option = parse_picked(c.line);
    ASSERT_EQ(option.has_value(), c.found) << c.line;
    if (!option) return;
    EXPECT_EQ(option->row, c.row);
    EXPECT_EQ(option->key, c.key);
    EXPECT_EQ(option->text, c.text);
}

// The row number is read by its leading digits, so "3x" is row 3. Row 0, a minus sign and
// 2147483648, one past the 32-bit maximum, are refused. Words after the key become the text only
// behind "--".
INSTANTIATE_TEST_SUITE_P(
    Table, Picked,
    ::testing::Values(PickCase{"<t> BRIDGE picked 2 ask", true, 2, "ask", ""},
                      PickCase{"BRIDGE picked 3 help --  Is there work?  ", true, 3, "help", "Is there work?"},
                      PickCase{"BRIDGE picked 3x help", true, 3, "help", ""},
                      PickCase{"BRIDGE picked 1 say:well more words", true, 1, "say:well", ""},
                      PickCase{"BRIDGE picked 0 help", false}, PickCase{"BRIDGE picked -2 help", false},
                      PickCase{"BRIDGE picked help", false}, PickCase{"BRIDGE picked 2147483648 x", false},
                      PickCase{"nothing here", false}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return testing::case_name(info.index, info.param.line); });

TEST(TrimView, DropsAllWhiteSpace) {
    EXPECT_EQ(trim(" \t\r\n\v\fa b\r\n"), "a b");
    EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace ostrevane
