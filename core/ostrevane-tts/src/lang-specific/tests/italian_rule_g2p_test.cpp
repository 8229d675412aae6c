/*
 * Checks the Italian letter-rule converter from its static helpers up to the registry that builds
 * it. On the way to IPA, digits in a text are written out as words, the text is cut into words and
 * separators, and a word is read from the lexicon, the function words or the letter rules. Those
 * rules split the word into syllables, choose one for the stress and convert the letters; the
 * stress switches then act on the result. The helpers are called without a converter, while whole
 * texts go through one built from flags and a lexicon. Strings are compared exactly, so the place
 * of a stress mark counts as much as the sounds.
 */
#include "core/ostrevane-tts/src/lang-specific/italian-rule-g2p.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/ostrevane-tts/src/lang-specific/tests/dictionary_words.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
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

// The switches are, in order: stress marks, the vocoder placement that moves a mark to just before
// its vowel, and digits written out as words. With "della" the first two give dˈɛlla here, ˈdɛlla
// under kMarksAsPlaced and dɛlla under kNoStress.
constexpr RuleG2pFlags kAll{true, true, true};
constexpr RuleG2pFlags kMarksAsPlaced{true, false, true};
constexpr RuleG2pFlags kNoStress{false, false, true};
constexpr RuleG2pFlags kNoDigits{true, false, false};

// A new converter for each call keeps one case's lexicon and switches from reaching the next. The
// lexicon argument is the TSV text itself: a std::string is taken as contents, while the fs::path
// used in the registry test is opened as a file.
std::string ipa(const std::string& text, RuleG2pFlags flags = kMarksAsPlaced, std::string lexicon = "") {
    ItalianRuleG2p g2p(std::move(lexicon), flags);
    return g2p.text_to_ipa(text, nullptr);
}

std::vector<std::u32string> syllables_of(const char* word) {
    return ItalianRuleG2p::syllabify(ItalianRuleG2p::to_code_points(word));
}

