/*
 * Pins what the number readers accept, where they stop and which values they refuse as out of
 * range.
 */
#include "app/game/text_util.h"

#include <gtest/gtest.h>

namespace ostrevane::game_text {
namespace {

TEST(NumberReaders, RangeAndForm) {
    std::size_t used = 0;
    EXPECT_EQ(read_number_prefix(" -2.5e1x", &used), -25.0);
    // The count runs from the start of the text, so it includes the blank and the sign: seven
    // bytes, up to the x.
    EXPECT_EQ(used, 7u);
    EXPECT_FALSE(read_number_prefix("--1"));
    EXPECT_FALSE(read_number_prefix("1e400"));
    EXPECT_FALSE(read_number_prefix("nan"));
    // Decimal only: a hexadecimal number in either case is the number 0.
    for (const char* hex : {"0x1.8p1", "0X1.8P1"}) {
        EXPECT_EQ(read_number_prefix(hex, &used), 0.0) << hex;
        EXPECT_EQ(used, 1u) << hex;
    }
    EXPECT_EQ(read_long_prefix(" +12ab", &used), 12);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(read_long_prefix("-2147483648"), -2147483647 - 1);
    // The 32-bit range is not symmetric: this magnitude is read only with a minus.
    EXPECT_FALSE(read_long_prefix("2147483648"));
    EXPECT_FALSE(read_long_prefix("-"));
    EXPECT_FALSE(read_digits_prefix("+1"));
    EXPECT_EQ(read_digits_prefix("007x"), 7);
}

}  // namespace
}  // namespace ostrevane::game_text
