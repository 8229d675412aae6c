/*
 * Checks the values and exact error texts of the string helpers: strict parsing of booleans and
 * numbers, readers that take the whole text or give an empty optional, and small path, split, trim
 * and index functions. Calls that should throw go through error_of, which turns the exception into
 * text that can be compared with a table entry. The non-throwing readers are compared as
 * optionals. One test repeats number reads while a locale with a decimal comma is active.
 */
#include "core/ostrevane-utils/string-utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

#include "tests/support/comma_locale.h"

namespace {

// Runs the call and gives back the message of the std::runtime_error it throws, or "no error" when
// it returns. Another exception type is not caught here, so a matching text also proves the type.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(ParseBool, AcceptsTheFourWordsInAnyCaseOnly) {
    for (const char* yes : {"true", "TRUE", "tRuE", "1"}) EXPECT_TRUE(parse_bool(yes)) << yes;
    for (const char* no : {"false", "False", "FALSE", "0"}) EXPECT_FALSE(parse_bool(std::string(no))) << no;
    for (const char* bad : {" true", "true ", "yes", "", "2"})
        EXPECT_EQ(error_of([&] { parse_bool(bad); }), std::string("Invalid boolean string: '") + bad + "'");
    // The cast picks the const char* argument. A null pointer is named without quotes, which keeps
    // it apart from the empty string, whose message ends in ''.
    EXPECT_EQ(error_of([] { parse_bool(static_cast<const char*>(nullptr)); }), "Invalid boolean string: nullptr");
}

TEST(ParseNumbers, ReadTheWholeValueWithinTheirRange) {
    EXPECT_FLOAT_EQ(parse_float(" 0.5\t"), 0.5f);
    EXPECT_FLOAT_EQ(parse_float("  -2.25"), -2.25f);
    // 1e-320 lies below the smallest subnormal float (about 1.4e-45), so zero is expected here and
    // not an out of range error.
    EXPECT_EQ(parse_float("1e-320"), std::strtof("1e-320", nullptr));  // underflow: the nearest float
    EXPECT_FLOAT_EQ(parse_float("0x10"), 16.0f);
    EXPECT_TRUE(std::isinf(parse_float("inf")));
    EXPECT_EQ(parse_int32("  42"), 42);
    EXPECT_EQ(parse_int32("12 "), 12);
    EXPECT_EQ(parse_int32("-2147483648"), INT32_MIN);
    EXPECT_EQ(parse_int32("2147483647"), INT32_MAX);
    // The accepted range is that of 32 bits, whatever the width of size_t: 4294967295 is the
    // largest value, and 4294967296 fails in the table below. A minus sign wraps, so "-1" gives
    // 2^32 - 1.
    EXPECT_EQ(parse_size_t("4294967295"), 4294967295u);
    EXPECT_EQ(parse_size_t("-1"), 4294967295u);
    EXPECT_EQ(parse_size_t(" +7 "), 7u);

    // The parse is held as a callable so that it runs, and throws, inside error_of and not while
    // the table is built.
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // The end of each message tells two failures apart: "invalid ... argument" for text that is
    // not a number as a whole, "out of range" for a number that does not fit. For an int32_t,
    // "1e30" is the first kind, since an integer stops at the e, while twenty digits are the
    // second.
    const std::vector<Case> failures = {
        {[] { parse_float("abc"); }, "Invalid float string: 'abc': invalid stof argument"},
        {[] { parse_float("1e99"); }, "Invalid float string: '1e99': stof argument out of range"},
        {[] { parse_float("0.5s"); }, "Invalid float string: '0.5s': invalid stof argument"},
        {[] { parse_float(""); }, "Invalid float string: '': invalid stof argument"},
        {[] { parse_float("1 2"); }, "Invalid float string: '1 2': invalid stof argument"},
        {[] { parse_int32("12abc"); }, "Invalid int32_t string: '12abc': invalid stoi argument"},
        {[] { parse_int32("1e30"); }, "Invalid int32_t string: '1e30': invalid stoi argument"},
        {[] { parse_int32("99999999999999999999"); },
         "Invalid int32_t string: '99999999999999999999': stoi argument out of range"},
        {[] { parse_size_t(" +7x"); }, "Invalid size_t string: ' +7x': invalid stoul argument"},
        {[] { parse_size_t("1e308"); }, "Invalid size_t string: '1e308': invalid stoul argument"},
        {[] { parse_int32("x1"); }, "Invalid int32_t string: 'x1': invalid stoi argument"},
        {[] { parse_int32("3000000000"); }, "Invalid int32_t string: '3000000000': stoi argument out of range"},
        {[] { parse_int32("-2147483649"); }, "Invalid int32_t string: '-2147483649': stoi argument out of range"},
        {[] { parse_size_t("4294967296"); }, "Invalid size_t string: '4294967296': stoul argument out of range"},
        {[] { parse_size_t("--1"); }, "Invalid size_t string: '--1': invalid stoul argument"},
        {[] { parse_size_t(""); }, "Invalid size_t string: '': invalid stoul argument"},
        {[] { parse_float(static_cast<const char*>(nullptr)); }, "Invalid float string: nullptr"},
        {[] { parse_int32(static_cast<const char*>(nullptr)); }, "Invalid int32_t string: nullptr"},
        {[] { parse_size_t(static_cast<const char*>(nullptr)); }, "Invalid size_t string: nullptr"},
    };
    for (const Case& c : failures) EXPECT_EQ(error_of(c.call), c.message);
}