// A written accent on the last vowel draws the stress there (cit-tà gives t͡ʃittˈa); without an
// accent it falls on the last syllable but one (ge-la-to gives d͡ʒelˈato). The rules put the mark
// before the vowel, not before the syllable. A word without vowels, such as "pst", stays one
// syllable and has the mark in front of it.
TEST(ItalianRules, WordsSyllablesAndStress) {
    struct Case {
        const char* word;
        std::vector<std::u32string> syllables;
        const char* stressed;
    };
    const Case cases[] = {
        {"casa", {U"ca", U"sa"}, "kˈasa"},
        {"cena", {U"ce", U"na"}, "t͡ʃˈena"},
        {"gelato", {U"ge", U"la", U"to"}, "d͡ʒelˈato"},
        {"città", {U"cit", U"tà"}, "t͡ʃittˈa"},
        {"gatto", {U"gat", U"to"}, "ɡˈatto"},
        {"figlio", {U"fi", U"glio"}, "fˈiʎo"},
        {"figli", {U"fi", U"gli"}, "fˈiʎ"},
        {"scuola", {U"scuo", U"la"}, "skˈuola"},
        {"scena", {U"sce", U"na"}, "ʃˈena"},
        {"sciare", {U"scia", U"re"}, "ʃˈare"},
        {"ghiro", {U"ghi", U"ro"}, "ɡˈiro"},
        {"gnocchi", {U"gnoc", U"chi"}, "ɲɲˈokki"},
        {"cinque", {U"cin", U"que"}, "t͡ʃˈinkwe"},
        {"pizza", {U"piz", U"za"}, "pˈit͡st͡sa"},
        {"aiuto", {U"ai", U"u", U"to"}, "ajˈuto"},
        {"caffè", {U"caf", U"fè"}, "kaffˈɛ"},
        {"perché", {U"per", U"ché"}, "perkˈe"},
        {"mìo", {U"mì", U"o"}, "mˈio"},
        {"poesia", {U"po", U"e", U"sia"}, "poˈesia"},
        {"anti-age", {U"an", U"ti", U"a", U"ge"}, "antiˈad͡ʒe"},
        {"xilofono", {U"xi", U"lo", U"fo", U"no"}, "ksilofˈono"},
        {"yogurt", {U"yo", U"gurt"}, "oɡˈurt"},
        // Words of the system's Italian word list.
        {"amico", {U"a", U"mi", U"co"}, "amˈiko"},
        {"chiesa", {U"chie", U"sa"}, "kˈiesa"},
        {"famiglia", {U"fa", U"mi", U"glia"}, "famˈiʎa"},
        {"giorno", {U"gior", U"no"}, "d͡ʒˈorno"},
        {"scienza", {U"scien", U"za"}, "ʃˈent͡sa"},
        {"quaderno", {U"qua", U"der", U"no"}, "kwadˈerno"},
        {"ragazzo", {U"ra", U"gaz", U"zo"}, "raɡˈat͡st͡so"},
        {"bicicletta", {U"bi", U"ci", U"clet", U"ta"}, "bit͡ʃiklˈetta"},
        {"pst", {U"pst"}, "ˈpst"},
    };
    for (const Case& c : cases) {
        // Syllables are compared before the IPA, so a failure shows whether the split or the
        // letter rules went wrong.
        EXPECT_EQ(syllables_of(c.word), c.syllables) << c.word;
        EXPECT_EQ(ItalianRuleG2p::rules_to_ipa(c.word, true), c.stressed) << c.word;
        // Without stress no syllable is chosen and nothing is marked.
        std::string plain = c.stressed;
        // The unstressed form is derived from the stressed one, which holds the rules to a
        // promise: the stress flag adds a mark and changes no sound. A rule that gave a stressed
        // vowel another quality would fail here.
        erase_all(plain, kPrimaryStress);
        EXPECT_EQ(ItalianRuleG2p::rules_to_ipa(c.word, false), plain) << c.word;
    }
    // Case folding has to cover accented capitals too. If É were left as it is, the accent would
    // be missed and the stress could fall on the first syllable.
    for (const char* word : {"Perché", "PERCHÉ"}) EXPECT_EQ(ItalianRuleG2p::rules_to_ipa(word, true), "perkˈe");
    // Nothing in these words survives normalization: digits, apostrophes, hyphens and letters
    // outside the Italian set are dropped. The result is then an empty string, not a lone stress
    // mark.
    for (const char* word : {"123", "’’", "ñ", "", "--"}) EXPECT_EQ(ItalianRuleG2p::rules_to_ipa(word, true), "") << word;
}

TEST(ItalianRules, PairsThatTheSyllablesPartReadAsOneSound) {
    // "gn", and "sc", "cc", "gg" before e or i, read as within one syllable
    // although the syllables part them (sig-no-ri-na).
    const std::pair<const char*, const char*> cases[] = {
        {"signorina", "siɲɲorˈina"}, {"bisogno", "bisˈoɲɲo"},   {"riusciranno", "riuʃirˈanno"},
        {"pesce", "pˈeʃe"},          {"traccino", "tratt͡ʃˈino"}, {"faccia", "fˈatt͡ʃa"},
        {"leggere", "ledd͡ʒˈere"},    {"gnocchi", "ɲɲˈokki"},     {"tasca", "tˈaska"},
        {"ecco", "ˈekko"},           {"gatto", "ɡˈatto"},
    };
    for (const auto& [word, ipa] : cases) EXPECT_EQ(ItalianRuleG2p::rules_to_ipa(word, true), ipa) << word;
    // The written split stays sig-no although the sound is joined, so the joining belongs to the
    // IPA step and syllabify must not be changed to get it.
    EXPECT_EQ(syllables_of("signorina"), (std::vector<std::u32string>{U"sig", U"no", U"ri", U"na"}));
}

