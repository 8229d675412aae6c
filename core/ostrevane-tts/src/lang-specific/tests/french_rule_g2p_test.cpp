/*
 * Checks the French converter from the letter rules up to the OstrevaneG2P front end, comparing
 * exact IPA strings. A text is split into words, digits are spelled out, each word is read from
 * the lexicon, the built-in tables or the letter rules, and liaison then joins neighbours by their
 * word-class tags before the result is returned. The static steps are tested alone first, so a
 * failing whole-text case can be traced to its step. The lexicon and the tag lists come in as text
 * or as files, and the last test fixes which source wins.
 */
#include "core/ostrevane-tts/src/lang-specific/french-rule-g2p.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "core/ostrevane-tts/src/lang-specific/french-letter-rules.h"
#include "core/ostrevane-tts/src/lang-specific/tests/dictionary_words.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fixture_skip.h"
#include "tests/support/g2p_text_properties.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::dictionary_words;
using ostrevane::testing::error_of;
using ostrevane::testing::is_clean_text;
using ostrevane::testing::reads_word_by_word_in_groups;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using Files = std::unordered_map<std::string, std::string>;

// The five switches are, in order, stress marks, liaison, optional liaison, letter rules for
// unknown words, and digit expansion. The empty braces rely on the struct's defaults having all
// five on; a changed default would alter most expectations below.
constexpr FrenchG2pFlags kAll{};
constexpr FrenchG2pFlags kNoStress{false, true, true, true, true};
constexpr FrenchG2pFlags kNoOov{true, true, true, false, true};

// The keys of lists are tags such as "NOUN" and the values are CSV text. With no lists no word has
// a tag, so liaison is left with what it knows by spelling.
std::string ipa(const std::string& text, FrenchG2pFlags flags = kAll, std::string lexicon = "", Files lists = {}) {
    FrenchRuleG2p g2p(std::move(lexicon), std::move(lists), flags);
    return g2p.text_to_ipa(text, nullptr);
}

// A word list in the CSV form: a "form" header, one form a line.
std::string csv(std::initializer_list<const char*> forms) {
    std::string text = "form,lemma\n";
    for (const char* form : forms) text += std::string(form) + ",x\n";
    return text;
}

// A small lexicon and word lists for the liaison cases.
const char* const kLexicon =
    "les\tle\namis\tami\nami\tami\nun\tœ̃\nhéros\teʁo\ndans\tdɑ̃\nhomme\tɔm\net\te\nalors\talɔʁ\ndes\tde\n"
    "chat\tʃa\n";
// "des", "alors" and "chat" are in the lexicon but in no list here. They reach liaison untagged,
// which the cases for built-in determiners and for "et" depend on.
Files liaison_lists() {
    return {{"DET", csv({"les", "un"})},
            {"NOUN", csv({"amis", "ami", "héros", "homme"})},
            {"PREP", csv({"dans"})},
            {"CONJ", csv({"et"})}};
}

