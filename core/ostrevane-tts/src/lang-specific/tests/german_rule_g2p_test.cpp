/*
 * Checks German text-to-IPA conversion at two levels: whole texts through text_to_ipa, and the
 * static steps under it, such as chunk splitting, stress choice, final devoicing and number words.
 * Most whole-text cases go through ipa(), which builds a new converter for the flags and lexicon
 * at hand; the lexicon test keeps one converter for several lookups. A word found in the lexicon
 * takes its entry, and other words are read by the letter rules. Digits become words before that
 * reading, which is why many number cases compare against the IPA of the spelled-out text.
 */
#include "core/ostrevane-tts/src/lang-specific/german-rule-g2p.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/error_of.h"
#include "core/ostrevane-tts/src/lang-specific/tests/dictionary_words.h"
#include "tests/support/fixture_skip.h"
#include "tests/support/g2p_text_properties.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::dictionary_words;
using ostrevane::testing::error_of;
using ostrevane::testing::is_clean_text;
using ostrevane::testing::reads_word_by_word_in_groups;

// The flags are positional: write stress marks, move a mark to just before its vowel, spell out
// digits. Swapping two of them still compiles but changes what the cases test.
constexpr RuleG2pFlags kAll{true, true, true};
constexpr RuleG2pFlags kMarksAsPlaced{true, false, true};
constexpr RuleG2pFlags kNoStress{false, false, true};
constexpr RuleG2pFlags kNoDigits{true, true, false};

// Each call builds its own converter, so no lexicon entry carries over between cases. The null
// second argument asks for no word trace.
std::string ipa(const std::string& text, RuleG2pFlags flags = kAll, std::string lexicon = "") {
    GermanRuleG2p g2p(std::move(lexicon), flags);
    return g2p.text_to_ipa(text, nullptr);
}

