/*
 * Checks the Russian converter from its single steps up to whole texts. A text has its digits
 * spelled as words and is split into words; a word is looked up in the lexicon, whole or by its
 * hyphen pieces, and otherwise goes to the letter rules, and a finishing step adjusts phonemes and
 * stress marks. Many tests go through ipa(), which builds a new converter for each call, while
 * others call the static steps directly. The locale test changes state of the whole process and
 * puts it back at its end.
 */
#include "core/ostrevane-tts/src/lang-specific/russian-rule-g2p.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <stdexcept>

#include "core/ostrevane-tts/src/lang-specific/tests/dictionary_words.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fixture_skip.h"
#include "tests/support/g2p_text_properties.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::dictionary_words;
using ostrevane::testing::error_of;
using ostrevane::testing::is_clean_text;
using ostrevane::testing::reads_word_by_word_in_groups;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

// In order, the three flags switch stress marks, the moving of a mark to the vowel, and the
// spelling of digits.
constexpr RuleG2pFlags kAll{true, true, true};
constexpr RuleG2pFlags kMarksAsPlaced{true, false, true};
constexpr RuleG2pFlags kNoStress{false, false, true};
// Differs from kNoStress in the digit flag alone, so results under the two can be compared
// directly.
constexpr RuleG2pFlags kNoDigits{false, false, false};

// The lexicon argument is the text of a lexicon, not a path; a std::filesystem::path selects the
// constructor that reads a file. With the default empty text, words are worked out by the letter
// rules.
std::string ipa(const std::string& text, RuleG2pFlags flags = kNoStress, std::string lexicon = "") {
    RussianRuleG2p g2p(std::move(lexicon), flags);
    return g2p.text_to_ipa(text, nullptr);
}

// Looks for the block U+0400 to U+04FF, to show that no source letter leaks into a pronunciation.
bool holds_cyrillic(const std::string& text) {
    for (const char32_t c : utf8_to_utf32(text))
        if (c >= 0x0400 && c <= 0x04FF) return true;
    return false;
}