TEST(FrenchLetterRules, Words) {
    struct Case {
        const char* word;
        const char* plain;
        const char* stressed;
    };
    // Each hyphen part is read and stressed by itself, so "arc-en-ciel" carries three marks.
    // Position in the word matters too: "tion" becomes sjɔ̃ at the end of "nation" but is read
    // letter by letter in "nationale".
    const Case cases[] = {
        {"arc-en-ciel", "aʁk-ɑ̃-siəl", "ˈaʁk-ˈɑ̃-siˈəl"},
        {"eau", "o", "ˈo"},
        {"eaux", "o", "ˈo"},
        {"beaucoup", "boku", "bokˈu"},
        {"chant", "ʃɑ̃", "ʃˈɑ̃"},
        {"nation", "nasjɔ̃", "nasjˈɔ̃"},
        {"nationale", "national", "nationˈal"},
        {"bien", "bjɛ̃", "bjˈɛ̃"},
        {"ment", "mɑ̃", "mˈɑ̃"},
        {"petit", "pəti", "pətˈi"},
        {"part", "paʁ", "pˈaʁ"},
        {"gens", "ʒɑ̃", "ʒˈɑ̃"},
        {"rose", "ʁo", "ʁˈo"},
        {"deux", "dø", "dˈø"},
        {"taxi", "tazi", "tazˈi"},
        {"examen", "əzamɑ̃", "əzamˈɑ̃"},
        {"xavier", "ɡzaviəʁ", "ɡzaviˈəʁ"},
        {"accès", "aksɛ", "aksˈɛ"},
        {"façon", "fasɔ̃", "fasˈɔ̃"},
        {"cçé", "kse", "ksˈe"},
        {"parlaient", "paʁlɛ", "paʁlˈɛ"},
        {"cœur", "køʁ", "kˈøʁ"},
        {"nœud", "nø", "nˈø"},
        {"agneau", "aɲo", "aɲˈo"},
        {"qui", "ki", "kˈi"},
        {"thé", "te", "tˈe"},
        {"pst", "pst", "ˈpst"},
        {"l'eau", "lo", "lˈo"},
        {"EAU", "o", "ˈo"},
        // Further words of the French word list.
        {"enfant", "ɑ̃fɑ̃", "ɑ̃fˈɑ̃"},
        {"temps", "tɑ̃ps", "tˈɑ̃ps"},
        {"soleil", "solɛj", "solˈɛj"},
        {"travail", "tʁavaj", "tʁavˈaj"},
        {"loin", "lwɛ̃", "lwˈɛ̃"},
        {"grand", "ɡʁɑ̃", "ɡʁˈɑ̃"},
        {"fromage", "fʁomaʒ", "fʁomˈaʒ"},
        {"garçon", "ɡaʁsɔ̃", "ɡaʁsˈɔ̃"},
        {"gueule", "ɡøl", "ɡˈøl"},
        {"photo", "foto", "fotˈo"},
        {"hiver", "ivəʁ", "ivˈəʁ"},
        {"école", "ekol", "ekˈol"},
        {"jardin", "ʒaʁdɛ̃", "ʒaʁdˈɛ̃"},
        {"lait", "lɛ", "lˈɛ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(french_oov_word_to_ipa(c.word, false), c.plain) << c.word;
        EXPECT_EQ(french_oov_word_to_ipa(c.word, true), c.stressed) << c.word;
    }
    // Input that yields no phones gives an empty string rather than a lone stress mark. One silent
    // part is enough to empty a compound: "arc-e" gives nothing although "arc" alone could be
    // read.
    for (const char* silent : {"", "   ", "-", "--", "h", "e", "arc-e", "Ö", "123'"})
        EXPECT_EQ(french_oov_word_to_ipa(silent, true), "") << silent;
}

TEST(FrenchLetterRules, Steps) {
    // Letters are lower-cased first and filtered afterwards. Blanks, apostrophes and digits go,
    // and so do ñ and ö, which are outside the French set.
    EXPECT_EQ(french_oov_letters("L'ÉTÉ Œuf Ÿ9ñö"), U"létéœufÿ");
    // Every trailing e leaves the stem; a stem of nothing keeps the phones.
    EXPECT_EQ(french_oov_drop_final_consonants("ʁuz", U"rousee"), "ʁu");
    EXPECT_EQ(french_oov_drop_final_consonants("ɛs", U"ee"), "ɛs");
    // The last phone goes only if it fits the last letter of the stem: s on a stem in s leaves ʁu.
    // In the first case above, "rousee" shrinks to "rous", and its final z is dropped as well.
    EXPECT_EQ(french_oov_drop_final_consonants("ʁus", U"rous"), "ʁu");
    EXPECT_EQ(french_oov_drop_final_consonants("ʁus", U"rout"), "ʁus");  // the stem ends in t, not s
    EXPECT_EQ(french_oov_drop_final_consonants("wt", U"ot"), "w");        // w counts as a vowel phone
    EXPECT_EQ(french_oov_drop_final_consonants("apt", U"apt"), "apt");    // t after p stays, so p does too
    EXPECT_EQ(french_oov_drop_final_consonants("t", U"t"), "t");
    EXPECT_EQ(french_oov_mark_stress("ɑ̃fɑ̃tə"), "ɑ̃fˈɑ̃tə");  // the last nasal vowel wins over a later vowel
    EXPECT_EQ(french_oov_mark_stress("aʁ"), "ˈaʁ");
    // A mark already present is left alone, so marking twice does no harm.
    EXPECT_EQ(french_oov_mark_stress("pˈa"), "pˈa");
    EXPECT_EQ(french_oov_mark_stress(""), "");
    // Positions are byte offsets. ɑ takes two bytes, so the combining tilde starts at 2. A
    // negative position or one past the end answers false instead of reading outside the string.
    EXPECT_TRUE(is_french_vowel_phone_at("ɑ̃t", 2));   // the tilde, with a phone after it
    EXPECT_FALSE(is_french_vowel_phone_at("ɑ̃", 2));   // the tilde at the end
    EXPECT_TRUE(is_french_vowel_phone_at("ʁ", 0));
    EXPECT_FALSE(is_french_vowel_phone_at("a", -1));
    EXPECT_FALSE(is_french_vowel_phone_at("a", 1));
    EXPECT_TRUE(french_oov_matches_at(U"eau", 0, "eau"));
    // An empty pattern matches even at the end of the word, while a pattern that runs past the
    // end, such as "aux" at position 1 of "eau", does not.
    EXPECT_TRUE(french_oov_matches_at(U"eau", 3, ""));
    EXPECT_FALSE(french_oov_matches_at(U"eau", 1, "aux"));
    EXPECT_EQ(french_oov_consonant_phones().size(), 16u);
    EXPECT_EQ(french_oov_lower(U'Ö'), U'ö');
    EXPECT_FALSE(is_french_letter(U'ö'));
    EXPECT_FALSE(is_french_vowel_letter(U'ÿ'));
}

// Every tenth word of the system's French word list: no spelling letter is
// left over in the IPA.
TEST(FrenchLetterRules, DictionaryWordsLeaveNoLetters) {
    const std::vector<std::string> words = dictionary_words("/usr/share/dict/french", false);
    SKIP_IF_MISSING(words.empty(), "no French word list");
    FrenchRuleG2p g2p(std::string(), Files{}, kAll);
    for (const std::string& word : words) {
        const std::string out = g2p.text_to_ipa(word, nullptr);
        // The output is decoded first, because a search by bytes could hit half of a multi-byte
        // phone. The set holds the ASCII g, which differs from the phone ɡ, and leaves out letters
        // such as a and k that are phones as well.
        for (const char32_t c : utf8_to_utf32(out))
            EXPECT_TRUE(std::u32string_view(U"cghqxçàâäæèéêëîïôùûüÿABCDEFGHIJKLMNOPQRSTUVWXYZ").find(c) ==
                        std::u32string_view::npos)
                << word << " -> " << out;
    }
    // Without liaison a text of the words reads as its words, one after the other.
    FrenchRuleG2p unlinked(std::string(), Files{}, FrenchG2pFlags{true, false, false, true, true});
    // Liaison has to be off here even though there are no lists: "et" links without tags, and a
    // link makes a word's reading depend on the word after it.
    const auto convert = [&](const std::string& text) { return unlinked.text_to_ipa(text, nullptr); };
    EXPECT_TRUE(reads_word_by_word_in_groups(convert, words));
}

TEST(FrenchNumbers, PronunciationTable) {
    const auto& table = french_number_word_ipa();
    // The speller's forms for 17 to 99 without 60 make 82 keys. The 83rd is "soixante-onze", which
    // the speller never writes, since it spells 71 as "soixante-et-onze".
    EXPECT_EQ(table.size(), 83u);
    EXPECT_EQ(table.at("vingt-et-un"), "vˈɛ̃teˈœ̃");
    EXPECT_EQ(table.at("soixante-un"), "swasˈɑ̃tˈœ̃");
    EXPECT_EQ(table.at("soixante-onze"), "swasˈɑ̃tˈɔ̃z");
    EXPECT_EQ(table.at("soixante-et-onze"), "swasˈɑ̃teˈɔ̃z");
    EXPECT_EQ(table.at("quatre-vingts"), "kˈatʁvˈɛ̃");
    EXPECT_EQ(table.at("quatre-vingt-dix-neuf"), "kˈatʁvˈɛ̃dˈiznˈœf");
    EXPECT_EQ(table.at("trente-trois"), "tʁˈɑ̃ttʁwˈa");
    // The lookup is exact, so a capital or a missing plural s finds nothing. Simple words such as
    // "seize" and "dix" are left to the lexicon and the letter rules.
    for (const char* absent : {"vingt-un", "soixante-et-un", "soixante", "quatre-vingt", "Vingt", "seize", "dix", "un"})
        EXPECT_EQ(table.count(absent), 0u) << absent;
    // Every compound the speller writes from 17 to 99 (60 aside) has its entry.
    for (unsigned n = 17; n <= 99; ++n) {
        if (n == 60) continue;
        // below_100 returns a list of words, and a hyphenated compound is one element, so the
        // first element is the whole table key.
        EXPECT_EQ(table.count(FrenchRuleG2p::below_100(n)[0]), 1u) << n;
    }
}

TEST(FrenchNumbers, SpellerAndGuards) {
    // The plural s of "cents" and "quatre-vingts" disappears when a smaller number follows, as in
    // "deux cent cinquante", but stays before "mille". 1000 is "mille" without "un". Leading zeros
    // are read digit by digit, and 999999 is the largest number spelled.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "zéro"},
        {"00", "zéro zéro"},
        {"007", "zéro zéro sept"},
        {"16", "seize"},
        {"17", "dix-sept"},
        {"21", "vingt-et-un"},
        {"22", "vingt-deux"},
        {"60", "soixante"},
        {"61", "soixante-un"},
        {"70", "soixante-dix"},
        {"71", "soixante-et-onze"},
        {"72", "soixante-douze"},
        {"77", "soixante-dix-sept"},
        {"80", "quatre-vingts"},
        {"81", "quatre-vingt-un"},
        {"90", "quatre-vingt-dix"},
        {"91", "quatre-vingt-onze"},
        {"99", "quatre-vingt-dix-neuf"},
        {"100", "cent"},
        {"101", "cent un"},
        {"200", "deux cents"},
        {"250", "deux cent cinquante"},
        {"1000", "mille"},
        {"1100", "mille cent"},
        {"1999", "mille neuf cent quatre-vingt-dix-neuf"},
        {"2000", "deux mille"},
        {"80000", "quatre-vingts mille"},
        {"200000", "deux cents mille"},
        {"999999", "neuf cent quatre-vingt-dix-neuf mille neuf cent quatre-vingt-dix-neuf"},
        {"1000000", "1000000"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"12a", "12a"},
        {"", ""},
    };
    for (const auto& [digits, words] : cases) EXPECT_EQ(FrenchRuleG2p::number_to_words(digits), words) << digits;
    EXPECT_EQ(error_of([] { FrenchRuleG2p::below_1_000_000(1000000); }), "below_1_000_000");
    EXPECT_EQ(error_of([] { FrenchRuleG2p::below_1000(1000); }), "below_1000");
    EXPECT_EQ(error_of([] { FrenchRuleG2p::below_100(100); }), "below_100");
    EXPECT_THROW(FrenchRuleG2p::below_100(100), std::out_of_range);
    // Zero gives no words at all, which is what a round number needs: 2000 ends after "mille". The
    // word "zéro" therefore has to come from number_to_words.
    EXPECT_TRUE(FrenchRuleG2p::below_1000(0).empty());
}