TEST(ItalianRules, ClustersNucleiAndHiatus) {
    // The split leaves the next syllable the longest onset the rules accept: "ntr" becomes n and
    // tr, while "tt" and "st" part in the middle. "gl" moves over whole, but "gn" is parted, which
    // is why its sound has to be joined again later. A single consonant goes to the onset.
    const std::pair<const char*, std::pair<const char*, const char*>> splits[] = {
        {"ntr", {"n", "tr"}}, {"gl", {"", "gl"}}, {"nch", {"n", "ch"}}, {"tt", {"t", "t"}},
        {"st", {"s", "t"}},   {"gn", {"g", "n"}}, {"r", {"", "r"}},      {"", {"", ""}},
    };
    for (const auto& [consonants, expected] : splits) {
        // Both outputs start out filled, so the cases that expect an empty part prove that
        // split_cluster overwrites its arguments and doesn't append to them or leave them alone.
        std::string coda = "x";
        std::string onset = "x";
        ItalianRuleG2p::split_cluster(consonants, coda, onset);
        EXPECT_EQ(std::make_pair(coda, onset), std::make_pair(std::string(expected.first), std::string(expected.second)))
            << consonants;
    }
    using Nuclei = std::vector<std::pair<size_t, size_t>>;
    // Nuclei are half-open index ranges over code points. In "aia" the glide joins the first vowel
    // as [0, 2) and the last a stands alone as [2, 3), the same grouping that gives ai-u-to.
    EXPECT_EQ(ItalianRuleG2p::find_nuclei(U"aia"), (Nuclei{{0, 2}, {2, 3}}));
    EXPECT_EQ(ItalianRuleG2p::find_nuclei(U"pst"), Nuclei{});
    // Two strong vowels, a vowel doubled, or an i or u with an acute or grave accent break into
    // two syllables. An unaccented i or u next to another vowel forms one nucleus, and the
    // circumflex in î doesn't count as such an accent.
    for (const auto& [c, d] : {std::pair{U'a', U'e'}, {U'o', U'a'}, {U'i', U'i'}, {U'a', U'ì'}, {U'ú', U'o'}})
        EXPECT_TRUE(ItalianRuleG2p::is_hiatus(c, d));
    for (const auto& [c, d] : {std::pair{U'i', U'a'}, {U'a', U'i'}, {U'i', U'u'}, {U'î', U'o'}})
        EXPECT_FALSE(ItalianRuleG2p::is_hiatus(c, d));
    // 'gli' before a vowel outside its set is read letter by letter.
    EXPECT_EQ(ItalianRuleG2p::syllable_to_ipa(U"glí"), "ɡli");
    // The i merely spells the ʎ here and has no sound of its own.
    EXPECT_EQ(ItalianRuleG2p::syllable_to_ipa(U"glia"), "ʎa");
    // Doubled consonants inside one syllable; 's' and 'z' voiced between vowels.
    EXPECT_EQ(ItalianRuleG2p::syllable_to_ipa(U"bbrr"), "bbr");
    // Voicing looks at neighbours within the string handed over. As one syllable "asa" gives z,
    // while "casa" arrives as ca and sa and keeps its s.
    EXPECT_EQ(ItalianRuleG2p::syllable_to_ipa(U"asa"), "aza");
    EXPECT_EQ(ItalianRuleG2p::syllable_to_ipa(U"azha"), "ad͡ʒa");
    // The i after cc is silent because a vowel follows, but the i after gg ends the string and is
    // sounded.
    EXPECT_EQ(ItalianRuleG2p::syllable_to_ipa(U"ecciaoggi"), "ett͡ʃaodd͡ʒi");
    // Marks already present, secondary ones included, are removed before the new one is set, so a
    // syllable can't end up with two.
    EXPECT_EQ(ItalianRuleG2p::mark_stressed_syllable("ˌkˈɔ"), "kˈɔ");
}

