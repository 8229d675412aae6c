/*
 * Exact IPA strings pin down the Turkish converter's letter rules, stress placement, word
 * splitting and digit reading. Most checks go through a small helper that builds a fresh converter
 * for each call, while the number and dialect checks call static functions directly. Malformed
 * bytes, huge digit runs and a system dictionary are then checked for general properties of the
 * output rather than for fixed strings.
 */
#include "core/ostrevane-tts/src/lang-specific/turkish-rule-g2p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/tests/dictionary_words.h"
#include "tests/support/fixture_skip.h"
#include "tests/support/g2p_text_properties.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::dictionary_words;
using ostrevane::testing::is_clean_text;
using ostrevane::testing::reads_word_by_word_in_groups;

// Stress and digit expansion are both on unless a test turns them off, and the null argument means
// no word trace is collected.
std::string ipa(const std::string& text, bool with_stress = true, bool expand_digits = true) {
    return TurkishRuleG2p(with_stress, expand_digits).text_to_ipa(text, nullptr);
}

TEST(TurkishConverter, Words) {
    // The rows pin rules that depend on context. Between vowels ğ gives ɰ (ağaç) or j (değil),
    // before a consonant or at the end it lengthens the vowel (dağ, sağlık), and at the start it
    // is silent. Beside front vowels k and g become c and ɟ, yet kâr keeps k. The stress mark
    // stands directly before the last vowel, not before the syllable.
    const std::pair<const char*, const char*> cases[] = {
        {"İstanbul", "istanbˈul"}, {"Iğdır", "ɯːdˈɯɾ"},  {"ışık", "ɯʃˈɯk"},   {"ağaç", "aɰˈatʃ"},
        {"değil", "dejˈil"},       {"yoğurt", "joɰˈuɾt"}, {"dağ", "dˈaː"},     {"kedi", "cedˈi"},
        {"göl", "ɟˈøl"},           {"gözlük", "ɟøzlˈyc"}, {"kâr", "kˈaɾ"},     {"bakkal", "bakkˈal"},
        {"çiçek", "tʃitʃˈec"},     {"şeker", "ʃecˈeɾ"},   {"ĞIDA", "ɯdˈa"},   {"xanthos", "ksanthˈos"},
        {"kitapçı", "citaptʃˈɯ"},  {"öğretmen", "øːɾetmˈen"}, {"sağlık", "saːlˈɯk"}, {"ğ", ""},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(ipa(word), expected) << word;
    EXPECT_EQ(ipa("İstanbul Iğdır", false), "istanbul ɯːdɯɾ");
    // A word is NFC-composed first; in a text the mark splits it.
    EXPECT_EQ(TurkishRuleG2p().word_to_ipa("I\u0307zmir"), "izmˈiɾ");
    EXPECT_EQ(ipa("I\u0307zmir"), "ˈɯ\u0307zmˈiɾ");
}

TEST(TurkishConverter, SplitsAtApostrophesAndMarks) {
    // The suffix counts as a separate word and so carries its own stress; the apostrophe itself is
    // kept.
    EXPECT_EQ(ipa("İstanbul'da"), "istanbˈul'dˈa");
    EXPECT_EQ(ipa("Ankara’ya, gel!"), "ankaɾˈa’jˈa, ɟˈel!");
    // A combining cedilla is no word character: it splits the word.
    EXPECT_EQ(ipa("c\u0327ay"), "dʒ\u0327ˈaj");
    EXPECT_EQ(ipa("çay"), "tʃˈaj");
    // Tabs, no-break and em spaces collapse to one plain space, and the ends are trimmed.
    EXPECT_EQ(ipa(" \t\u00A0su\u2003  su \n"), "sˈu sˈu");
    std::vector<G2pWordTrace> trace;
    TurkishRuleG2p(true, true).text_to_ipa("Su'yu", &trace);
    // The apostrophe gets no entry of its own. The assertion stops the test before a shorter trace
    // could be indexed out of bounds.
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].word, "Su");
    EXPECT_EQ(trace[0].key, "Su");
    EXPECT_EQ(trace[0].source, 2);
    EXPECT_EQ(trace[1].ipa, "jˈu");
}

TEST(TurkishConverter, Digits) {
    EXPECT_EQ(ipa("3-5"), "ˈytʃ - bˈeʃ");
    EXPECT_EQ(ipa("2024", true, false), "2024");
    EXPECT_EQ(ipa("1000000"), "1000000");
    // No whole-word test: only ASCII letters, digits and '_' glue digits.
    EXPECT_EQ(TurkishRuleG2p::expand_digits("x3 3_ ş3"), "x3 3_ şüç");
}