// The letter rules before the finishing step: without and with stress marks.
TEST(RussianRules, LetterRules) {
    struct Case {
        const char* word;
        const char* plain;
        const char* stressed;
    };
    // Without an accent or ё the first syllable is stressed, and unstressed vowels are reduced:
    // "мама" gives "mamə", while the accent in "молоко́" keeps the last o and reduces the two
    // before it. Each piece of "кто-нибудь" gets its own mark. A word without a vowel, such as
    // "вздр", has the mark in front. Letters that are not Russian are dropped, so "hello" gives
    // nothing.
    const Case cases[] = {
        {"мама", "mamə", "mˈamə"},
        {"молоко\u0301", "mələko", "mələkˈo"},
        {"ёлка", "olkə", "ˈolkə"},
        {"ещё", "jɪɕːo", "jɪɕːˈo"},
        {"яма", "jamə", "jˈamə"},
        {"поют", "pojut", "pˈojut"},
        {"день", "dʲenʲ", "dʲˈenʲ"},
        {"жир", "ʐir", "ʐˈir"},
        {"шип", "ʂip", "ʂˈip"},
        {"цирк", "tsirk", "tsˈirk"},
        {"чай", "tɕaj", "tɕˈaj"},
        {"щи", "ɕːi", "ɕːˈi"},
        {"подъезд", "podɪzd", "pˈodɪzd"},
        {"съел", "sɛl", "sˈɛl"},
        {"кто-нибудь", "kto-nʲibudʲ", "ktˈo-nʲˈibudʲ"},
        {"вздр", "vzdr", "ˈvzdr"},
        {"ДОМ", "dom", "dˈom"},
        {"hello", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // Leaving out the marks does not switch off the reduction: stress is still worked out, and
        // the two results differ in the marks alone.
        EXPECT_EQ(RussianRuleG2p::rules_to_ipa(c.word, false), c.plain) << c.word;
        EXPECT_EQ(RussianRuleG2p::rules_to_ipa(c.word, true), c.stressed) << c.word;
    }
}

TEST(RussianRules, SyllablesAndStress) {
    using Syllables = std::vector<std::u32string>;
    EXPECT_EQ(RussianRuleG2p::syllabify("молоко"), (Syllables{U"мо", U"ло", U"ко"}));
    // Consonants between two vowels go to the later syllable, so "стр" opens the second one.
    // Consonants after the last vowel stay with it, as in "будь".
    EXPECT_EQ(RussianRuleG2p::syllabify("сестра"), (Syllables{U"се", U"стра"}));
    EXPECT_EQ(RussianRuleG2p::syllabify("кто-нибудь"), (Syllables{U"кто", U"ни", U"будь"}));
    // A piece without a vowel is still one syllable, whereas hyphens alone give none.
    EXPECT_EQ(RussianRuleG2p::syllabify("вздр"), (Syllables{U"вздр"}));
    EXPECT_EQ(RussianRuleG2p::syllabify("--"), Syllables{});
    const Syllables moloko{U"мо", U"ло", U"ко"};
    // The accent follows the second о, so the index is 1, counted from zero. Without a mark the
    // answer is 0.
    EXPECT_EQ(RussianRuleG2p::stressed_syllable(moloko, "моло\u0301ко"), 1u);
    EXPECT_EQ(RussianRuleG2p::stressed_syllable(moloko, "молоко"), 0u);
    // A mark after a consonant stresses nothing; ё wins over an accent.
    EXPECT_EQ(RussianRuleG2p::stressed_syllable(moloko, "мол\u0301око"), 0u);
    EXPECT_EQ(RussianRuleG2p::stressed_syllable({U"ё", U"жи\u0301к"}, "ёжи\u0301к"), 0u);
    // Position 7 lies past the end of a word of six letters and three vowels; the answer falls
    // back to the first syllable.
    EXPECT_EQ(RussianRuleG2p::syllable_of_vowel(moloko, 7), 0u);
    // Letters are lowered and the accent and hyphen are kept, because the stress search needs
    // them. Blanks, comma, digit, Latin x and ѐ are dropped.
    EXPECT_EQ(RussianRuleG2p::stress_marked_letters("  Мо\u0301ре, ѐ x-1 "), "мо\u0301ре-");
}

// Through the finishing step, with stress off: the outputs carry
// normalize_russian_ipa's phonemes (no "ə", "ɐ" or "ʂ").
TEST(RussianConverter, FinishedWordsOutsideTheLexicon) {
    // The letter rules give "mamə" and "ʂip" for two of these words; the finishing step turns them
    // into "mama" and "ʃip".
    const std::pair<const char*, const char*> cases[] = {
        {"что", "ʃto"}, {"жить", "ʒitʲ"}, {"поле", "polʲi"}, {"мама", "mama"}, {"шип", "ʃip"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(ipa(word), expected) << word;
    for (const char* word : {"мама", "молоко", "шапка", "хорошо"}) {
        // Run with stress on as well, since the replacement of these phonemes must not depend on
        // the flags.
        const std::string out = ipa(word, kAll);
        EXPECT_EQ(out.find("ə"), std::string::npos) << word;
        EXPECT_EQ(out.find("ʂ"), std::string::npos) << word;
        EXPECT_EQ(out.find("ɐ"), std::string::npos) << word;
    }
}

TEST(RussianConverter, StressSwitches) {
    const std::string lexicon = "дом\tdˈom\nзамок\tzˈamək\nмост\tmˈost\n";
    EXPECT_EQ(ipa("дом", kAll, lexicon), "dˈom");
    EXPECT_EQ(ipa("дом", kNoStress, lexicon), "dom");
    // A mark before the onset moves to the vowel only with vocoder stress.
    EXPECT_EQ(ipa("мост", kAll, "мост\tˈmost\n"), "mˈost");
    EXPECT_EQ(ipa("мост", kMarksAsPlaced, "мост\tˈmost\n"), "ˈmost");
    // Secondary marks go too when stress is off; an acute in a stored
    // pronunciation still becomes a mark in the phoneme fix-ups.
    EXPECT_EQ(ipa("мост", kNoStress, "мост\tˌmoˈst\n"), "most");
    // The acute is not removed along with the stress marks, and the same fix-ups turn ɨ into y.
    EXPECT_EQ(ipa("мост", kNoStress, "мост\tmɨ\u0301st\n"), "mˈyst");
}

TEST(RussianLexicon, DuplicatesAccentsAndKeys) {
    // A capitalised line, then a lower-case one: the lower-case line wins.
    EXPECT_EQ(ipa("мир", kNoStress, "Мир\tpeace\nмир\tmir\n"), "mir");
    // The lower-case line first: the later capitalised line is ignored.
    EXPECT_EQ(ipa("мир", kNoStress, "мир\tmir\nМир\tpeace\nмир\tworld\n"), "mir");
    // Two capitalised lines: the first.
    EXPECT_EQ(ipa("Мир", kNoStress, "МИР\tfirst\nМир\tsecond\n"), "first");
    // An accent in the file's word and a plain word in the text meet.
    EXPECT_EQ(ipa("замок", kNoStress, "замо\u0301к\tzamok\n"), "zamok");
    // The same key function has to serve the file and the text, or an accented entry would not be
    // found for a plain word.
    EXPECT_EQ(RussianRuleG2p::lexicon_key("  Замо\u0301к\t"), "замок");
    // Unlike an accent, the dots of ё are part of the key, so a lexicon entry with ё does not
    // answer for a word written with е.
    EXPECT_NE(RussianRuleG2p::lexicon_key("всё"), RussianRuleG2p::lexicon_key("все"));
    // The breve of й must survive the removal of accents, or the key would begin with и.
    EXPECT_EQ(RussianRuleG2p::lexicon_key("Йод"), "йод");
    EXPECT_EQ(RussianRuleG2p::lexicon_key("ЁЖ"), "ёж");
    // Here the base letter is kept and its mark goes: ѐ becomes е and Ӂ becomes ж. The letter
    // rules, by contrast, drop a precomposed Ѐ altogether.
    EXPECT_EQ(RussianRuleG2p::lexicon_key("ѐлка-Ӂ"), "елка-ж");
    EXPECT_EQ(RussianRuleG2p::lexicon_key("мiр'2x"), "мр");
    EXPECT_EQ(RussianRuleG2p::lexicon_key("hello"), "");

    std::istringstream in(
        "# comment\n"
        " #мир\tkept\n"      // blanks before '#': not a comment
        "  #x\tskipped\n"    // no Russian letter: empty key
        "без табуляции\n"
        "\n"
        "кот\tkot\r\n"
        "кит\t\n");
    // The map starts with an entry that is absent from the expected result: this loader replaces
    // the contents, while load_rule_lexicon keeps keys that are already present.
    RuleLexicon lexicon{{"old", "entry"}};
    RussianRuleG2p::load_lexicon(in, lexicon);
    EXPECT_EQ(lexicon, (RuleLexicon{{"мир", "kept"}, {"кот", "kot"}, {"кит", ""}}));
}

TEST(RussianLexicon, PalatalMarksAndHyphenPieces) {
    const std::string lexicon = "ток\tto⁽ʲ⁾k\nкак\tkak\nто\tto\n";
    // The palatal mark in raised brackets becomes a plain ʲ.
    EXPECT_EQ(ipa("ток", kNoStress, lexicon), "toʲk");
    // "как-то" has no entry of its own, but both pieces have one, so their pronunciations are
    // joined with the hyphen.
    EXPECT_EQ(ipa("как-то", kNoStress, lexicon), "kak-to");
    // One piece missing: the whole word goes to the letter rules.
    EXPECT_EQ(ipa("как-нибудь", kNoStress, lexicon), ipa("как-нибудь"));
    EXPECT_EQ(ipa("как-нибудь"), "kak-nʲibudʲ");
}

TEST(RussianLexicon, FileAndErrors) {
    TempDir dir;
    const auto path = dir.path() / "dict.tsv";
    write_file(path, "мир\tmˈir\n");
    // Default flags keep the stress mark of the entry, as the next check shows.
    RussianRuleG2p from_file(path);
    EXPECT_EQ(from_file.text_to_ipa("мир", nullptr), "mˈir");
    EXPECT_EQ(from_file.dialect(), "ru-RU");
    const std::filesystem::path missing = dir.path() / "none.tsv";
    EXPECT_EQ(error_of([&] { RussianRuleG2p g2p(missing, kAll); }),
              "Russian G2P: cannot read lexicon " + missing.string());
    EXPECT_EQ(error_of([&] { RussianRuleG2p g2p(missing); }), "Russian G2P: cannot read lexicon " + missing.string());
    // An empty lexicon text is accepted, unlike a file that cannot be read.
    EXPECT_TRUE(RussianRuleG2p(std::string(), kAll).lexicon().empty());
}

TEST(RussianConverter, SplitsWordsAndKeepsOtherText) {
    const std::string lexicon = "мир\tmir\n";
    EXPECT_EQ(ipa("Hello, мир!", kNoStress, lexicon), "Hello, mir!");
    // A run of blanks, line ends included, shrinks to one space, and blanks at either end vanish.
    EXPECT_EQ(ipa(" \t мир \r\n\n мир  ", kNoStress, lexicon), "mir mir");
    // A hyphen standing alone is not a word; it is copied.
    EXPECT_EQ(ipa("- мир", kNoStress, lexicon), "- mir");
    std::vector<G2pWordTrace> trace;
    RussianRuleG2p g2p(lexicon, kNoStress);
    EXPECT_EQ(g2p.text_to_ipa("Мир, world", &trace), "mir, world");
    // "world" has no Cyrillic letter, so it is copied without a trace record. The check must stop
    // the test on failure, because trace[0] is read next.
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].word, "Мир");
    EXPECT_EQ(trace[0].key, "мир");
    EXPECT_EQ(trace[0].source, 2);
    EXPECT_EQ(trace[0].ipa, "mir");
}

TEST(RussianConverter, Digits) {
    const std::string lexicon = "три\ttri\nпять\tpʲatʲ\nдва\tdva\n";
    // The hyphen of a range gets a blank on each side, so the two numbers are looked up as
    // separate words and not as one hyphenated word.
    EXPECT_EQ(ipa("3-5", kNoStress, lexicon), "tri - pʲatʲ");
    EXPECT_EQ(ipa("в 2 раза", kNoStress, lexicon), ipa("в два раза", kNoStress, lexicon));
    // Expansion off: a year stays as written.
    EXPECT_EQ(ipa("в 2024", kNoDigits), ipa("в") + " 2024");
    // Digits glued to a letter of any script stay digits.
    EXPECT_EQ(RussianRuleG2p::expand_digits("5км x3 3ä 1234567"), "5км x3 3ä 1234567");
}

TEST(RussianNumbers, Words) {
    // The thousands count is feminine, "одна" and "две", while the ones stay masculine, so 1001
    // ends in "один". The noun follows the last digits of the count: 21 takes "тысяча", 22 takes
    // "тысячи", but 11 and 111 take "тысяч" although they end in 1. Leading zeros are read digit
    // by digit, and input that is not all digits comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "ноль"},
        {"00", "ноль ноль"},
        {"007", "ноль ноль семь"},
        {"1", "один"},
        {"21", "двадцать один"},
        {"112", "сто двенадцать"},
        {"200", "двести"},
        {"1000", "одна тысяча"},
        {"1001", "одна тысяча один"},
        {"2000", "две тысячи"},
        {"5000", "пять тысяч"},
        {"11000", "одиннадцать тысяч"},
        {"21000", "двадцать одна тысяча"},
        {"22000", "двадцать две тысячи"},
        {"111000", "сто одиннадцать тысяч"},
        {"999999", "девятьсот девяносто девять тысяч девятьсот девяносто девять"},
        {"1000000", "1000000"},
        {"999999999999999999999999999999", "999999999999999999999999999999"},
        {"-5", "-5"},
        {"1.5", "1.5"},
        {"1 5", "1 5"},
        {"", ""},
    };
    for (const auto& [digits, words] : cases) EXPECT_EQ(RussianRuleG2p::number_to_words(digits), words) << digits;
    std::vector<std::string> words;
    // The helpers throw an error carrying their own name when a value is out of range. Zero is
    // refused here, as "ноль" belongs to the caller.
    EXPECT_EQ(error_of([&] { RussianRuleG2p::ru_append_cardinal_1_to_999(0, false, words); }),
              "ru_append_cardinal_1_to_999");
    EXPECT_EQ(error_of([&] { RussianRuleG2p::ru_append_under_100(100, false, words); }),
              "ru_append_under_100");
    EXPECT_EQ(error_of([&] { RussianRuleG2p::ru_ones_digit(10, false); }), "ru_ones_digit");
    EXPECT_EQ(error_of([&] { RussianRuleG2p::ru_append_below_1_000_000(1000000, words); }),
              "ru_append_below_1_000_000");
}