TEST(FrenchNumbers, DigitsInText) {
    // A number is expanded only when no ASCII letter, digit or underscore touches it. Other
    // characters count as borders, so "3.14" becomes two numbers with the dot kept, and é does not
    // protect the 3 before it.
    const std::pair<const char*, const char*> cases[] = {
        {"J'ai 3 chats", "J'ai trois chats"},
        {"3-5", "trois-cinq"},
        {"2,5", "deux,cinq"},
        {"3.14", "trois.quatorze"},
        {"3é", "troisé"},  // no ASCII word character after the 3
        {"12h30 A4 x_1 4_", "12h30 A4 x_1 4_"},
        {"(21)", "(vingt-et-un)"},
    };
    for (const auto& [text, expanded] : cases) EXPECT_EQ(FrenchRuleG2p::expand_digits(text), expanded) << text;

    EXPECT_EQ(ipa("21"), "vˈɛ̃teˈœ̃");
    // The unread digits take their blank with them, so one space is left between the two words and
    // not two.
    EXPECT_EQ(ipa("a 42 a", FrenchG2pFlags{true, true, true, true, false}), "ˈa ˈa");  // digits alone: no key
    FrenchRuleG2p g2p(std::string(), Files{}, kAll);
    // The second argument switches digit expansion. A number too large to spell gives the same
    // empty result as expansion switched off, because digits never form a key.
    EXPECT_EQ(g2p.word_to_ipa("21", true), "vˈɛ̃teˈœ̃");
    EXPECT_EQ(g2p.word_to_ipa("21", false), "");
    EXPECT_EQ(g2p.word_to_ipa("1000000", true), "");

    // A million digits, expanded or not, glued to letters or standing free.
    const std::string digits(1'000'000, '7');
    EXPECT_EQ(FrenchRuleG2p::expand_digits(digits), digits);
    EXPECT_EQ(ipa(digits), "");
    // The digits glued to x are not expanded and drop out of the key, so the word is read as a
    // bare "x". The free-standing 2 still becomes "deux".
    EXPECT_EQ(ipa("x" + digits + " 2", kNoStress), "ks dø");
    EXPECT_EQ(ipa(digits + "," + digits, FrenchG2pFlags{true, true, true, true, false}), ",");
}