TEST(TurkishNumbers, Words) {
    // A leading zero makes the number read digit by digit. A lone hundred or thousand takes no
    // "bir": 100 is "yüz" and 1000 is "bin", but 2000 is "iki bin". 999999 is the largest value
    // spelled out; longer numbers and mixed text come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "sıfır"},
        {"007", "sıfır sıfır yedi"},
        {"10", "on"},
        {"11", "on bir"},
        {"20", "yirmi"},
        {"21", "yirmi bir"},
        {"99", "doksan dokuz"},
        {"100", "yüz"},
        {"101", "yüz bir"},
        {"110", "yüz on"},
        {"200", "iki yüz"},
        {"1000", "bin"},
        {"1001", "bin bir"},
        {"2000", "iki bin"},
        {"10000", "on bin"},
        {"100000", "yüz bin"},
        {"999999", "dokuz yüz doksan dokuz bin dokuz yüz doksan dokuz"},
        {"1000000", "1000000"},
        {"999999999999999999999999999999", "999999999999999999999999999999"},
        {"3a", "3a"},
        {"", ""},
    };
    for (const auto& [digits, words] : cases) EXPECT_EQ(TurkishRuleG2p::number_to_words(digits), words) << digits;
    std::vector<std::string> words;
    // Each helper gets the first value beyond its range and must append nothing.
    TurkishRuleG2p::tr_append_below_1000(1000, words);
    TurkishRuleG2p::tr_append_under_100(100, words);
    TurkishRuleG2p::tr_append_below_1_000_000(1000000, words);
    EXPECT_TRUE(words.empty());
}

TEST(TurkishConverter, HostileInput) {
    TurkishRuleG2p g2p(true, true);
    // Far too long to spell out, each run passes through as digits, but the hyphen still gains its
    // spaces, as in "3-5".
    const std::string digits(1'000'000, '9');
    EXPECT_EQ(g2p.text_to_ipa(digits + "-" + digits, nullptr), digits + " - " + digits);
    for (const std::string& text : {std::string("\u0327\u0301a\u0327"), std::string("\xC4"), std::string("\xFF\xC4\xB1"),
                                   std::string("a\xED\xA0\x80ğ"), std::string("ğ\0ğ", 4)})
        EXPECT_TRUE(is_clean_text(g2p.text_to_ipa(text, nullptr), text));
}

// Words of the system's Turkish dictionary (every tenth line).
TEST(TurkishConverter, DictionaryWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"kitap", "citˈap"}, {"güzel", "ɟyzˈel"}, {"doğru", "doːɾˈu"}, {"çocuk", "tʃodʒˈuk"}, {"ülke", "ylcˈe"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(ipa(word), expected) << word;

    const std::vector<std::string> words = dictionary_words("/usr/share/hunspell/tr_TR.dic", true);
    // With no words the loop below would pass without checking anything, so the test skips
    // instead. The fixed cases above have already run by then.
    SKIP_IF_MISSING(words.empty(), "no Turkish dictionary");
    TurkishRuleG2p g2p(true, true);
    for (const std::string& word : words) {
        const std::string out = g2p.text_to_ipa(word, nullptr);
        // None of these may survive conversion. Plain k is not listed because it is valid output,
        // as in "bakkˈal".
        for (const char* letter : {"ç", "ş", "ğ", "ı", "ö", "ü", "â", "I", "K"})
            EXPECT_EQ(out.find(letter), std::string::npos) << word << " -> " << out;
        size_t marks = 0;
        // The stress mark takes two bytes in UTF-8, hence the step of two.
        for (size_t pos = 0; (pos = out.find("ˈ", pos)) != std::string::npos; pos += 2) ++marks;
        // One mark a word; an apostrophe starts a word of its own.
        const size_t words_in_it = 1 + static_cast<size_t>(std::count(word.begin(), word.end(), '\''));
        EXPECT_LE(marks, words_in_it) << word << " -> " << out;
    }
    // A text of the words reads as its words, one after the other.
    const auto convert = [&](const std::string& text) { return g2p.text_to_ipa(text, nullptr); };
    EXPECT_TRUE(reads_word_by_word_in_groups(convert, words));
}

TEST(TurkishConverter, IdsAndMatcher) {
    EXPECT_EQ(TurkishRuleG2p::dialect_ids(), (std::vector<std::string>{"tr", "tr-TR", "turkish"}));
    // Matching ignores case and the leading space and takes an underscore for a hyphen, but it
    // does not go by prefix: "tr-CY" fails below.
    for (const char* id : {"tr", " TR_tr", "Turkish"}) EXPECT_TRUE(TurkishRuleG2p::matches_dialect(id)) << id;
    for (const char* id : {"", "tur", "tr-CY"}) EXPECT_FALSE(TurkishRuleG2p::matches_dialect(id)) << id;
}

}  // namespace
}  // namespace ostrevane_tts
