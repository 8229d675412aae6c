/*
 * Checks the helpers that a rule-based converter is put together from: lexicon loading, digit
 * scanning, number spelling, the walk over the words of a text, and the Unicode mapping and
 * classes. The helpers take their language-specific parts as callbacks, so the tests pass in tiny
 * functions whose output shows what was handed to them. The tests share no state and can run in
 * any order. The last one compares the Unicode functions with utf8proc over the whole code space.
 */
#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <sstream>

namespace ostrevane_tts {
namespace {

// Keeps ASCII letters, lowered by adding 32 ("Weg" gives "weg"), and drops the rest. A word such
// as "123" therefore has an empty key, which the loader must not store.
std::string key_of(std::string_view word) {
    std::string key;
    for (const char c : word)
        if (c >= 'a' && c <= 'z') key.push_back(c);
        else if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c + 32));
    return key;
}
// Tells the loader whether a line's word counts as lower-case, which decides who wins among
// duplicates. A word without ASCII capitals passes.
bool lower(std::string_view word) {
    for (const char c : word)
        if (c >= 'A' && c <= 'Z') return false;
    return true;
}

// Digits as letters ('3' gives "<d>"), so that no digit is left to scan.
std::string words_of(std::string_view digits) {
    std::string out = "<";
    // '0' becomes 'a' and '7' becomes 'h', so "007" gives "<aah>". The angle brackets show where
    // each run began and ended.
    for (const char c : digits) out.push_back(static_cast<char>('a' + (c - '0')));
    return out + ">";
}

TEST(RuleLexicon, FormatAndDuplicates) {
    std::istringstream in(
        "# comment\n\nno tab here\n  Weg \t veːk \r\nweg\tvɛk\nWEG\tVEK\n"
        "Haus\thaʊ̯s\nHAUS\thaʊs\n\t\tword missing\n123\tdigits only\nleer\t\nzwei\tt1\tt2\r\n");
    RuleLexicon lexicon;
    // Set before loading, to show that an entry already in the map outranks even a lower-case line
    // of the file.
    lexicon["zwei"] = "kept";
    load_rule_lexicon(in, lexicon, key_of, lower);
    EXPECT_EQ(lexicon.at("weg"), "vɛk");      // the lower-case line replaces the earlier capitalised one
    EXPECT_EQ(lexicon.at("haus"), "haʊ̯s");    // of two capitalised lines the first wins
    EXPECT_EQ(lexicon.at("leer"), "");        // an empty pronunciation is an entry
    EXPECT_EQ(lexicon.at("zwei"), "kept");    // keys already present stay
    // The four keys are weg, haus, leer and zwei. The comment, the line without a TAB, the line
    // without a word and "123" add nothing.
    EXPECT_EQ(lexicon.size(), 4u);

    // Once a lower-case line has set the entry, neither a capitalised line nor another lower-case
    // one replaces it.
    std::istringstream second("weg\tfirst\nWeg\tcapital\nweg\tlater\n");
    RuleLexicon other;
    load_rule_lexicon(second, other, key_of, lower);
    EXPECT_EQ(other.at("weg"), "first");

    std::istringstream tabs("drei\tt1\tt2\r\n");
    load_rule_lexicon(tabs, other, key_of, lower);
    EXPECT_EQ(other.at("drei"), "t1\tt2");  // a second TAB stays, the CR goes
}

TEST(DigitScanners, BoundariesAsAWordBoundaryWouldFindThem) {
    struct Case {
        const char* text;
        const char* whole_word;  // ranges and runs, whole-word test on
        const char* any;         // no whole-word test
    };
    // Ranges are replaced first, then the runs left over: in "1-2-3" the range takes 1-2 and the
    // second pass finds 3. In "a3-5" the 3 is glued to a letter, so just the 5 is spelled. Without
    // the whole-word test an ASCII neighbour still blocks a digit, but the two-byte ß no longer
    // does. Its literal is split because "\x9F3" would be read as one escape.
    const Case cases[] = {
        {"3-5 Tage", "<d> bis <f> Tage", "<d> bis <f> Tage"},
        {"a3-5", "a3-<f>", "a3-<f>"},
        {"3-5b", "<d>-5b", "<d>-5b"},
        {"1-2-3", "<b> bis <c>-<d>", "<b> bis <c>-<d>"},
        {"Ma\xC3\x9F" "3", "Ma\xC3\x9F" "3", "Ma\xC3\x9F<d>"},
        {"x_1 2y 7", "x_1 2y <h>", "x_1 2y <h>"},
        {"007, 12", "<aah>, <bc>", "<aah>, <bc>"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expand_digits_two_passes(c.text, " bis ", words_of, true), c.whole_word) << c.text;
        EXPECT_EQ(expand_digits_two_passes(c.text, " bis ", words_of, false), c.any) << c.text;
    }
}