// Words of the German word list, read by the letter rules (empty lexicon).
TEST(GermanRules, RealWords) {
    // The rows pit rules against each other. "Tag" ends in k through final devoicing, while the
    // final "ig" of "König" becomes ɪç. "Buch" has x and "ich" has ç, depending on the letter
    // before "ch". "Haus-Tür" loses its hyphen and carries a single stress mark for the whole
    // compound.
    const std::pair<const char*, const char*> cases[] = {
        {"Schach", "ʃˈax"},
        {"König", "kˈønɪç"},
        {"Rose", "ɾˈɔsə"},
        {"Cello", "tsˈəllɔ"},
        {"wachsen", "vˈaksɛn"},
        {"Fenster", "fˈənstɛɾ"},
        {"Stein", "ʃtˈaɪ̯n"},
        {"verstehen", "fəɾstəˈɛn"},
        {"bekommen", "bəkˈɔmmɛn"},
        {"Haus", "hˈaʊ̯s"},
        {"gehen", "ɡəˈɛn"},
        {"Tag", "tˈak"},
        {"Rad", "ɾˈat"},
        {"ich", "ˈɪç"},
        {"Buch", "bˈʊx"},
        {"euch", "ˈɔʏ̯x"},
        {"Hund", "hˈʊnt"},
        {"Kind", "kˈɪnt"},
        {"Wohnung", "vɔnˈʊŋ"},
        {"Zeitung", "tsaɪ̯tˈʊŋ"},
        {"Gesundheit", "ɡəsˈʊndhaɪ̯t"},
        {"Arbeit", "ˈaɾbaɪ̯t"},
        {"Haus-Tür", "hˈaʊ̯stʏɾ"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(ipa(word), expected) << word;
    // Turning stress off removes only the marks; the sounds stay as in the table.
    EXPECT_EQ(ipa("Schach König", kNoStress), "ʃax kønɪç");
}

TEST(GermanRules, ChunksNucleiAndStress) {
    using Chunks = std::vector<std::u32string>;
    // Consonants between two vowels all open the next chunk, so "garten" splits as ga|rten and not
    // gar|ten. Consonants after the last vowel stay with it. These chunks serve the stress rule
    // and are not dictionary syllables.
    EXPECT_EQ(GermanRuleG2p::split_syllables(U"garten"), (Chunks{U"ga", U"rten"}));
    EXPECT_EQ(GermanRuleG2p::split_syllables(U"gesundheit"), (Chunks{U"ge", U"su", U"ndheit"}));
    EXPECT_EQ(GermanRuleG2p::split_syllables(U"haus-tür"), (Chunks{U"haus", U"tür"}));
    EXPECT_EQ(GermanRuleG2p::split_syllables(U"--"), Chunks{});
    EXPECT_EQ(GermanRuleG2p::split_syllables(U"pst"), Chunks{U"pst"});
    // Nuclei are half-open index ranges. In "liebe" the letters "ie" sit at 1 and 2, giving {1,
    // 3}, and the last "e" gives {4, 5}.
    EXPECT_EQ(GermanRuleG2p::vowel_nuclei(U"liebe"),
              (std::vector<std::pair<size_t, size_t>>{{1, 3}, {4, 5}}));
    EXPECT_EQ(GermanRuleG2p::vowel_nuclei(U"lieo"),  // "ie" before a vowel is two nuclei
              (std::vector<std::pair<size_t, size_t>>{{1, 2}, {2, 3}, {3, 4}}));
    // The result is an index into the chunk list. For "verstehen" the prefix "ver" covers three
    // letters; "rste" starts at offset 2, still inside it, so the stress lands on "hen", index 2.
    // In "bekommen" the chunk "ko" starts right where "be" ends and takes index 1.
    EXPECT_EQ(GermanRuleG2p::stressed_syllable_index({U"wo", U"hnung"}, U"wohnung"), 1u);
    EXPECT_EQ(GermanRuleG2p::stressed_syllable_index({U"ve", U"rste", U"hen"}, U"verstehen"), 2u);
    EXPECT_EQ(GermanRuleG2p::stressed_syllable_index({U"be", U"ko", U"mmen"}, U"bekommen"), 1u);
    EXPECT_EQ(GermanRuleG2p::stressed_syllable_index({U"a", U"rbeit"}, U"arbeit"), 0u);
    EXPECT_EQ(GermanRuleG2p::unstressed_prefix_length(U"wider"), 0u);  // the prefix must be shorter
    EXPECT_EQ(GermanRuleG2p::unstressed_prefix_length(U"widerstand"), 5u);
    EXPECT_EQ(GermanRuleG2p::unstressed_prefix_length(U"entgegnen"), 3u);
    // The mark goes before the first vowel, after the opening consonants. A string with no vowel
    // gets it at the front.
    EXPECT_EQ(GermanRuleG2p::mark_primary_stress("ʃtaɪ̯n"), "ʃtˈaɪ̯n");
    EXPECT_EQ(GermanRuleG2p::mark_primary_stress("pst"), "ˈpst");
    EXPECT_EQ(ipa("pst", kMarksAsPlaced), "ˈpst");
    EXPECT_EQ(GermanRuleG2p::ch_sound(U"ich", 1), std::string("ç"));
    EXPECT_EQ(GermanRuleG2p::ch_sound(U"chor", 0), std::string("ç"));
    EXPECT_TRUE(GermanRuleG2p::starts_segment(U"haus-stein", 4));
    EXPECT_FALSE(GermanRuleG2p::starts_segment(U"fenster", 3));
    // Devoicing works on IPA and not on spelling, hence the symbol ɡ in the input.
    EXPECT_EQ(GermanRuleG2p::devoice_final("ʁad"), "ʁat");
    EXPECT_EQ(GermanRuleG2p::devoice_final("taɡ"), "tak");
    // "st" after a hyphen reads as ʃt, just as at the start of a word, while "Fenster" keeps st
    // inside the word.
    EXPECT_EQ(ipa("Haus-Stein", kNoStress), "haʊ̯sʃtaɪ̯n");
}

TEST(GermanLexicon, EntriesVariantsAndFinishing) {
    // The comment, the blank line and the line with no tab add nothing. The three spellings of
    // "weg" share one key, and the all-lower-case one wins although it is neither first nor last.
    // That leaves weg, strasse, staat, zug and fuß: five keys.
    const std::string lexicon =
        "# Wörter\n\nohne tab\nWeg\tveːk\nweg\tvɛk\nWEG\tWEK\r\nstrasse\tˈʃtʁaːsə\nStaat\tˈʃtaːt\n"
        "Zug\tt͡suːk\nfuß\tfuːs\n";
    GermanRuleG2p g2p(lexicon, kAll);
    EXPECT_EQ(g2p.lexicon().at("weg"), "vɛk");
    EXPECT_EQ(g2p.lexicon().size(), 5u);
    EXPECT_EQ(g2p.text_to_ipa("Weg", nullptr), "vɛk");
    EXPECT_EQ(g2p.text_to_ipa("Straße", nullptr), "ʃtɾˈaːsə");  // the "ss" entry, mark moved, ʁ as ɾ
    EXPECT_EQ(g2p.text_to_ipa("Staat", nullptr), "ʃtˈaːt");
    EXPECT_EQ(g2p.text_to_ipa("Zug", nullptr), "tsuːk");         // no tie bar
    EXPECT_EQ(g2p.text_to_ipa("Fuss", nullptr), "fuːs");         // the "ß" entry
    EXPECT_EQ(g2p.text_to_ipa("é - ' ", nullptr), "'");          // empty keys give nothing
    // The same entry under three flag sets: kAll above moves the mark to the vowel, this one
    // leaves it where the lexicon has it, and kNoStress strips it from lexicon entries too.
    EXPECT_EQ(ipa("Staat", kMarksAsPlaced, lexicon), "ˈʃtaːt");
    EXPECT_EQ(ipa("Staat", kNoStress, lexicon), "ʃtaːt");

    // Only the first "ss" becomes "ß" as a variant.
    EXPECT_EQ(ipa("Messbecher", kAll, "meßbecher\tX\n"), "X");
    // "massstab" holds three s in a row. Replacing the first "ss" gives "maßstab", so M is found
    // and the key "masßtab" is not tried.
    EXPECT_EQ(ipa("Massstab", kAll, "maßstab\tM\nmasßtab\tN\n"), "M");
    EXPECT_EQ(ipa("Strasse", kAll, "straße\tS\n"), "S");

    std::vector<G2pWordTrace> trace;
    EXPECT_EQ(g2p.text_to_ipa("Haus-Tür, Weg", &trace), "hˈaʊ̯stʏɾ, vɛk");
    // ASSERT and not EXPECT, since the lines below index the vector and would read past its end if
    // it were shorter.
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].word, "Haus-Tür");
    // The trace keeps the word as written, but its lookup key is lower case with the hyphen
    // removed. Neither field holds the comma that follows.
    EXPECT_EQ(trace[0].key, "haustür");
    EXPECT_EQ(trace[0].source, 2);
    EXPECT_EQ(trace[1].ipa, "vɛk");
}