TEST(ItalianNumbers, Words) {
    // Hundreds and the rest are separate words (123 is "cento ventitré"), but in front of "mila"
    // the multiplier is fused into one: 123456 splits into 123 and 456 and gives
    // "centoventitrémila quattrocento cinquantasei". Tens lose their vowel before uno and otto
    // (ventuno, ventotto), while cento keeps its own in "centoottantamila". Leading zeros switch
    // to reading digit by digit. From 1000000 on the digits come back unchanged, as does a string
    // with a letter in it.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "zero"},
        {"10", "dieci"},
        {"17", "diciassette"},
        {"21", "ventuno"},
        {"23", "ventitré"},
        {"28", "ventotto"},
        {"33", "trentatré"},
        {"46", "quarantasei"},
        {"100", "cento"},
        {"101", "cento uno"},
        {"123", "cento ventitré"},
        {"200", "duecento"},
        {"999", "novecento novantanove"},
        {"1000", "mille"},
        {"1001", "mille uno"},
        {"2024", "duemila ventiquattro"},
        {"21000", "ventunomila"},
        {"23456", "ventitrémila quattrocento cinquantasei"},
        {"100000", "centomila"},
        {"123456", "centoventitrémila quattrocento cinquantasei"},
        {"999999", "novecentonovantanovemila novecento novantanove"},
        {"1000000", "1000000"},
        {"0042", "zero zero quattro due"},
        {"180000", "centoottantamila"},
        {"77", "settantasette"},
        {"", ""},
        {"12a", "12a"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const auto& [digits, words] : cases) EXPECT_EQ(ItalianRuleG2p::number_to_words(digits), words) << digits;

    std::vector<std::string> tokens;
    // Each helper refuses a value just outside its range by throwing an error that carries its own
    // name. Zero is refused where a word must come out: a multiplier of 0 before "mila" has no
    // reading. hundred_head takes the hundreds digit, so 10 is already too large.
    EXPECT_EQ(error_of([&] { ItalianRuleG2p::below_1_000_000(1000000, tokens); }), "below_1_000_000");
    EXPECT_EQ(error_of([&] { ItalianRuleG2p::thousands_multiplier(0, tokens); }), "thousands_multiplier");
    EXPECT_EQ(error_of([&] { ItalianRuleG2p::tokens_0_999(1000, tokens); }), "tokens_0_999");
    EXPECT_EQ(error_of([&] { ItalianRuleG2p::spell_1_999_fused(0); }), "spell_1_999_fused");
    EXPECT_EQ(error_of([&] { ItalianRuleG2p::hundred_head(10); }), "hundred_head");
    EXPECT_EQ(error_of([&] { ItalianRuleG2p::under_100(100); }), "under_100");
}

TEST(ItalianNumbers, DigitsInText) {
    // A range takes two numbers at a time: in "1-2-3" the first pair becomes "uno - due", then the
    // second hyphen stays as it was and 3 is expanded alone. Digits that touch an ASCII letter are
    // left as they are, as in "3d" and "x2", whereas a full stop doesn't hold them back.
    const std::pair<const char*, const char*> cases[] = {
        {"3-5", "tre - cinque"},
        {"1-2-3", "uno - due-tre"},
        {"pag.12", "pag.dodici"},
        {"è3", "ètre"},  // no whole-word test
        {"3d x2", "3d x2"},
        {"007", "zero zero sette"},
    };
    for (const auto& [text, expanded] : cases) EXPECT_EQ(ItalianRuleG2p::expand_digits(text), expanded) << text;

    // Expansion comes before the word rules, so digits must give the same IPA as the number words
    // typed by hand.
    EXPECT_EQ(ipa("12"), ipa("dodici"));
    EXPECT_EQ(ipa("3-5"), ipa("tre - cinque"));
    EXPECT_EQ(ipa("1000000"), "1000000");
    EXPECT_EQ(ipa("12-14", kNoDigits), "12-14");
    // A leading hyphen makes a difference when digits aren't expanded: "12-14" is passed through,
    // but "-12" gives no output.
    EXPECT_EQ(ipa("-12", kNoDigits), "");
}

