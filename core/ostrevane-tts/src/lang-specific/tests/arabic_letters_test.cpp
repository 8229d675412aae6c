#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"

#include <gtest/gtest.h>

#include <random>

#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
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
        {"ب\u0670", "ب\u064E\u0670"},  // a mark that is no haraka leaves the fatha to come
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

// Texts of letters and marks in any order, with what NFC changes among them:
// hamza and madda written apart, harakat out of order, other marks, a Latin
// accent, letters outside the common block.
std::vector<std::u32string> assorted_texts(int count) {
    const std::u32string alphabet =
        U"\u0627\u0644\u0634\u0628\u062A\u0629\u0648\u064A\u0649\u0622\u0623\u0621\u0645\u0640\u064B\u064C\u064D"
        U"\u064E\u064E\u064F\u0650\u0651\u0651\u0652\u0653\u0654\u0655\u0670\u06D6\u0671\u06A9\u0663\u060C a\u00E9e\u0301";
    std::mt19937 random(16105);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    std::vector<std::u32string> texts;
    for (int k = 0; k < count; ++k) {
        // Some begin with the article, or with what NFC makes أل of.
        std::u32string text = k % 4 == 0 ? U"\u0627\u0644" : k % 4 == 1 ? U"\u0627\u0654\u0644" : U"";
        for (int n = length(random); n > 0; --n) text.push_back(alphabet[pick(random)]);
        texts.push_back(std::move(text));
    }
    return texts;
}

