#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"

#include <gtest/gtest.h>

#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "tests/support/error_of.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;

std::string letters(const std::string& text) { return letters_to_ipa(utf8_to_utf32(text)); }
std::string with_fatha(const std::string& text) { return code_points_to_utf8(add_default_fatha(utf8_to_utf32(text))); }

TEST(ArabicLetters, DiacritizedWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"كَتَبَ", "kataba"},
        {"مُحَمَّدٌ", "muħammadun"},
        {"سَأَلَ", "saʔala"},
        {"آمَنَ", "ʔaːmana"},
        {"كِتَابٌ", "kitaːbun"},  // the alef lengthens the vowel of "ta"
        {"قَالَ", "qaːla"},
        {"عَلَى", "ʕalaaː"},
        {"هُدًى", "hudanaː"},
        {"مَدْرَسَةٌ", "madrasat"},  // the case ending on ة is not written
        {"مَدْرَسَة", "madrasaa"},
        {"وُلِدَ", "uːlida"},
        {"يَوْمُ", "jawmu"},
        {"سَيِّدٌ", "saiːdun"},  // shadda doubles neither و nor ي
        {"اُكْتُبْ", "ktub"},      // an alef with a mark gives nothing
        {"ا", "aː"},
        {"بَِ", "ba"},  // fatha wins over kasra
        {"بْ", "b"},
        {"بّ", "bb"},
        {"ءّ", "ʔ"},  // a glottal stop is never doubled
        {"٣", ""},
        {"،", ""},
        {"abc", ""},
        {"\u0627\u0654\u064E", "ʔa"},  // composed into أ by NFC
        {"\u064Eبَ", "ba"},           // a mark before the first letter is dropped
        {"بَ،ُ", "ba"},                // a mark after a dropped character joins the letter before
        {"ٱَ" "ا", "aː"},              // a vowel without consonant is lengthened too
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(letters(text), expected) << text;
}

TEST(ArabicLetters, DefaultFatha) {
    const std::pair<const char*, const char*> cases[] = {
        {"كتب", "كَتَبَ"},
        {"بّ", "بّ"},
        {"يوم", "يومَ"},
        {"كتب، ok", "كَتَبَ"},
        {"بْ", "بْ"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(with_fatha(text), expected) << text;
    EXPECT_EQ(normalize_diacritized("كتب\xD8 ok"), "كَتَبَ");
}

TEST(ArabicLetters, SunLetterArticle) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"الشَمْسُ", "الشمس", "aʃʃamsu"},
        {"الشَّمْسُ", "الشمس", "aʃʃamsu"},  // the sun letter's own shadda is written once
        {"الرَّجُلُ", "", "arradʒulu"},     // the test reads the diacritized text
        {"الْقَمَرُ", "القمر", "aːlqamaru"},  // moon letter: read by the table
        {"وَالشَّمْسُ", "والشمس", "waːlʃʃamsu"},
        {"", "كتاب", ""},
        {"  الشَمْسُ\t", " الشَّمس ", "aʃʃamsu"},
    };
    for (const auto& [diacritized, word, expected] : cases)
        EXPECT_EQ(diacritized_word_to_ipa(diacritized, word), expected) << diacritized;
    EXPECT_EQ(error_of([] { diacritized_word_to_ipa("ا", "الشمس"); }), "invalid string position");
}

TEST(ArabicLetters, MarksAndStripping) {
    EXPECT_EQ(strip_arabic_marks(U"\u0643\u064E\u0670\u0640\u0661\u06D6x"), U"\u0643\u0640\u0661x");
    EXPECT_EQ(geminate_consonant("tˤ"), "tˤtˤ");
    EXPECT_EQ(geminate_consonant(""), "");
    EXPECT_EQ(marks_vowel_ipa(U"\u0652"), "");
    EXPECT_EQ(marks_vowel_ipa(U"\u064D\u0651"), "in");
    EXPECT_EQ(letter_consonant_ipa(U'\u0629'), "");
    EXPECT_EQ(arabic_sun_letters.size(), 14u);
}

}  // namespace
}  // namespace ostrevane_tts