TEST(FrenchConverter, WordsBlanksAndPunctuation) {
    EXPECT_EQ(ipa(""), "");
    EXPECT_EQ(ipa(" \t\r\n "), "");
    EXPECT_EQ(ipa("Bonjour,\t monde !", kNoStress), "bɔ̃ʒuʁ, mɔ̃ !");
    // With the letter rules off, an unknown word vanishes together with its blank.
    EXPECT_EQ(ipa("le xyzzq chat", kNoOov, "le\tlə\nchat\tʃa\n"), "lˈə ʃˈa");
    // "est" and "a" have built-in readings that need neither a lexicon nor the letter rules.
    EXPECT_EQ(ipa("est a", kNoOov), "ˈɛ ˈa");
    EXPECT_EQ(ipa("est a", FrenchG2pFlags{false, true, true, false, true}), "ɛ a");
    EXPECT_EQ(ipa("a\x0B" "a", kNoStress), "a a");  // a run of other blanks reads as a space

    std::vector<G2pWordTrace> trace;
    FrenchRuleG2p g2p(std::string(), Files{}, kAll);
    g2p.text_to_ipa("L'Été, Aujourd'hui l’homme", &trace);
    // The straight apostrophe belongs to the word, while the typographic one splits it. "L'Été" is
    // therefore one entry and "l’homme" two, which makes four; the comma gets none.
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[0].word, "L'Été");
    EXPECT_EQ(trace[0].key, "l'été");
    EXPECT_EQ(trace[0].source, 2);
    EXPECT_EQ(trace[1].word, "Aujourd'hui");
    EXPECT_EQ(trace[2].word, "l");
    EXPECT_EQ(trace[3].word, "homme");
    EXPECT_EQ(trace[3].ipa, g2p.text_to_ipa("homme", nullptr));

    // Stray bytes read as U+FFFD, which no key keeps.
    EXPECT_EQ(FrenchRuleG2p::normalize_word("\xC9T\xC9"), "t");
    EXPECT_EQ(FrenchRuleG2p::normalize_word("Ångström"), "ngstrm");
    EXPECT_TRUE(is_clean_text(ipa("\xC0\xFF\x80\xE2\x82 \xF0\x9F \xCC\x83 ˈ\xCB")));
}

TEST(FrenchConverter, Stress) {
    // The mark goes before the last vowel. A single mark stored elsewhere in the lexicon entry is
    // moved there, and with stress off the primary and secondary marks are both removed.
    EXPECT_EQ(ipa("Bonjour", kAll, "bonjour\tbɔ̃ʒuʁ\n"), "bɔ̃ʒˈuʁ");
    EXPECT_EQ(ipa("Bonjour", kAll, "bonjour\tˈbɔ̃ʒuʁ\n"), "bɔ̃ʒˈuʁ");
    EXPECT_EQ(ipa("Bonjour", kNoStress, "bonjour\tˈbɔ̃ʒˌuʁ\n"), "bɔ̃ʒuʁ");
    EXPECT_EQ(ipa("vingt-et-un"), "vˈɛ̃teˈœ̃");  // the table's two marks stay
    EXPECT_EQ(ipa("Vingt-et-un 21 quatre-vingts", kNoStress), "vɛ̃teœ̃ vɛ̃teœ̃ katʁvɛ̃");
    EXPECT_EQ(ipa("a ˈ b", kNoStress), "a ˈ b");  // marks in the text are verbatim runs

    // Hyphen parts are handled one by one and end up with one mark each, and empty parts disappear
    // with their hyphens: "--a-" becomes ˈa. Text made only of blanks or only of marks is returned
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"ʒuʁ", "ʒˈuʁ"}, {"ʃɑ̃tʁ", "ʃˈɑ̃tʁ"}, {"lˈa-ba", "lˈa-bˈa"}, {"pst", "ˈpst"},
        {"--a-", "ˈa"},  {"", ""},           {" \t", " \t"},          {"ˈˌ", "ˈˌ"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(FrenchRuleG2p::apply_final_stress(in), out) << in;
}

