/*
 * Pins the rule-based side of English pronunciation with input and output pairs. A word first
 * loses edge punctuation and ASCII capitals; digit strings then become spoken numbers, other words
 * go through letter rules, and a stress mark is placed last. Expected strings are compared byte
 * for byte as UTF-8, so the position of each stress mark counts as much as the sounds.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rules.h"

#include <gtest/gtest.h>

namespace ostrevane_tts {
namespace {

TEST(EnglishRules, NormalizeWordTrimsOnlyAsciiPunctuationAtTheEdges) {
    // Only ASCII is trimmed and lower-cased: the long dash and the capital É come back as they
    // went in, and an apostrophe or hyphen inside a word stays.
    const std::pair<const char*, const char*> cases[] = {
        {"Hello,", "hello"}, {"\"don't!\"", "don't"}, {"...", ""}, {"--", ""}, {"'", ""},
        {"Éclair", "Éclair"}, {"—", "—"}, {"(x-ray)", "x-ray"}, {"-5", "5"}, {"a\x80", "a"},
        // A stray byte is a piece of its own and trimmed; a cut sequence is a
        // longer piece and stays.
        {"\xFF(X)\xFF", "x"}, {"\xE2\x82!", "\xE2\x82"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_word(in), out) << in;
    size_t front = 0;
    // The second argument receives the number of bytes cut from the front, here 2 for the bracket
    // and the minus sign.
    EXPECT_EQ(normalize_word("(-5)", front), "5");
    EXPECT_EQ(front, 2u);
}

TEST(EnglishRules, Numbers) {
    // Cardinals and digit-by-digit readings mark stress differently: 1 is wˈʌn in "21" but ˈwʌn
    // after the point in "3.14". A leading zero, as in "007", selects the digit reading. Commas,
    // underscores and spaces are dropped, so "1_0 0" is read as 100.
    const std::pair<const char*, std::string> cases[] = {
        {"0", "ˈzɪroʊ"},
        {"00", "ˈzɪroʊˌˈzɪroʊ"},
        {"21", "twˈɛntiˌwˈʌn"},
        {"105", "wˈʌnˌhˈʌndɹɪdˌfˈaɪv"},
        {"1234", "wˈʌnˌθˈaʊzəndˌtˈuˌhˈʌndɹɪdˌθˈɝdiˌfˈɔɹ"},
        {"2000000000", "tˈuˌbˈɪljən"},
        {"007", "ˈzɪroʊˌˈzɪroʊˌˈsɛvən"},
        {"3.14", "θɹˈiˌˈpɔɪntˌˈwʌnˌˈfɔɹ"},
        {".5", "ˈzɪroʊˌˈpɔɪntˌˈfaɪv"},
        {"1,000", "wˈʌnˌθˈaʊzənd"},
        {"1,000,001", "wˈʌnˌmˈɪljənˌwˈʌn"},
        {"12.", "twˈɛlv"},
        {" 42\t", "fˈɔɹtiˌtˈu"},
        {"1_0 0", "wˈʌnˌhˈʌndɹɪd"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(english_number_to_ipa(in).value_or("none"), out) << in;
    // The sign is not handled here: "-5" has no reading unless normalize_word has already cut it
    // to "5".
    for (const char* none : {"", "  ", "1.2.3", "12a", "-5", ",", "x"})
        EXPECT_FALSE(english_number_to_ipa(none)) << none;
}

TEST(EnglishRules, LargestValuesAndDigitFallback) {
    // Fifteen nines is the largest cardinal: 999 trillion down to a last group of 999. One more
    // gives no value.
    const std::string nines = *cardinal_to_ipa(999999999999999);
    EXPECT_TRUE(nines.starts_with(below_1000_to_ipa(999) + "ˌtɹˈɪljən"));
    EXPECT_TRUE(nines.ends_with("ˌ" + below_1000_to_ipa(999)));
    EXPECT_FALSE(cardinal_to_ipa(1000000000000000));
    EXPECT_FALSE(cardinal_to_ipa(-1));
    // Past the cardinal limit the text is still read, one digit at a time, even with 20 digits,
    // which exceed a 64-bit integer.
    EXPECT_EQ(*english_number_to_ipa("1000000000000000"), digits_to_ipa("1000000000000000"));
    EXPECT_EQ(*english_number_to_ipa("12345678901234567890"), digits_to_ipa("12345678901234567890"));
    EXPECT_EQ(digits_to_ipa("1a2"), "ˈwʌnˌˈtu");
    EXPECT_EQ(below_100_to_ipa(40), "fˈɔɹti");
    EXPECT_EQ(below_1000_to_ipa(300), "θɹˈiˌhˈʌndɹɪd");
}

TEST(EnglishRules, LetterRules) {
    // "city" shows both steps: the letters give sɪtaɪ, then the stress goes before the diphthong.
    // "be" leaves no vowel, so its mark goes to the front.
    const std::pair<const char*, const char*> cases[] = {
        {"cat", "kˈæt"},    {"make", "mˈeɪk"}, {"these", "ðˈiːs"}, {"night", "nˈaɪt"}, {"city", "sɪtˈaɪ"},
        {"yes", "ˈaɪɛs"},   {"ghost", "ɡˈɒst"}, {"the", "ðˈə"},    {"be", "ˈb"},       {"e", "ˈɛ"},
        {"st", "ˈst"},      {"bought", "bˈoʊt"}, {"nation", "næʃˈən"}, {"Car", "kˈɑɹ"}, {"thick", "θˈɪk"},
        {"high", "hˈaɪ"},   {"123", ""},        {"'--", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(rule_pronunciation(in), out) << in;
    EXPECT_EQ(letters_to_ipa("The"), "ðə");
    EXPECT_EQ(english_function_words().size(), 21u);
}

TEST(EnglishRules, PrimaryStressFollowsTableOrder) {
    EXPECT_EQ(add_primary_stress(""), "");
    // A string that already has a stress mark, even a secondary one, is left alone.
    EXPECT_EQ(add_primary_stress("ˌab"), "ˌab");
    EXPECT_EQ(add_primary_stress("ɪtaɪ"), "ɪtˈaɪ");  // a diphthong wins over an earlier short vowel
    EXPECT_EQ(add_primary_stress("pst"), "ˈpst");
}

}  // namespace
}  // namespace ostrevane_tts