TEST(DigitScanners, AMillionDigitsInOnePass) {
    const std::string digits(1'000'000, '7');
    EXPECT_EQ(expand_digits_two_passes(digits, " bis ", [](std::string_view d) { return std::string(d); }, true),
              digits);
    const std::string range = digits + "-" + digits;
    // The callback returns the length, so the result shows that both sides arrived whole, as
    // 1000000 digits each.
    EXPECT_EQ(expand_digit_ranges(range, "~", [](std::string_view d) { return std::to_string(d.size()); }, true),
              "1000000~1000000");
    EXPECT_TRUE(is_number_token(range));
}

TEST(NumberTokens, Shapes) {
    // A number token is made of digit runs joined by single hyphens, so a hyphen at either end or
    // a doubled one refuses it.
    for (const char* yes : {"1", "12-14", "1-2-3", "007"}) EXPECT_TRUE(is_number_token(yes)) << yes;
    for (const char* no : {"", "-1", "1-", "1--2", "12a", "a", "1 2"}) EXPECT_FALSE(is_number_token(no)) << no;
    EXPECT_TRUE(is_digit_string("0123"));
    EXPECT_FALSE(is_digit_string(""));
    EXPECT_FALSE(is_digit_string("1-2"));
}

TEST(NumberSpeller, EntrySteps) {
    static constexpr std::array<std::string_view, 10> names = {"n0", "n1", "n2", "n3", "n4",
                                                               "n5", "n6", "n7", "n8", "n9"};
    const auto cardinal = [](int value) { return "#" + std::to_string(value); };
    EXPECT_EQ(spell_digit_string("", names, cardinal), "");
    EXPECT_EQ(spell_digit_string("12a", names, cardinal), "12a");
    // A leading zero makes the number be read digit by digit, and a lone "0" takes its name from
    // the table instead of going to cardinal.
    EXPECT_EQ(spell_digit_string("007", names, cardinal), "n0 n0 n7");
    EXPECT_EQ(spell_digit_string("0", names, cardinal), "n0");
    EXPECT_EQ(spell_digit_string("999999", names, cardinal), "#999999");
    EXPECT_EQ(spell_digit_string("1000000", names, cardinal), "1000000");
    // Thirty nines do not fit an int, so the size has to be settled before the digits are
    // converted. Numbers from 1000000 up come back as written.
    EXPECT_EQ(spell_digit_string(std::string(30, '9'), names, cardinal), std::string(30, '9'));
}

TEST(TextWalk, WordsBlanksAndVerbatimRuns) {
    // Capitals are deliberately not letters here, so "Welt" comes out as "W[elt]": the W is copied
    // and the word starts at e.
    const auto is_letter = [](uint32_t c) { return (c >= 'a' && c <= 'z') || c >= 0xC0; };
    const auto upper = [](const std::string& word, std::string& out) { out += "[" + word + "]"; };
    EXPECT_EQ(convert_text_words("  hallo,\tWelt !  ", is_letter, upper), "[hallo], W[elt] !");
    EXPECT_EQ(convert_text_words(" \t\r\n ", is_letter, upper), "");
    EXPECT_EQ(convert_text_words("", is_letter, upper), "");
    // A stray byte reads as its own value: 0xE4 is a letter here.
    EXPECT_EQ(convert_text_words("a\xE4 b", is_letter, upper), "[a\xE4] [b]");
    EXPECT_EQ(collapse_spaces("  a  b  "), "a b");
}

// The mapping and the classes answer the common scripts from tables and
// ranges of their own.
TEST(UnicodeData, MappingAndClassesAreUtf8procsForEveryCodePoint) {
    // Runs one step past U+10FFFF, so that an invalid value is covered too: it must map to itself
    // and be neither letter nor blank.
    for (uint32_t c = 0; c <= 0x110000; ++c) {
        const bool valid = c <= 0x10FFFF;
        const auto code_point = static_cast<utf8proc_int32_t>(c);
        const uint32_t lower = valid ? static_cast<uint32_t>(utf8proc_tolower(code_point)) : c;
        ASSERT_EQ(unicode_simple_lower(c), lower) << std::hex << c;
        const utf8proc_category_t category = valid ? utf8proc_category(code_point) : UTF8PROC_CATEGORY_CN;
        // Of the number categories just the decimal digits count, so signs such as ① or Ⅳ are not
        // part of a word.
        const bool letter_or_digit = category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
                                     category == UTF8PROC_CATEGORY_LT || category == UTF8PROC_CATEGORY_LM ||
                                     category == UTF8PROC_CATEGORY_LO || category == UTF8PROC_CATEGORY_ND;
        ASSERT_EQ(is_unicode_letter_or_digit(c), letter_or_digit) << std::hex << c;
        // TAB to CR are control characters in Unicode, not space separators, so they have to be
        // listed beside the ZS category.
        const bool blank = c == 0x20 || (c >= 0x09 && c <= 0x0D) || category == UTF8PROC_CATEGORY_ZS;
        ASSERT_EQ(is_unicode_blank(c), blank) << std::hex << c;
    }
}

}  // namespace
}  // namespace ostrevane_tts