TEST(FrenchLexicon, LoadingAndLookup) {
    // For "paris" and "l'été" the row already in lower case wins over capitalised rows before and
    // after it. "123" leaves no key, and the blanks around "Œuvre" and its phones are trimmed.
    std::istringstream in(
        "# comment\n\nno tab\nParis\tparis\nPARIS\txx\nparis\tpaʁi\nL'été\tA\nl'été\tB\nL'ÉTÉ\tC\n"
        "qu\tk\n123\tx\n  Œuvre \t œvʁ \r\n");
    // The stale entry shows that loading replaces the map instead of adding to it.
    RuleLexicon lexicon{{"stale", "x"}};
    FrenchRuleG2p::load_lexicon(in, lexicon);
    EXPECT_EQ(lexicon, (RuleLexicon{{"paris", "paʁi"}, {"l'été", "B"}, {"qu", "k"}, {"œuvre", "œvʁ"}}));
    // A key ending in an apostrophe is also tried without it, so "qu'" finds "qu". The apostrophe
    // is not a general split point, and "qu'il" finds nothing.
    EXPECT_EQ(FrenchRuleG2p::lookup_lexicon(lexicon, "qu'"), "k");
    EXPECT_EQ(FrenchRuleG2p::lookup_lexicon(lexicon, "qu'il"), std::nullopt);
    EXPECT_EQ(FrenchRuleG2p::lookup_lexicon(lexicon, "'"), std::nullopt);
    EXPECT_EQ(ipa("qu' il", kNoOov, "qu\tk\n"), "ˈk");

    TempDir dir;
    const fs::path missing = dir / "missing.tsv";
    // An fs::path as first argument makes the converter read a file, whereas a string would be
    // taken as the lexicon text itself.
    EXPECT_EQ(error_of([&] { FrenchRuleG2p g2p(missing, dir.path()); }), "French G2P: cannot read lexicon " + missing.string());
    EXPECT_EQ(error_of([&] { FrenchRuleG2p::load_lexicon_file(missing, lexicon); }),
              "French G2P: cannot read lexicon " + missing.string());
}

TEST(FrenchWordLists, CsvFields) {
    // Forms with blanks, a lone "-" and empty forms are skipped, a doubled quote stands for one,
    // and an unclosed quote ends with its line. The literal is broken before "Chien" because C is
    // a hex digit and would be swallowed by the \xBF escape.
    std::istringstream in(
        "form,lemma,msd\nChat,chat,Nc\n\"pomme de terre\",x\n-,x\n\"l\"\"homme\",y\n\xEF\xBB\xBF" "Chien\n"
        "chat\r\n\"open\n,empty\nÉtat,x\n");
    FrenchPosWords lists;
    FrenchRuleG2p::load_pos_csv(in, "NOUN", lists);
    EXPECT_EQ(lists.at("NOUN"),
              (std::unordered_set<std::string>{"chat", "l\"homme", "chien", "chat\r", "open", "État"}));

    // A stream without a "form" column, or with no usable form, leaves the previous list in place;
    // it does not empty it.
    std::istringstream no_header("word,lemma\nchat\n");
    FrenchRuleG2p::load_pos_csv(no_header, "NOUN", lists);
    std::istringstream nothing_usable("form\n-\n\n");
    FrenchRuleG2p::load_pos_csv(nothing_usable, "NOUN", lists);
    EXPECT_EQ(lists.at("NOUN").count("chat"), 1u);  // neither stream changed the list

    // "État" is stored as written, but looked up lower-cased.
    EXPECT_TRUE(FrenchRuleG2p::pos_candidates("État", lists).empty());
    EXPECT_EQ(FrenchRuleG2p::pos_candidates("CHAT", lists), std::vector<std::string>{"NOUN"});
}

TEST(FrenchWordLists, FolderAndMemoryAgree) {
    // The tag is the file's stem in upper case, and only regular files ending in exactly ".csv"
    // count. "verb.CSV", "det.txt" and the folder "pron.csv" are passed over, and a list without
    // forms creates no tag.
    TempDir dir;
    write_file(dir / "NOUN.csv", csv({"chien"}));
    write_file(dir / "noun.csv", csv({"chat"}));  // later in path order: wins
    write_file(dir / "adj.csv", csv({"petit"}));
    write_file(dir / "verb.CSV", csv({"aller"}));
    write_file(dir / "det.txt", csv({"les"}));
    write_file(dir / "empty.csv", "form\n");
    fs::create_directories(dir / "pron.csv");

    FrenchPosWords from_folder;
    FrenchRuleG2p::load_pos_csv_dir(dir.path(), from_folder);
    EXPECT_EQ(from_folder, (FrenchPosWords{{"NOUN", {"chat"}}, {"ADJ", {"petit"}}}));
    FrenchPosWords from_memory;
    FrenchRuleG2p::load_pos_csv_files({{"NOUN", csv({"chat"})}, {"ADJ", csv({"petit"})}, {"EMPTY", "form\n"}},
                                      from_memory);
    EXPECT_EQ(from_memory, from_folder);

    // The made-up entry must be gone afterwards: a missing folder clears the lists without
    // throwing, so old tags cannot survive a failed reload.
    FrenchPosWords none{{"X", {"y"}}};
    EXPECT_NO_THROW(FrenchRuleG2p::load_pos_csv_dir(dir / "missing", none));
    EXPECT_TRUE(none.empty());
    FrenchRuleG2p::load_pos_csv_dir(dir / "adj.csv", none);  // a file, not a folder
    EXPECT_TRUE(none.empty());

    // The converter reads the same lists either way.
    FrenchRuleG2p by_folder(std::string(kLexicon), dir.path(), kAll);
    EXPECT_EQ(by_folder.csv_dir(), dir.path());
    EXPECT_EQ(by_folder.pos_words(), from_folder);
}

