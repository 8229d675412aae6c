/*
 * Pins down what normalize_for_quavel makes of raw text before it is spoken: symbols and numbers
 * become words, punctuation and quotes are tidied, and accented letters are folded. The tests
 * compare whole output strings, so a change to one rewriting step shows up wherever it meets
 * another. Tables cover the ordinary rows, and separate tests cover very long digit runs and the
 * exact extent of the letter folding.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-text-normalizer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace ostrevane_tts {
namespace {

TEST(QuavelTextNormalizer, RewritesTheTableRows) {
    // Literals such as "\xC2\xB0" "F" are split because a hex escape takes in every hex digit that
    // follows, and F or 4 would become part of it. Many rows come in pairs that mark a limit: 2024
    // stays but 2100 is read out, 10-20 becomes a range but 20-10 and 5-10 do not, and
    // 12,345,678,901 is read while 1,000,000,000,000 stays.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"It\xE2\x80\x99s 77\xC2\xB0" "F outside", "It's 77 degrees Fahrenheit outside"},
        {"1\xC2\xB0", "1 degree"},
        {"11\xC2\xB0" "F.", "11 degrees Fahrenheit."},
        {"-1\xC2\xB0", "minus 1 degree"},
        {"5 \xC2\xB0" "F", "5 \xC2\xB0" "F"},
        {"she said \xE2\x80\x94 quietly\xE2\x80\xA6", "she said quietly."},
        {"3\xC3\x97" "4=12", "3 times 4 equals 12"},
        {"x\xE2\x89\xA4" "5", "x less than or equal to 5"},
        {"~5 km", "about 5 km"},
        {"a ~ b", "a ~ b"},
        {"Note: see (below) done", "Note, see, below, done"},
        {"at 10:30", "at 10:30"},
        {"Hi \xF0\x9F\x91\x8B there", "Hi there"},
        {"\xC3\x8Csola, Caf\xC3\xA9, M\xC3\xBCller, Dvo\xC5\x99\xC3\xA1k", "Isola, Caf\xC3\xA9, M\xC3\xBCller, Dvor\xC3\xA1k"},
        {"Call +1 555 123 4567.", "Call plus one, five five five, one two three, four five six seven."},
        {"555 1234", "555 1 thousand 234"},
        {"0176 123456", "zero one seven six, one two three four five six"},
        {"1999 2000 2001", "1999 2000 2001"},
        {"Room 007", "Room zero zero seven"},
        {"1,500 men", "1 thousand 500 men"},
        {"2,000,000", "2 million"},
        {"12,345,678,901", "12 billion 345 million 678 thousand 901"},
        {"999, 1999 and 2024", "999, 1999 and 2024"},
        {"2100", "2 thousand 100"},
        {"1,000,000,000,000", "1,000,000,000,000"},
        {"0.5 and 3.14", "0 point 5 and 3 point 14"},
        {"-40,", "minus 40,"},
        {"5% or $5", "5% or $5"},
        {"pages 10-20", "pages 10 to 20"},
        {"20-10 and 5-10", "20-10 and 5-10"},
        {"1990-95 and 2019-2024", "1990 to 95 and 2019 to 2024"},
        {"a 1,200-page book", "a 1 thousand 200-page book"},
        {"a+b, A++", "a plus b, A plus plus"},
    };
    for (const auto& [input, output] : rows) EXPECT_EQ(normalize_for_quavel(input), output) << input;
}

TEST(QuavelTextNormalizer, QuotesSpacesAndEnds) {
    // Quotes at the very end are dropped, both of them in the second row, while a quote inside the
    // text stays. The final apostrophe of roll' is kept because it follows a letter, unlike the
    // one after the full stop in 'done.'
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"\xE2\x80\x9CHello,\xE2\x80\x9D she said.", "\"Hello,\" she said."},
        {"He said \"go\"\"", "He said \"go"},
        {"It was 'done.'", "It was 'done."},
        {"rock 'n' roll'", "rock 'n' roll'"},
        {"  one\t\ttwo\nthree  ", "one two three"},
        {"(aside) yes", ", aside, yes"},
        {"", ""},
    };
    for (const auto& [input, output] : rows) EXPECT_EQ(normalize_for_quavel(input), output) << input;
}

TEST(QuavelTextNormalizer, LongDigitStringsStayAsWritten) {
    // Twenty digits and more are no reading at all, and nothing overflows.
    const std::string twenty = "12345678901234567890";
    EXPECT_EQ(normalize_for_quavel(twenty), twenty);
    // 400 nines exceed even the range of a double, which ends near 1.8e308, so the length has to
    // be dealt with before any conversion.
    const std::string long_run(400, '9');
    EXPECT_EQ(normalize_for_quavel(long_run), long_run);
    // The largest grouped number below a million million is still read out in full.
    EXPECT_EQ(normalize_for_quavel("999,999,999,999"), "999 billion 999 million 999 thousand 999");
}

TEST(QuavelTextNormalizer, FoldsLettersThatDecompose) {
    // Being in Latin-1 does not by itself keep a letter: the first two here fold, while the n with
    // tilde and u with diaeresis below stay. The last letter carries two marks and loses both.
    EXPECT_EQ(normalize_for_quavel("\xC3\x9D\xC3\xBF \xC4\x80 \xC4\x8D \xC8\x98 \xE1\xBB\x87"), "Yy A c S e");
    // Latin-1 letters that stay, and letters that do not decompose.
    EXPECT_EQ(normalize_for_quavel("\xC3\xB1\xC3\xBC \xC3\x9F \xC3\xB8"), "\xC3\xB1\xC3\xBC \xC3\x9F \xC3\xB8");
}

// Feeds in each code point of the two Latin ranges alone and counts those that come back as one
// ASCII letter. The inputs take two or three bytes in UTF-8, so a one-byte letter can only be the
// result of folding. Adding or losing a single fold changes the count.
TEST(QuavelTextNormalizer, FoldsExactly442Letters) {
    size_t folded = 0;
    for (char32_t first : {char32_t{0x00C0}, char32_t{0x1E00}}) {
        const char32_t last = first == 0x00C0 ? 0x024F : 0x1EFF;
        for (char32_t c = first; c <= last; ++c) {
            const std::string out = normalize_for_quavel(utf32_to_utf8(std::u32string(1, c)));
            if (out.size() == 1 && std::isalpha(static_cast<unsigned char>(out[0]))) ++folded;
        }
    }
    EXPECT_EQ(folded, 442u);
}

}  // namespace
}  // namespace ostrevane_tts
