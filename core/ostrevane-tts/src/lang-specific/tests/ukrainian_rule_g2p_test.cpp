/*
 * Ukrainian spelling is checked against exact IPA output, covering softening, stress, hyphens,
 * apostrophes and numbers with their grammatical agreement. The helper converts with stress off by
 * default, so most expected strings show sounds alone, and the stress tests switch it on. Some
 * checks call the static steps directly, because a whole text is treated differently from a single
 * word. The last tests look for general properties on broken input and on a system word list.
 */
#include "core/ostrevane-tts/src/lang-specific/ukrainian-rule-g2p.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/tests/dictionary_words.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "tests/support/fixture_skip.h"
#include "tests/support/g2p_text_properties.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::dictionary_words;
using ostrevane::testing::is_clean_text;
using ostrevane::testing::reads_word_by_word_in_groups;

// Stress is off here by default, unlike in a default-constructed converter, so tests that use the
// class directly expect stress marks.
std::string ipa(const std::string& text, bool with_stress = false, bool expand_digits = true) {
    return UkrainianRuleG2p(UkrainianG2pFlags{with_stress, expand_digits}).text_to_ipa(text, nullptr);
}

TEST(UkrainianConverter, Words) {
    // The rows pin rules that depend on context. The letter я gives ʲa in ля but ja after the
    // apostrophe in п'ять, and ї at the start of a word gives ji. The letter в is ʋ before a vowel
    // and w before a consonant or at the end, so вовк shows both. Letters with no rule are
    // dropped, which leaves only ʒ of ёж.
    const std::pair<const char*, const char*> cases[] = {
        {"мама", "mama"},           {"п'ять", "pjatʲ"},      {"м'ясо", "mjaso"},      {"мʼясо", "mʲaso"},
        {"з'їв", "zjiw"},           {"зїв", "zʲiw"},         {"ля", "lʲa"},           {"льон", "lʲon"},
        {"олія", "olʲija"},         {"ціль", "tsilʲ"},       {"шлях", "ʃlax"},        {"щука", "ʃtʃuka"},
        {"бджола", "bdʒola"},       {"дзеркало", "dzɛɾkalo"}, {"вовк", "ʋowk"},        {"світ", "sʋʲit"},
        {"ЄВРОПА", "jɛwɾopa"},      {"мій", "mʲij"},         {"йому", "jomu"},        {"їх", "jix"},
        {"її", "jiji"},             {"Київ", "kɪjiw"},       {"ёж", "ʒ"},             {"ґанок", "ɡanok"},
        {"сім’я", "sʲimja"},        {"день", "dɛnʲ"},        {"чую", "tʃuju"},        {"хліб", "xlʲib"},
        {"ДЯКУЮ", "dʲakuju"},       {"Й", "j"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(ipa(word), expected) << word;
    EXPECT_EQ(ipa("hello"), "");
    // The dropped Latin word leaves no stray space behind.
    EXPECT_EQ(ipa("hello мама"), "mama");
}

TEST(UkrainianConverter, Stress) {
    // Stress falls on the last vowel but one, or on the only vowel: олія has three vowels and is
    // marked on the second. The mark goes right before the vowel, after any ʲ or j, and a result
    // without vowels gets none.
    const std::pair<const char*, const char*> cases[] = {
        {"мама", "mˈama"}, {"п'ять", "pˈjatʲ"}, {"олія", "olʲˈija"}, {"ёж", "ʒ"}, {"Київ", "kˈɪjiw"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(ipa(word, true), expected) << word;
    // Existing primary and secondary marks are removed before the new one is placed, so marking a
    // string again cannot pile them up.
    EXPECT_EQ(UkrainianRuleG2p::mark_stress("ˈmaˌma"), "mˈama");
    EXPECT_EQ(UkrainianRuleG2p::mark_stress("ʒ"), "ʒ");
}

TEST(UkrainianConverter, MarksHyphensAndText) {
    // A written accent is no word character: it splits the word and stays.
    EXPECT_EQ(ipa("мо\u0301ва"), "mo\u0301ʋa");
    // Each half is stressed as a separate word, so two marks appear.
    EXPECT_EQ(ipa("мо\u0301ва", true), "mˈo\u0301ʋˈa");
    // Called directly, the rules keep hyphens between letters, even doubled ones, but drop them at
    // either end.
    EXPECT_EQ(UkrainianRuleG2p::rules_to_ipa("а-б", false), "a-b");
    EXPECT_EQ(UkrainianRuleG2p::rules_to_ipa("-а", false), "a");
    EXPECT_EQ(UkrainianRuleG2p::rules_to_ipa("а--б", false), "a--b");
    EXPECT_EQ(UkrainianRuleG2p::rules_to_ipa("а-", false), "a");
    // Here the accent vanishes and the word stays whole, while the text path above splits at it
    // and copies it.
    EXPECT_EQ(UkrainianRuleG2p::rules_to_ipa("мо\u0301ва", false), "moʋa");
    EXPECT_EQ(ipa("Мама, тато!\u00A0\t мама"), "mama, tato! mama");
    std::vector<G2pWordTrace> trace;
    // The default constructor has stress on, as the traced IPA shows. The apostrophe belongs to
    // the word, so there is one entry, and its key keeps the capital letter.
    UkrainianRuleG2p().text_to_ipa("П'ять", &trace);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].word, "П'ять");
    EXPECT_EQ(trace[0].key, "П'ять");
    EXPECT_EQ(trace[0].ipa, "pˈjatʲ");
}

TEST(UkrainianConverter, Digits) {
    // Both numbers are expanded, and the hyphen between them ends up with a space on each side.
    EXPECT_EQ(ipa("3-5"), "tɾɪ - pjatʲ");
    EXPECT_EQ(ipa("2024", false, false), "2024");
    EXPECT_EQ(ipa("1000000"), "1000000");
    EXPECT_EQ(ipa("2"), "dʋa");
}

TEST(UkrainianNumbers, Words) {
    // Thousands are feminine, so 1 and 2 become "одна" and "дві" before them, while 1001 still
    // ends in "один". The noun follows the last digits: "тисяча" after 1, "тисячі" after 2 to 4,
    // and "тисяч" otherwise, including after 11 and 12. Hence 21000 takes "тисяча" but 111000
    // takes "тисяч". A leading zero switches to reading digit by digit, and anything above 999999
    // or not purely digits is returned as it came.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"12a", "12a"},
        {"1.5", "1.5"},
        {"0", "нуль"},
        {"00", "нуль нуль"},
        {"007", "нуль нуль сім"},
        {"0123456789", "нуль один два три чотири п'ять шість сім вісім дев'ять"},
        {"1", "один"},
        {"2", "два"},
        {"11", "одинадцять"},
        {"20", "двадцять"},
        {"21", "двадцять один"},
        {"40", "сорок"},
        {"99", "дев'яносто дев'ять"},
        {"100", "сто"},
        {"101", "сто один"},
        {"110", "сто десять"},
        {"200", "двісті"},
        {"999", "дев'ятсот дев'яносто дев'ять"},
        {"1000", "одна тисяча"},
        {"2000", "дві тисячі"},
        {"4000", "чотири тисячі"},
        {"5000", "п'ять тисяч"},
        {"1001", "одна тисяча один"},
        {"11000", "одинадцять тисяч"},
        {"12000", "дванадцять тисяч"},
        {"21000", "двадцять одна тисяча"},
        {"22000", "двадцять дві тисячі"},
        {"25000", "двадцять п'ять тисяч"},
        {"100000", "сто тисяч"},
        {"101000", "сто одна тисяча"},
        {"111000", "сто одинадцять тисяч"},
        {"999999", "дев'ятсот дев'яносто дев'ять тисяч дев'ятсот дев'яносто дев'ять"},
        {"1000000", "1000000"},
        {"999999999999999999999999999999", "999999999999999999999999999999"},
    };
    for (const auto& [digits, words] : cases) EXPECT_EQ(UkrainianRuleG2p::number_to_words(digits), words) << digits;
}

TEST(UkrainianConverter, HostileInput) {
    UkrainianRuleG2p g2p;
    const std::string digits(1'000'000, '5');
    EXPECT_EQ(g2p.text_to_ipa(digits + "-" + digits, nullptr), digits + " - " + digits);
    // The inputs include marks and apostrophes with no letter, a cut-off lead byte, an invalid
    // byte before a whole ї, and an encoded surrogate. The explicit length of 5 keeps the embedded
    // NUL and the letter after it, where a plain C string would end early.
    for (const std::string& text :
         {std::string("\u0301\u0308'\u0306"), std::string("\xD1"), std::string("\xFF\xD1\x97"),
          std::string("м\xED\xA0\x80я"), std::string("ї\0ї", 5), std::string("'''"), std::string("д")})
        EXPECT_TRUE(is_clean_text(g2p.text_to_ipa(text, nullptr), text));
}

// Words of the system's Ukrainian word list (every tenth line).
TEST(UkrainianConverter, DictionaryWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"собака", "sobaka"}, {"місто", "mʲisto"}, {"ніч", "nʲitʃ"},
        {"сім'я", "sʲimja"},  {"пісня", "pʲisnʲa"}, {"вулиця", "ʋulɪtsa"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(ipa(word), expected) << word;

    const std::vector<std::string> words = dictionary_words("/usr/share/dict/ukrainian", false);
    // An empty list would let the loop pass without testing anything, so the test is skipped
    // instead.
    SKIP_IF_MISSING(words.empty(), "no Ukrainian word list");
    UkrainianRuleG2p g2p;
    for (const std::string& word : words) {
        const std::string out = g2p.text_to_ipa(word, nullptr);
        // Unknown letters are dropped silently, so an empty result would reveal a word in which
        // nothing was converted.
        EXPECT_FALSE(out.empty()) << word;
        // The output is decoded first so that whole code points can be compared with the Cyrillic
        // block; one found there would be a letter copied through unread.
        for (const char32_t c : utf8_to_utf32(out)) EXPECT_FALSE(c >= 0x0400 && c <= 0x04FF) << word << " -> " << out;
    }
    // A text of the words reads as its words, one after the other.
    const auto convert = [&](const std::string& text) { return g2p.text_to_ipa(text, nullptr); };
    EXPECT_TRUE(reads_word_by_word_in_groups(convert, words));
}

TEST(UkrainianConverter, IdsAndMatcher) {
    // The expected list goes through the same normaliser, so this check does not depend on how
    // that function writes the ids.
    EXPECT_EQ(UkrainianRuleG2p::dialect_ids(), normalize_dialect_ids({"uk", "uk-UA", "ukrainian"}));
    for (const char* id : {"uk", " UK_ua", "Ukrainian"}) EXPECT_TRUE(UkrainianRuleG2p::matches_dialect(id)) << id;
    // Neither the country code alone nor the language with another region is accepted.
    for (const char* id : {"", "ua", "uk-RU"}) EXPECT_FALSE(UkrainianRuleG2p::matches_dialect(id)) << id;
}

}  // namespace
}  // namespace ostrevane_tts