TEST(FrenchLiaison, TagsDecideTheLinks) {
    // Take "dans un ami": a preposition before a determiner allows the optional z, giving dɑ̃z,
    // and "un" before a noun takes n and loses its nasal vowel, œ̃ to œn. "héros" refuses the link
    // although its phones begin with a vowel.
    const std::pair<const char*, const char*> cases[] = {
        {"les amis", "lˈez amˈi"},
        {"un ami", "ˈœn amˈi"},
        {"un homme", "ˈœn ˈɔm"},
        {"les héros", "lˈe eʁˈo"},
        {"un héros", "ˈœ̃ eʁˈo"},
        {"dans un ami", "dˈɑ̃z ˈœn amˈi"},
        {"des amis", "dˈez amˈi"},   // an untagged built-in determiner before a noun
        {"et alors", "ˈet alˈɔʁ"},   // "et" as a conjunction
        {"les chat", "lˈe ʃˈa"},     // no vowel after
        {"amis amis", "amˈi amˈi"},  // noun before noun
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ipa(text, kAll, kLexicon, liaison_lists()), expected) << text;

    // Only the optional kind is off here, and preposition plus determiner is of that kind. The
    // next case turns liaison off as a whole, which also stops the required link of "les amis".
    EXPECT_EQ(ipa("dans un", FrenchG2pFlags{true, true, false, true, true}, kLexicon, liaison_lists()), "dˈɑ̃ ˈœ̃");
    EXPECT_EQ(ipa("les amis", FrenchG2pFlags{true, false, true, true, true}, kLexicon, liaison_lists()), "lˈe amˈi");
    EXPECT_EQ(ipa("les amis un ami", kNoStress, kLexicon, liaison_lists()), "lez ami œn ami");
    // Without lists only "et" links.
    EXPECT_EQ(ipa("les amis et alors", kAll, kLexicon), "lˈe amˈi ˈet alˈɔʁ");
    // A first word without IPA never links.
    EXPECT_EQ(ipa("xyzzq amis", kNoOov, kLexicon, {{"PRON", csv({"xyzzq"})}, {"NOUN", csv({"amis"})}}), "amˈi");
}

TEST(FrenchLiaison, TagChoice) {
    const FrenchPosWords lists{{"PRON", {"le"}}, {"NOUN", {"le", "marche"}}, {"ADJ", {"marche"}},
                               {"VERB", {"marche"}}, {"DET", {"la"}}};
    // Candidates come in a fixed order of preference, not in the order of the lists: ADJ, then
    // VERB, then NOUN.
    EXPECT_EQ(FrenchRuleG2p::pos_candidates("Marche", lists), (std::vector<std::string>{"ADJ", "VERB", "NOUN"}));
    // The last argument is the tag of the word before. Without it the first candidate wins; after
    // a determiner "le" changes from PRON to NOUN, and after a pronoun "marche" becomes VERB. A
    // word in no list has no tag.
    EXPECT_EQ(FrenchRuleG2p::choose_pos("le", lists, std::nullopt), "PRON");
    EXPECT_EQ(FrenchRuleG2p::choose_pos("le", lists, "DET"), "NOUN");
    EXPECT_EQ(FrenchRuleG2p::choose_pos("marche", lists, "DET"), "ADJ");
    EXPECT_EQ(FrenchRuleG2p::choose_pos("marche", lists, "PRON"), "VERB");
    EXPECT_EQ(FrenchRuleG2p::choose_pos("marche", lists, "NOUN"), "ADJ");
    EXPECT_EQ(FrenchRuleG2p::choose_pos("la", lists, std::nullopt), "DET");
    EXPECT_EQ(FrenchRuleG2p::choose_pos("chat", lists, "DET"), std::nullopt);
}