// The same text converts the same whatever character locale the process
// has, and the converter leaves the locale as it found it.
TEST(RussianConverter, IndependentOfTheLocale) {
    // Mixes letters outside ASCII, a title-case letter and number signs, whose class and lower
    // case could vary if the C library's locale were asked.
    const std::string text = "Ѐлка ÀÉ Ωμέγα straße Ёж ǅ ⅰ ① мир";
    // A null second argument only queries the locale. The result is copied into a string because a
    // later setlocale call may overwrite it.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    std::vector<G2pWordTrace> in_c;
    const std::string c_result = RussianRuleG2p(std::string(), kAll).text_to_ipa(text, &in_c);
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    // A system may lack this locale; the comparison is then left out.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
        std::vector<G2pWordTrace> in_utf8;
        EXPECT_EQ(RussianRuleG2p(std::string(), kAll).text_to_ipa(text, &in_utf8), c_result);
        // The sizes have to agree before the loop indexes both traces with the same i.
        ASSERT_EQ(in_utf8.size(), in_c.size());
        for (size_t i = 0; i < in_c.size(); ++i) EXPECT_EQ(in_utf8[i].key, in_c[i].key);
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
    }
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_CTYPE, before.c_str());
    // Only words with a Cyrillic code point are converted; the letter rules
    // drop a precomposed Ѐ.
    EXPECT_EQ(c_result, "lkˈa ÀÉ Ωμέγα straße ˈoʒ ǅ ⅰ ① mʲˈir");
}