TEST(ReadWholeNumbers, TakeTheWholeTextOrNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Hexadecimal floats count as numbers: -0x1.8p1 is -(1.5 * 2) = -3. A value too large for a
    // double reads as infinity, unlike parse_float, which throws for "1e99". "1e" and "0x" begin
    // with a readable digit but leave a letter over, so they give nothing.
    for (const Case& c : {Case{" 1.5\t", 1.5}, Case{"+2", 2.0}, Case{"-0x1.8p1", -3.0}, Case{"0X1.8P1", 3.0}, Case{"0XA", 10.0}, Case{"1e400", inf},
                          Case{"-1e400", -inf}, Case{"1e-400", 0.0}, Case{".5", 0.5}, Case{"5x", std::nullopt},
                          Case{"0.5 s", std::nullopt}, Case{"1e", std::nullopt}, Case{"0x", std::nullopt}, Case{"0xinf", std::nullopt},
                          Case{"--1", std::nullopt}, Case{"+-1", std::nullopt}, Case{"", std::nullopt},
                          Case{" ", std::nullopt}, Case{"0,5", std::nullopt}})
        EXPECT_EQ(read_whole_double(c.text), c.value) << "'" << c.text << "'";
    // NaN is unequal to itself and so cannot stand in the table. An empty result becomes 0.0 and
    // fails the check.
    EXPECT_TRUE(std::isnan(read_whole_double("nan").value_or(0.0)));

    EXPECT_EQ(read_whole_integer(" -12 "), -12);
    for (const char* no : {"12abc", "1.5", "", "x1"}) EXPECT_EQ(read_whole_integer(no), std::nullopt) << no;
}

// A host that set a locale whose decimal point is a comma still has its
// numbers read with a point, as the interface promises.
TEST(ReadWholeNumbers, ThePointIsTheDecimalPointUnderAHostsCommaLocale) {
    ostrevane::testing::CommaLocale comma;
    // Without an active comma locale the checks below would prove nothing about it, so the test is
    // skipped.
    SKIP_IF_MISSING(!comma.active(), comma.missing());
    EXPECT_EQ(read_whole_double("0.5"), 0.5);
    EXPECT_EQ(read_whole_double("0,5"), std::nullopt);
    EXPECT_FLOAT_EQ(parse_float(" 1.5 "), 1.5f);
    EXPECT_EQ(error_of([] { parse_float("0,5"); }), "Invalid float string: '0,5': invalid stof argument");
    float seconds = 0.0f;
    // Both outputs start with values other than the expected ones, so the call has to write them
    // for the test to pass.
    bool overflow = true;
    const std::string text = "2.5e-1s";
    // Returns the number of characters read: "2.5e-1" is six, and the unit "s" is left to the
    // caller. Trailing text is no failure here, unlike in the whole-text readers.
    EXPECT_EQ(read_c_number(text.data(), text.data() + text.size(), seconds, overflow), 6u);
    EXPECT_FLOAT_EQ(seconds, 0.25f);
    EXPECT_FALSE(overflow);
}

TEST(StringHelpers, JoinReplaceSplitTrim) {
    struct Join {
        const char* folder;
        const char* name;
        const char* joined;
    };
    // At most one slash is dropped on each side of the seam before one is put in, so "a//" and "b"
    // keep a double slash. An empty side gets no separator, and a backslash does not count as one.
    for (const Join& j : {Join{"a/", "/b", "a/b"}, Join{"", "b", "b"}, Join{"a", "", "a"}, Join{"/", "", ""},
                          Join{"a//", "b", "a//b"}, Join{"a\\", "b", "a\\/b"}})
        EXPECT_EQ(join_path(j.folder, j.name), j.joined) << j.folder << " + " << j.name;

    EXPECT_EQ(replace_all("a b  c", " ", "_"), "a_b__c");
    // Text just put in is not searched again; otherwise replacing "a" with "aa" would never end.
    EXPECT_EQ(replace_all("aa", "a", "aa"), "aaaa");
    EXPECT_EQ(replace_all("abc", "", "x"), "abc");

    // Empty pieces are kept, so n separators give n + 1 pieces, and an empty text gives one empty
    // piece.
    EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split("a,", ","), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));

    EXPECT_EQ(trim("\t x \t", " \t"), "x");
    EXPECT_EQ(trim(" \t ", " \t"), "");
    EXPECT_EQ(trim("a b", " "), "a b");
    // Only ASCII letters change. The two bytes of the accented capital stay as they are, so a
    // UTF-8 sequence is never altered halfway.
    EXPECT_EQ(to_lowercase("AbC\xC3\x89"), "abc\xC3\x89");
    EXPECT_TRUE(ends_with("model.onnx", ".onnx"));
    EXPECT_FALSE(ends_with("x", "xx"));
    EXPECT_TRUE(starts_with("abc", ""));

    // A repeated name keeps its last position: "a" stands at 0 and 2 and is found at 2.
    const auto index = build_name_index({"a", "b", "a"});
    EXPECT_EQ(index.at("a"), 2u);
    EXPECT_EQ(index.at("b"), 1u);
    EXPECT_TRUE(build_name_index({}).empty());
}