TEST(ItalianConverter, StressFinishing) {
    // "della" has its mark in front of the d at first, which makes the effect of the vocoder
    // switch visible; most rule results carry it before the vowel already.
    EXPECT_EQ(ipa("della", kAll), "dˈɛlla");
    EXPECT_EQ(ipa("della", kMarksAsPlaced), "ˈdɛlla");
    EXPECT_EQ(ipa("della", kNoStress), "dɛlla");
    // Lexicon pronunciations and joined compounds keep their marks.
    const std::string lexicon = "casa\tˈkasa\nporta\tˈpɔrta\npia\tˈpia\n";
    EXPECT_EQ(ipa("casa", kAll, lexicon), "ˈkasa");
    // Each part of a compound is looked up in lower case and the hyphen is kept in the output. The
    // vocoder switch leaves these marks where the lexicon has them.
    EXPECT_EQ(ipa("Porta-Pia", kAll, lexicon), "ˈpɔrta-ˈpia");
    // Switching stress off reaches lexicon readings as well: their marks are removed, not just
    // withheld from rule results.
    EXPECT_EQ(ipa("porta-pia", kNoStress, lexicon), "pɔrta-pia");
    // With a piece missing the word goes on to the letter rules as a whole.
    EXPECT_EQ(ipa("porta-via", kMarksAsPlaced, "porta\tˈpɔrta\n"), "portˈavia");
    // Rule results are moved by the vocoder switch only when the syllable's
    // mark is not already before its vowel.
    EXPECT_EQ(ipa("pst", kAll), "pstˈ");
    EXPECT_EQ(ipa("pst", kMarksAsPlaced), "ˈpst");
}

TEST(ItalianConverter, FunctionWordsAndLexicon) {
    // The size is fixed here, so a function word added or lost by accident shows up; a deliberate
    // change has to update this number.
    EXPECT_EQ(ItalianRuleG2p::function_words().size(), 47u);
    // These readings are stored, not derived: the letter rules would end "gli" in a bare ʎ, as
    // they do in "figli". Lookup ignores case, and short words like these carry no mark even with
    // stress on.
    EXPECT_EQ(ipa("Gli gli Il che", kAll), "ʎi ʎi il ke");
    EXPECT_EQ(ipa("degli", kMarksAsPlaced), "ˈdeʎʎi");
    // The lexicon is asked before the function words, so a user's entry can replace a built-in
    // reading.
    EXPECT_EQ(ipa("gli", kAll, "gli\tɡli\n"), "ɡli");

    // Of the lines for one key the lower-case one wins; comments, lines
    // without a TAB and empty lines add nothing.
    std::istringstream lines("Roma\tˈROMA\nroma\tˈroma\nROMA\tx\n# c\tx\nnotab\n\nL’Università\tluniversiˈta\n");
    // The old entry must be gone after loading, which shows that load_lexicon replaces the map and
    // doesn't add to it.
    RuleLexicon lexicon{{"stale", "x"}};
    ItalianRuleG2p::load_lexicon(lines, lexicon);
    EXPECT_EQ(lexicon, (RuleLexicon{{"roma", "ˈroma"}, {"l'università", "luniversiˈta"}}));
    // The capital Ñ, the underscore and the digit are dropped, while the accented ú is kept
    // because the stress rules need it.
    EXPECT_EQ(ItalianRuleG2p::normalize_word("Ñandú_3"), "andú");

    // One word with its apostrophe; the trace holds its key.
    std::vector<G2pWordTrace> trace;
    ItalianRuleG2p g2p(std::string("l'acqua\tlˈakkwa\n"), kAll);
    EXPECT_EQ(g2p.text_to_ipa("L’acqua", &trace), "lˈakkwa");
    ASSERT_EQ(trace.size(), 1u);
    // The trace keeps the word as typed, with its curly apostrophe, while the key holds the form
    // used for the lookup: lower case and a straight apostrophe.
    EXPECT_EQ(trace[0].word, "L’acqua");
    EXPECT_EQ(trace[0].key, "l'acqua");
    EXPECT_EQ(trace[0].source, 2);
    EXPECT_EQ(ipa("l’acqua", kMarksAsPlaced), "lˈakkwa");
}