TEST(FrenchLiaison, Kinds) {
    using Tag = std::optional<std::string>;
    struct Case {
        Tag first;
        Tag second;
        const char* word;
        int with_optional;
        int without_optional;
    };
    const Tag none;
    // 2 is a required link, 1 an optional one and 0 none, so turning the optional kind off changes
    // only the rows with 1. The spelling decides where tags are missing: untagged "les" links
    // before a noun or adjective, but untagged "le" does not.
    const Case cases[] = {
        {"CONJ", "NOUN", "Et", 2, 2}, {none, "NOUN", "les", 2, 2},  {none, "ADJ", "aux", 2, 2},
        {none, "NOUN", "le", 0, 0},   {none, none, "les", 0, 0},    {"PRON", none, "ils", 2, 2},
        {"DET", none, "les", 2, 2},   {"ADJ", none, "bon", 0, 0},   {"NOUN", "VERB", "x", 0, 0},
        {"VERB", "NOUN", "x", 0, 0},  {"PRON", "VERB", "x", 2, 2},  {"PRON", "NOUN", "x", 2, 2},
        {"DET", "ADJ", "x", 2, 2},    {"DET", "ADV", "x", 1, 0},    {"PREP", "VERB", "x", 1, 0},
        {"ADJ", "NOUN", "x", 1, 0},   {"ADV", "NOUN", "x", 0, 0},   {"CONJ", "NOUN", "ou", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrenchRuleG2p::liaison_kind(c.first, c.second, c.word, true), c.with_optional) << c.word;
        EXPECT_EQ(FrenchRuleG2p::liaison_kind(c.first, c.second, c.word, false), c.without_optional) << c.word;
    }
}

TEST(FrenchLiaison, TheLinkItself) {
    // The arguments are the phones of both words, then their spellings. The phones decide whether
    // a link fits, the spelling gives the consonant, and only the first word's phones are
    // returned.
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("le", "ami", "les", "amis"), "lez");
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("lis", "ami", "les", "amis"), "lis");   // ends in a consonant
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("paʁ", "ami", "par", "ami"), "paʁ");
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("lex", "ami", "les", "amis"), "lexz");  // x and g are no phones here
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("lɔ̃g", "ami", "long", "ami"), "lɔ̃gɡ");
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("lez ", "ami", "les", "amis"), "lez ");
    EXPECT_EQ(FrenchRuleG2p::apply_liaison(" ", "ami", "les", "amis"), " ");
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("le", "eʁo", "les", "Héros"), "le");
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("le", "wazo", "les", "oiseaux"), "lez");
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("le", "", "les", "x"), "le");
    // The nasal vowel opens before the added n, ɔ̃ to ɔ, and a stress mark inside the word stays
    // where it was.
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("bˈɔ̃", "ami", "Bon", "ami"), "bˈɔn");
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("ɑ̃", "ete", "en", "été"), "ɑn");
    EXPECT_EQ(FrenchRuleG2p::apply_liaison("ete", "ami", "été", "ami"), "ete");  // no liaison letter

    EXPECT_EQ(FrenchRuleG2p::nasal_liaison_form("bon", "bo"), std::nullopt);
    EXPECT_EQ(FrenchRuleG2p::nasal_liaison_form("aucune", "okˈœ̃"), "okˈœn");
    // The consonant is the linked sound, not the written letter: d gives t, s and x give z, f
    // gives v. A final e is looked through, so "grande" behaves like "grand", and a word with no
    // such letter has no value.
    const std::pair<const char*, std::optional<std::string>> consonants[] = {
        {"petit", "t"}, {"grand", "t"}, {"grande", "t"}, {"nous", "z"}, {"aux", "z"}, {"premier", "ʁ"},
        {"neuf", "v"},  {"long", "ɡ"},  {"sont", "t"},   {"parlent", "t"}, {"été", std::nullopt}, {"", std::nullopt},
        {"e", std::nullopt}, {"PETIT-", std::nullopt}, {"l'ours", "z"},
    };
    for (const auto& [word, consonant] : consonants)
        EXPECT_EQ(FrenchRuleG2p::liaison_consonant(word), consonant) << word;

    // A stress mark in front is ignored. The glide j counts only together with a suitable vowel
    // after it: jɛ̃ passes, while j alone and jɶ do not.
    for (const char* vowel_first : {"ˈami", "jɛ̃", "ɥit", "ɑ̃", "ɶ"}) EXPECT_TRUE(FrenchRuleG2p::ipa_starts_with_vowel(vowel_first));
    for (const char* other : {"", "ˈ", "j", "jɶ", "pa", "ʁo"}) EXPECT_FALSE(FrenchRuleG2p::ipa_starts_with_vowel(other)) << other;
    for (const char* final : {"paʁ", "ˈs", "ʒ"}) EXPECT_TRUE(FrenchRuleG2p::ipa_ends_with_consonant(final));
    for (const char* other : {"", "dɑ̃", "lex", "lɔ̃g", "a"}) EXPECT_FALSE(FrenchRuleG2p::ipa_ends_with_consonant(other)) << other;
    EXPECT_EQ(FrenchRuleG2p::replace_last("abab", "ab", "x"), "abx");
    EXPECT_EQ(FrenchRuleG2p::replace_last("abab", "c", "x"), "abab");
    EXPECT_EQ(FrenchRuleG2p::lower_text("ÉTÉ Œuvre Ÿ"), "été œuvre ÿ");
    EXPECT_EQ(FrenchRuleG2p::strip_stress_marks("ˈaˌb"), "ab");
}