TEST(RussianConverter, HostileInput) {
    RussianRuleG2p g2p(std::string(), kAll);
    const std::string digits(1'000'000, '7');
    const std::string out = g2p.text_to_ipa(digits + " и " + digits + "-" + digits, nullptr);
    // Numbers this long are not spelled, so the first one comes back digit for digit, followed by
    // the blank.
    EXPECT_EQ(out.substr(0, digits.size() + 1), digits + " ");
    // The range hyphen gets its blanks even though neither side is spelled; the 3 is the length of
    // " - ".
    EXPECT_EQ(out.substr(out.size() - digits.size() - 3), " - " + digits);
    // Covers accents with no letter to belong to, a lead byte with nothing after it, bytes that
    // UTF-8 does not use, an encoded surrogate, a value above U+10FFFF and a NUL. The NUL case
    // passes its length, because a construction from the pointer alone would stop there.
    for (const std::string& text :
         {std::string("\u0301\u0301мир\u0301\u0301"), std::string("-\u0301-\u0301"), std::string("\xD0"),
          std::string("\xFF\xFE\xD0\xBC\xD0"), std::string("м\xED\xA0\x80р"), std::string("ё\xF4\x90\x80\x80ж"),
          std::string("а\0б", 3)}) {
        EXPECT_TRUE(is_clean_text(g2p.text_to_ipa(text, nullptr), text));
        // Calls the letter rules directly too, since they must cope with broken bytes without the
        // word splitting in front of them.
        EXPECT_TRUE(is_clean_text(RussianRuleG2p::rules_to_ipa(text, true), text));
    }
}