// The reading, or the error's message.
template <class Read>
std::string outcome(Read&& read) {
    try {
        return read();
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

std::u32string nfc_of(const std::u32string& text) { return utf8_to_utf32(*nfc_form(code_points_to_utf8(text))); }

// Each cluster's base letter and marks, a space after each.
std::u32string clusters_of(const std::u32string& text) {
    std::u32string out;
    for (const LetterCluster& cluster : split_letter_clusters(text)) out += cluster.base + cluster.marks + U" ";
    return out;
}

// The rules read the text's NFC however it is written, and what they write is in NFC.
TEST(ArabicLetters, ReadAndWriteTheNormalForm) {
    for (const std::u32string& text : assorted_texts(4000)) {
        const std::string utf8 = code_points_to_utf8(text);
        const std::u32string nfc = nfc_of(text);
        EXPECT_EQ(letters_to_ipa(text), letters_to_ipa(nfc)) << utf8;
        const std::u32string fatha = add_default_fatha(text);
        EXPECT_EQ(fatha, add_default_fatha(nfc)) << utf8;
        EXPECT_EQ(fatha, nfc_of(fatha)) << utf8;
        const std::string normalized = normalize_diacritized(utf8);
        EXPECT_EQ(normalized, *nfc_form(normalized)) << utf8;
        EXPECT_EQ(clusters_of(text), clusters_of(nfc)) << utf8;
    }
}

// The converter's path over code points reads a marked word as the string
// functions do, the article's error included.
TEST(ArabicLetters, MarkedWordsReadAsTheStringFunctionsReadThem) {
    const std::vector<std::u32string> texts = assorted_texts(4000);
    ArabicLetterScratch scratch;
    for (size_t k = 0; k + 1 < texts.size(); ++k) {
        const std::u32string marked = nfc_of(texts[k]);
        const std::u32string word = utf8_to_utf32(trim_blanks(code_points_to_utf8(texts[k + 1])));
        if (word.empty()) continue;
        const std::string by_strings = outcome([&] {
            return diacritized_word_to_ipa(normalize_diacritized(code_points_to_utf8(marked)), code_points_to_utf8(word));
        });
        const std::string by_code_points = outcome([&] {
            std::string out = "|";
            append_marked_word_ipa(marked, article_sun_letter(word, scratch), scratch, out);
            return out.substr(1);
        });
        EXPECT_EQ(by_code_points, by_strings) << code_points_to_utf8(marked) << " " << code_points_to_utf8(word);
    }
}

// A word given as its letters and, after some, a run of marks reads as the
// text they make, or is left to the full path with nothing written.
TEST(ArabicLetters, LabeledLettersReadAsTheTextTheyMake) {
    bool plain = false;
    bool left = false;
    for (const std::u32string& text : assorted_texts(4000)) {
        if (text.empty() || is_arabic_mark(text[0])) continue;
        std::u32string letters;
        std::vector<int32_t> mark_at;
        std::vector<std::u32string> marks;
        for (const char32_t c : text) {
            if (!is_arabic_mark(c)) {
                letters.push_back(c);
                mark_at.push_back(-1);
                continue;
            }
            if (mark_at.back() < 0) {
                mark_at.back() = static_cast<int32_t>(marks.size());
                marks.emplace_back();
            }
            marks.back().push_back(c);
        }
        ArabicLetterScratch scratch;
        std::string whole = "|";
        append_marked_word_ipa(text, 0, scratch, whole);
        std::string labeled = "|";
        if (append_plain_labeled_word_ipa(letters, mark_at.data(), marks, labeled)) {
            plain = true;
            EXPECT_EQ(labeled, whole) << code_points_to_utf8(text);
        } else {
            left = true;
            EXPECT_EQ(labeled, "|") << code_points_to_utf8(text);
        }
        // Each label's harakat taken at once: the same reading, or the full path.
        std::string by_harakat = "|";
        if (append_plain_labeled_word_ipa(letters, mark_at.data(), LabelHarakat(marks), by_harakat))
            EXPECT_EQ(by_harakat, whole) << code_points_to_utf8(text);
        else
            EXPECT_EQ(by_harakat, "|") << code_points_to_utf8(text);
    }
    EXPECT_TRUE(plain);
    EXPECT_TRUE(left);
}

// A text's words read in one pass are its blank-separated words read one at
// a time; a text that cleaning would change is left to be cleaned first.
TEST(ArabicLetters, WordsOfATextReadAsEachWordAlone) {
    const std::vector<std::u32string> texts = assorted_texts(4000);
    const std::string blanks[] = {" ", "\t", "  \r\n", "\v\f"};
    ArabicLetterScratch scratch;
    for (size_t k = 0; k + 2 < texts.size(); k += 3) {
        const std::string text = blanks[k % 4] + code_points_to_utf8(texts[k]) + blanks[(k + 1) % 4] +
                                 code_points_to_utf8(texts[k + 1]) + blanks[(k + 2) % 4] + code_points_to_utf8(texts[k + 2]);
        std::u32string expected_stripped = U"x";
        std::vector<std::pair<std::u32string, char32_t>> expected;
        for (size_t i = 0; i < text.size();) {
            const size_t begin = text.find_first_not_of(" \t\n\v\f\r", i);
            if (begin == std::string::npos) break;
            const size_t end = std::min(text.find_first_of(" \t\n\v\f\r", begin), text.size());
            const size_t at = expected_stripped.size();
            char32_t sun_letter = 0;
            if (read_arabic_word(text.substr(begin, end - begin), expected_stripped, sun_letter, scratch))
                expected.emplace_back(expected_stripped.substr(at), sun_letter);
            i = end;
        }
        std::u32string stripped = U"x";
        std::vector<ArabicWordRead> words;
        ASSERT_TRUE(read_arabic_words(text, stripped, words, scratch)) << text;
        EXPECT_EQ(stripped, expected_stripped) << text;
        ASSERT_EQ(words.size(), expected.size()) << text;
        for (size_t w = 0; w < words.size(); ++w) {
            const std::string bytes = text.substr(words[w].bytes_begin, words[w].bytes_size);
            EXPECT_EQ(stripped.substr(words[w].stripped_begin, words[w].stripped_size), expected[w].first) << text;
            EXPECT_EQ(words[w].sun_letter, expected[w].second) << text;
            EXPECT_EQ(words[w].had_marks, code_points_to_utf8(expected[w].first) != bytes) << text;
            EXPECT_EQ(bytes.find_first_of(" \t\n\v\f\r"), std::string::npos) << text;
        }
    }
    for (const std::string& unclean : {std::string("\u0643\u062A\u0628 \xD8"), std::string("a\0\u0628", 4),
                                      std::string("\xED\xA0\x80\u0628"), std::string("\u0628 \xC1\x81")}) {
        std::u32string stripped = U"x";
        std::vector<ArabicWordRead> words(1);
        EXPECT_FALSE(read_arabic_words(unclean, stripped, words, scratch));
        EXPECT_EQ(stripped, U"x");
        EXPECT_EQ(words.size(), 1u);
    }
}

}  // namespace
}  // namespace ostrevane_tts