TEST(ItalianConverter, WordsAndSeparators) {
    // Blanks at the ends vanish and a run of them shrinks to one space, while punctuation is
    // copied to its place.
    EXPECT_EQ(ipa(" Ciao,  mondo! "), ipa("Ciao") + ", " + ipa("mondo") + "!");
    EXPECT_EQ(ipa("Ciao\t,mondo\r\n"), ipa("Ciao") + " ," + ipa("mondo"));
    EXPECT_EQ(ipa(""), "");
    EXPECT_EQ(ipa(" \t\r\n "), "");
    // The underscore and the hyphen count as words without sound, and the blanks around them
    // mustn't leave stray spaces in the output.
    EXPECT_EQ(ipa("_ - «»"), "«»");

    // Where words start and end.
    const std::pair<const char*, const char*> words[] = {
        {"l’amico", "l’amico"}, {"po'", "po'"}, {"anti-age", "anti-age"}, {"C3PO", "C3PO"},
        {"nord_est", "nord_est"}, {"''x", ""}, {"'x", "'x"}, {"'", ""}, {"' x", ""}, {"«ciao", ""},
    };
    for (const auto& [text, word] : words) {
        // The end offset is read only after a successful scan, so nothing here depends on what a
        // failed one leaves in it.
        size_t end = 99;
        const bool found = ItalianRuleG2p::scan_word(text, 0, end);
        EXPECT_EQ(found, *word != '\0') << text;
        if (found) {
            EXPECT_EQ(std::string(text).substr(0, end), word) << text;
        }
    }
    size_t end = 0;
    EXPECT_TRUE(ItalianRuleG2p::scan_word("''x", 1, end));
    // The end is a byte offset from the start of the text, not a length from the position where
    // the scan began, which would be 2.
    EXPECT_EQ(end, 3u);
    // Letters of other scripts are word characters, signs are not.
    EXPECT_TRUE(ItalianRuleG2p::is_word_char(U'Ж'));
    EXPECT_TRUE(ItalianRuleG2p::is_word_char(U'٣'));
    EXPECT_TRUE(ItalianRuleG2p::is_word_char(U'È'));
    EXPECT_FALSE(ItalianRuleG2p::is_word_char(U'«'));
    EXPECT_FALSE(ItalianRuleG2p::is_word_char(U'€'));
    EXPECT_FALSE(ItalianRuleG2p::is_word_char(0x1F600));
    // Two apostrophes before a word: the first is copied, the second starts it.
    EXPECT_EQ(ipa("''ape"), "'" + ipa("'ape"));
}

TEST(ItalianConverter, HostileInput) {
    ItalianRuleG2p g2p(std::string(), kAll);
    // A million digits are far beyond any integer type, so length has to be checked before the
    // value is computed. The text must come through as digits in reasonable time.
    const std::string digits(1'000'000, '7');
    const std::string out = g2p.text_to_ipa(digits + " e " + digits + "-" + digits, nullptr);
    // The range's " - " is a word of a lone hyphen, which has no sound.
    EXPECT_EQ(out, digits + " e " + digits + " " + digits);
    // The inputs are stray and cut-off UTF-8 bytes, an encoded surrogate, a value above the
    // Unicode range and a long run of apostrophes. The explicit length 3 keeps the zero byte and
    // the b after it, since a plain literal would end at the zero.
    for (const std::string& text :
         {std::string("\xE8\xE8"), std::string("\xC3"), std::string("ca\xFF\xFEsa"), std::string("a\0b", 3),
          std::string("\xED\xA0\x80''\xF4\x90\x80\x80"), std::string(100000, '\'')}) {
        EXPECT_TRUE(is_clean_text(g2p.text_to_ipa(text, nullptr), text));
        EXPECT_TRUE(is_clean_text(ItalianRuleG2p::rules_to_ipa(text, true), text));
    }
    // A stray byte reads as U+FFFD, which stands between the words.
    EXPECT_EQ(g2p.text_to_ipa("caff\xE8" "di", nullptr),
              g2p.text_to_ipa("caff", nullptr) + "\uFFFD" + g2p.text_to_ipa("di", nullptr));
}