TEST(GermanText, PunctuationBlanksAndDigits) {
    EXPECT_EQ(ipa(""), "");
    EXPECT_EQ(ipa(" \t\r\n "), "");
    // Runs of blanks shrink to one space and the ends are trimmed, but the space before "!" stays.
    EXPECT_EQ(ipa("  Haus,\tHund !"), "hˈaʊ̯s, hˈʊnt !");
    EXPECT_EQ(ipa("3-5 Tage"), ipa("drei bis fünf Tage"));
    EXPECT_EQ(ipa("007"), ipa("null null sieben"));
    EXPECT_EQ(ipa("21"), "ˈaɪ̯nʊndtsvantsɪç");
    // Numbers above 999999 pass through as digits. Thirty digits would overflow a 64-bit integer,
    // so such runs must not be parsed as one.
    EXPECT_EQ(ipa("1000000 und 123456789012345678901234567890"), ipa("1000000") + " " + ipa("und") +
                                                                       " 123456789012345678901234567890");
    EXPECT_EQ(ipa("1000000"), "1000000");
    EXPECT_EQ(ipa("Maß3"), ipa("Maß"));  // the digit stays glued, the key drops it
    EXPECT_EQ(ipa("12-14", kNoDigits), "12-14");
    EXPECT_EQ(ipa("12-14", kAll), ipa("zwölf bis vierzehn"));
    // A digit run touching a letter is left alone, so "Maß3" and "x2" stay, while the hyphen
    // between two numbers is read as "bis".
    EXPECT_EQ(GermanRuleG2p::expand_digits("Maß3, 3-5 Tage, x2"), "Maß3, drei bis fünf Tage, x2");
}