TEST(FrenchFactory, IdsMessagesListsAndSwitches) {
    EXPECT_EQ(FrenchRuleG2p::dialect_ids(), (std::vector<std::string>{"fr", "fr-FR", "french"}));
    // Ids are matched without regard to case, outer blanks or underscore versus hyphen. Other
    // regions such as "fr-CA" are refused.
    for (const char* id : {"fr", " FR_fr ", "French", "fr-FR"}) {
        EXPECT_TRUE(FrenchRuleG2p::matches_dialect(id)) << id;
        EXPECT_TRUE(dialect_uses_rule_based_g2p(id, OstrevaneG2POptions())) << id;
    }
    for (const char* id : {"fr-CA", "", " ", "fra"}) {
        EXPECT_FALSE(FrenchRuleG2p::matches_dialect(id)) << id;
        EXPECT_FALSE(dialect_uses_rule_based_g2p(id, OstrevaneG2POptions())) << id;
    }

    TempDir dir;
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    EXPECT_EQ(error_of([&] { OstrevaneG2P("fr", options); }),
              "French G2P: lexicon not found at " + (dir / "fr" / "dict.tsv").generic_string() +
                  " (set OstrevaneG2POptions::files / french_dict_path)");

    // The lexicon file with the lists of a folder of its own (lists under
    // "fr/" with the usual names would count as assets).
    fs::create_directories(dir / "fr");
    fs::create_directories(dir / "lists");
    write_file(dir / "fr" / "dict.tsv", kLexicon);
    for (const auto& [tag, text] : liaison_lists()) {
        std::string name = tag;
        // Plain ASCII arithmetic is enough because the tags consist of A to Z only.
        for (char& c : name) c = static_cast<char>(c - 'A' + 'a');
        write_file(dir / "lists" / (name + ".csv"), text);
    }
    // The relative name is resolved against g2p_root, so it finds the "lists" folder written
    // above.
    options.parse_options({{"french_csv_dir", "lists"}});
    const char* const text = "les amis dans un chat 2";
    OstrevaneG2P from_folder("french", options);
    EXPECT_EQ(from_folder.dialect(), "fr-FR");
    EXPECT_EQ(from_folder.text_to_ipa(text), "lˈez amˈi dˈɑ̃z ˈœ̃ ʃˈa dˈø");

    // Each switch off on its own.
    const std::pair<bool OstrevaneG2POptions::*, const char*> switches[] = {
        {&OstrevaneG2POptions::french_with_stress, "lez ami dɑ̃z œ̃ ʃa dø"},
        {&OstrevaneG2POptions::french_liaison, "lˈe amˈi dˈɑ̃ ˈœ̃ ʃˈa dˈø"},
        {&OstrevaneG2POptions::french_liaison_optional, "lˈez amˈi dˈɑ̃ ˈœ̃ ʃˈa dˈø"},
        {&OstrevaneG2POptions::french_oov_rules, "lˈez amˈi dˈɑ̃z ˈœ̃ ʃˈa"},
        {&OstrevaneG2POptions::french_expand_cardinal_digits, "lˈez amˈi dˈɑ̃z ˈœ̃ ʃˈa"},
    };
    for (const auto& [flag, expected] : switches) {
        // A fresh copy per round keeps the switches from adding up. Two rows expect the same text
        // for different reasons: without letter rules "deux" has no reading, and without digit
        // expansion the 2 never becomes a word.
        OstrevaneG2POptions off = options;
        off.*flag = false;
        EXPECT_EQ(OstrevaneG2P("fr", off).text_to_ipa(text), expected) << expected;
    }

    // Lists in memory win over the folder ("dans" is no longer a
    // preposition), with the lexicon file and then with a lexicon in memory.
    const std::string nouns = csv({"amis"});
    // One list in memory replaces the whole folder, so "dans" and "les" lose their tags. "les"
    // still links, as a built-in determiner before a noun.
    options.files.add("fr/noun.csv", nouns.data(), nouns.size());
    EXPECT_EQ(OstrevaneG2P("fr", options).text_to_ipa(text), "lˈez amˈi dˈɑ̃ ˈœ̃ ʃˈa dˈø");
    const std::string lexicon = "les\tle\namis\tami\nchat\tʃat\n";
    // This lexicon gives "chat" a final t that the file lacks, which shows in the output that the
    // copy in memory was used.
    options.files.add("fr/dict.tsv", lexicon.data(), lexicon.size());
    EXPECT_EQ(OstrevaneG2P("fr", options).text_to_ipa("les amis dans un chat"), "lˈez amˈi dˈɑ̃ ˈœ̃ ʃˈat");
    // With the memory list gone, the folder's lists apply again and "dans" gets its z back,
    // although the lexicon still comes from memory.
    options.files.entries.erase("fr/noun.csv");
    EXPECT_EQ(OstrevaneG2P("fr", options).text_to_ipa("les amis dans un chat"), "lˈez amˈi dˈɑ̃z ˈœ̃ ʃˈat");

    // No folder at all: no tags, no error.
    options.parse_options({{"french_csv_dir", (dir / "none").string()}});
    EXPECT_EQ(OstrevaneG2P("fr", options).text_to_ipa("les amis"), "lˈe amˈi");

    // An empty lexicon file and no lists still speak.
    write_file(dir / "fr" / "dict.tsv", "");
    OstrevaneG2POptions bare;
    bare.g2p_root = dir.path();
    bare.parse_options({{"french_csv_dir", (dir / "none").string()}});
    // Three sources meet here: "est" is built in, 21 comes from the number table, and "chats" is
    // read by the letter rules.
    EXPECT_EQ(OstrevaneG2P("fr", bare).text_to_ipa("Est 21 chats ?"), "ˈɛ vˈɛ̃teˈœ̃ ʃˈats ?");
}

}  // namespace
}  // namespace ostrevane_tts