// Words of the system's Russian dictionary, worked out by the letter rules.
TEST(RussianRules, DictionaryWords) {
    // None of these carries an accent, so the first syllable counts as stressed: "собака" keeps
    // its first о and reduces the two later vowels to ə.
    const std::pair<const char*, const char*> cases[] = {
        {"собака", "sobəkə"}, {"город", "ɡorəd"},      {"книга", "knʲiɡə"},
        {"письмо", "pʲisʲmə"}, {"объект", "obɪkt"},    {"семья", "sʲemʲə"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(RussianRuleG2p::rules_to_ipa(word, false), expected) << word;

    const std::vector<std::string> words = dictionary_words("/usr/share/hunspell/ru_RU.dic", true);
    // Comes after the fixed words, so those are checked even where the dictionary is not
    // installed.
    SKIP_IF_MISSING(words.empty(), "no Russian dictionary");
    // One converter serves the whole list, so a word must not be affected by the ones converted
    // before it.
    RussianRuleG2p g2p(std::string(), kAll);
    for (const std::string& word : words) {
        const std::string out = g2p.text_to_ipa(word, nullptr);
        // A dictionary word has letters the rules can read, so an empty result would mean that it
        // was lost.
        EXPECT_FALSE(out.empty()) << word;
        EXPECT_FALSE(holds_cyrillic(out)) << word << " -> " << out;
    }
    // A text of the words reads as its words, one after the other.
    const auto convert = [&](const std::string& text) { return g2p.text_to_ipa(text, nullptr); };
    EXPECT_TRUE(reads_word_by_word_in_groups(convert, words));
}

TEST(RussianConverter, IdsAndMatcher) {
    // Both sides hold the normalized form of the ids, so the check does not depend on how the four
    // spellings are written.
    EXPECT_EQ(RussianRuleG2p::dialect_ids(), normalize_dialect_ids({"ru", "ru-RU", "ru_ru", "russian"}));
    for (const char* id : {"ru", " RU-ru ", "Russian", "ru_RU"}) EXPECT_TRUE(RussianRuleG2p::matches_dialect(id)) << id;
    // The whole id has to match: "rus" and "ru-UA" begin with "ru" and are still refused.
    for (const char* id : {"uk", "", "rus", "ru-UA"}) EXPECT_FALSE(RussianRuleG2p::matches_dialect(id)) << id;
}

}  // namespace
}  // namespace ostrevane_tts