TEST(GermanText, HugeAndMalformedInput) {
    const std::string digits(1'000'000, '4');
    EXPECT_EQ(ipa(digits), digits);
    EXPECT_EQ(ipa(digits, kNoDigits), digits);
    EXPECT_EQ(ipa(digits + "-" + digits, kNoDigits), digits + "-" + digits);
    // Stray bytes read as U+FFFD, a sign that no key keeps.
    EXPECT_TRUE(is_clean_text(ipa("\xC4\xFF\x80\xE2\x82 \xF0\x9F")));
    // The byte C4 opens a two-byte sequence, but "X" cannot continue it. Only the stray byte is
    // lost; "X" must not be swallowed with it.
    EXPECT_EQ(GermanRuleG2p::normalize_word("\xC4Xy"), "xy");
}

TEST(GermanNumbers, TableAndGuards) {
    // Words are joined or spaced by fixed rules: 1000 is one word, 2000 is two. 123456 splits into
    // 123 and 456, giving "hundert dreiundzwanzig", "tausend", "vierhundert", "sechsundfünfzig". A
    // leading zero makes the digits read one by one, and input that is empty, too large or not all
    // digits comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "null"},
        {"1", "eins"},
        {"21", "einundzwanzig"},
        {"30", "dreißig"},
        {"97", "siebenundneunzig"},
        {"100", "hundert"},
        {"101", "hundert eins"},
        {"110", "hundert zehn"},
        {"200", "zweihundert"},
        {"1000", "eintausend"},
        {"1001", "eintausend eins"},
        {"2000", "zwei tausend"},
        {"2003", "zwei tausend drei"},
        {"21000", "einundzwanzig tausend"},
        {"100000", "hundert tausend"},
        {"123456", "hundert dreiundzwanzig tausend vierhundert sechsundfünfzig"},
        {"999999", "neunhundert neunundneunzig tausend neunhundert neunundneunzig"},
        {"007", "null null sieben"},
        {"1000000", "1000000"},
        {"12a", "12a"},
        {"", ""},
    };
    for (const auto& [digits, words] : cases) EXPECT_EQ(GermanRuleG2p::number_to_words(digits), words) << digits;

    // Each helper throws when its argument lies just outside its range, with its own name as the
    // message. Callers must split a number into parts that fit before calling them.
    std::vector<std::string> tokens;
    EXPECT_EQ(error_of([&] { GermanRuleG2p::append_german_below_1_000_000(1000000, tokens); }),
              "append_german_below_1_000_000");
    EXPECT_EQ(error_of([&] { GermanRuleG2p::append_german_tokens_thousands(1000, tokens); }),
              "append_german_tokens_thousands");
    EXPECT_EQ(error_of([&] { GermanRuleG2p::append_german_tokens_1_999(0, tokens); }), "append_german_tokens_1_999");
    EXPECT_EQ(error_of([] { GermanRuleG2p::german_hundred_head(10); }), "german_hundred_head");
    EXPECT_EQ(error_of([] { GermanRuleG2p::german_under_100_word(100); }), "german_under_100_word");
    // Pins the exception type, which the message checks above do not, and the lower bound.
    EXPECT_THROW(GermanRuleG2p::german_under_100_word(-1), std::out_of_range);
}

TEST(GermanText, ATextReadsAsItsWords) {
    const std::vector<std::string> words = dictionary_words("/usr/share/dict/ngerman", false);
    // The word list depends on the machine, so an empty list skips the test and does not fail it.
    SKIP_IF_MISSING(words.empty(), "no German word list");
    GermanRuleG2p g2p(std::string(), kAll);
    const auto convert = [&](const std::string& text) { return g2p.text_to_ipa(text, nullptr); };
    EXPECT_TRUE(reads_word_by_word_in_groups(convert, words));
}

}  // namespace
}  // namespace ostrevane_tts