TEST(ItalianConverter, DictionaryWords) {
    const std::vector<std::string> words = dictionary_words("/usr/share/dict/italian", false);
    // The word list belongs to the host system and may not be installed, so its absence skips the
    // test and doesn't fail it.
    SKIP_IF_MISSING(words.empty(), "no Italian word list");
    ItalianRuleG2p g2p(std::string(), kAll);
    for (const std::string& word : words) {
        const std::string out = g2p.text_to_ipa(word, nullptr);
        EXPECT_FALSE(out.empty()) << word;
        // None of these letters occurs in the converter's IPA, so one in the output is a spelling
        // that no rule picked up. Searching bytes is enough, because ASCII letters never form part
        // of a longer UTF-8 sequence.
        EXPECT_EQ(out.find_first_of("chqxy"), std::string::npos) << word << " -> " << out;
    }
    // A text of the words reads as its words, one after the other.
    const auto convert = [&](const std::string& text) { return g2p.text_to_ipa(text, nullptr); };
    EXPECT_TRUE(reads_word_by_word_in_groups(convert, words));
}

TEST(ItalianConverter, RegistrySlot) {
    EXPECT_EQ(ItalianRuleG2p::dialect_ids(), (std::vector<std::string>{"it", "it-IT", "italian"}));
    // Case, underscores and surrounding blanks are ignored in an id. The class and the registry's
    // own test are asked side by side because they must agree.
    for (const char* id : {"it", " IT_it ", "Italian", "it-IT"}) {
        EXPECT_TRUE(ItalianRuleG2p::matches_dialect(id)) << id;
        EXPECT_TRUE(dialect_uses_rule_based_g2p(id, OstrevaneG2POptions())) << id;
    }
    for (const char* id : {"it-CH", "", " ", "ita"}) EXPECT_FALSE(ItalianRuleG2p::matches_dialect(id)) << id;
    // Stays false both when the backend is missing from the catalogue and when its ids differ from
    // those of the class.
    bool listed = false;
    for (const auto& [backend, ids] : rule_based_g2p_dialect_catalog())
        if (backend == RuleG2pBackend::Italian) listed = ids == ItalianRuleG2p::dialect_ids();
    EXPECT_TRUE(listed);

    TempDir dir;
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    // The registry looks for the lexicon before it builds the converter, so its message names the
    // options to set; the constructor called directly reports just the path it couldn't read.
    EXPECT_EQ(error_of([&] { OstrevaneG2P("it", options); }),
              "Italian G2P: lexicon not found at " + (dir / "it/dict.tsv").generic_string() +
                  " (set OstrevaneG2POptions::files / italian_dict_path)");
    EXPECT_EQ(error_of([&] { ItalianRuleG2p g2p(dir / "missing.tsv"); }),
              "Italian G2P: cannot read lexicon " + (dir / "missing.tsv").string());
    EXPECT_EQ(ItalianRuleG2p::default_lexicon_path(dir.path()), dir / "it" / "dict.tsv");

    fs::create_directories(dir / "it");
    write_file(dir / "it" / "dict.tsv", "casa\tˈkasa\n");
    options.italian_vocoder_stress = false;
    OstrevaneG2P from_file("Italian", options);
    EXPECT_EQ(from_file.dialect(), "it-IT");
    // Three sources meet in one text: casa comes from the file, della keeps its mark before the d
    // because the vocoder switch is off, and 2 becomes "due" and goes through the letter rules.
    EXPECT_EQ(from_file.text_to_ipa("casa della 2"), "ˈkasa ˈdɛlla dˈue");
    RuleLexicon lexicon;
    ItalianRuleG2p::load_lexicon_file(dir / "it" / "dict.tsv", lexicon);
    EXPECT_EQ(lexicon, (RuleLexicon{{"casa", "ˈkasa"}}));

    // A buffer under the asset key wins over the file.
    const std::string buffer = "casa\tˈkaza\n";
    // The file from above is still on disk with an s in its reading, so the z in the result shows
    // which of the two was used.
    options.files.add("it/dict.tsv", buffer.data(), buffer.size());
    options.italian_with_stress = false;
    options.italian_expand_cardinal_digits = false;
    EXPECT_EQ(OstrevaneG2P("it_IT", options).text_to_ipa("casa della 2"), "kaza dɛlla 2");
}

}  // namespace
}  // namespace ostrevane_tts
