/*
 * Checks the Dutch converter against exact IPA strings, both for whole texts through text_to_ipa
 * and for the static steps behind it: syllables, stress, phones, digit expansion and number words.
 * The ipa() helper builds a new converter per call, while the lexicon test keeps one converter
 * over a small inline word list. Several digit checks take their expected value from converting
 * the spelled-out words, so they pin the expansion and not the phones. The last test needs a
 * system word list and is skipped without it.
 */
#include "core/ostrevane-tts/src/lang-specific/dutch-rule-g2p.h"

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

// The positional switches are stress marks, moving those marks before vowels, and digit expansion.
// All three are bools, so reordering the fields of RuleG2pFlags would still compile and silently
// change what each set tests.
constexpr RuleG2pFlags kAll{true, true, true};
constexpr RuleG2pFlags kMarksAsPlaced{true, false, true};
constexpr RuleG2pFlags kNoStress{false, false, true};
constexpr RuleG2pFlags kNoDigits{true, true, false};

// The lexicon argument is the list's text, not a path. Left empty, no entry can answer for a word,
// so the result comes from what is built into the converter.
std::string ipa(const std::string& text, RuleG2pFlags flags = kAll, std::string lexicon = "") {
    DutchRuleG2p g2p(std::move(lexicon), flags);
    return g2p.text_to_ipa(text, nullptr);
}

// Words of the Dutch word list, read by the letter rules (empty lexicon).
TEST(DutchRules, RealWords) {
    // The mark stands right before the stressed vowel, not before the syllable: "schip" gives
    // sxˈɪp. A final voiced consonant is devoiced ("hond" ends in t), and the prefix of "bekijken"
    // becomes bə and passes the stress on.
    const std::pair<const char*, const char*> cases[] = {
        {"verkopen", "vərkɔpˈɛn"},  {"bekijken", "bəkˈɛikɛn"}, {"geuren", "ɣˈøːrɛn"},
        {"huis", "ɦˈʌys"},          {"schip", "sxˈɪp"},        {"lopen", "lˈɔpɛn"},
        {"goed", "ɣˈut"},           {"ijs", "ˈɛis"},           {"zee", "zˈeː"},
        {"tafel", "tˈɑfɛl"},        {"hond", "ɦˈɔnt"},         {"vrijheid", "vrˈɛiɦɛit"},
        {"organisatie", "ɔrɣɑnɪsɑtˈi"}, {"twintig", "tʋˈɪntɪx"}, {"thee", "tˈeː"},
        {"foto", "fˈɔtɔ"},          {"België", "bəlɣˈɪə"},      {"café", "kɑfˈeː"},
        {"groei", "ɣrʌˈi"},         {"speer", "spˈeːr"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(ipa(word), expected) << word;
    EXPECT_EQ(ipa("verkopen huis", kNoStress), "vərkɔpɛn ɦʌys");
}

TEST(DutchRules, SyllablesStressAndPhones) {
    using Syllables = std::vector<std::u32string>;
    // Consonants between two vowels go to the later syllable, hence ve-rko-pen. Hyphens split and
    // vanish without leaving empty syllables, and letters without a vowel stay together as one
    // syllable.
    EXPECT_EQ(DutchRuleG2p::syllabify(U"verkopen"), (Syllables{U"ve", U"rko", U"pen"}));
    EXPECT_EQ(DutchRuleG2p::syllabify(U"-huis--deur-"), (Syllables{U"huis", U"deur"}));
    EXPECT_EQ(DutchRuleG2p::syllabify(U"---"), Syllables{});
    EXPECT_EQ(DutchRuleG2p::syllabify(U"pst"), Syllables{U"pst"});
    // Groups are half-open index pairs cut by spelling, not by unbroken vowel run: "aaieeuw"
    // splits into aai at [0, 3) and eeu at [3, 6), with the w outside.
    EXPECT_EQ(DutchRuleG2p::find_vowel_groups(U"aaieeuw"),
              (std::vector<std::pair<size_t, size_t>>{{0, 3}, {3, 6}}));
    EXPECT_EQ(DutchRuleG2p::stressed_syllable({U"be", U"kij", U"ken"}, U"bekijken"), 1u);
    EXPECT_EQ(DutchRuleG2p::stressed_syllable({U"geu", U"ren"}, U"geuren"), 0u);
    EXPECT_EQ(DutchRuleG2p::stressed_syllable({U"a", U"ctí", U"ve", U"ren"}, U"actíveren"), 1u);  // acute first
    // The length is 0 unless letters follow the prefix directly, so a bare "ver" is a word of its
    // own.
    EXPECT_EQ(DutchRuleG2p::prefix_length(U"ver-kopen"), 0u);  // a hyphen right after the prefix
    EXPECT_EQ(DutchRuleG2p::prefix_length(U"ver"), 0u);
    EXPECT_EQ(DutchRuleG2p::prefix_length(U"tegenspraak"), 5u);
    // The bytes C4 B2 are the capital IJ ligature, which unfolds to two letters; the digit, the
    // apostrophe and ñ are dropped.
    EXPECT_EQ(DutchRuleG2p::rule_letters("\xC4\xB2s9'ñ"), U"ijs");
    EXPECT_EQ(DutchRuleG2p::syllable_to_ipa(U"rozen"), "rɔzɛn");
    EXPECT_EQ(DutchRuleG2p::syllable_to_ipa(U"wiel"), "ʋiːl");
    EXPECT_EQ(DutchRuleG2p::syllable_to_ipa(U"niet"), "nit");
    EXPECT_EQ(DutchRuleG2p::syllable_to_ipa(U"hüë"), "ɦyə");
    EXPECT_EQ(DutchRuleG2p::syllable_to_ipa(U"kwab"), "kʋɑp");
    EXPECT_EQ(DutchRuleG2p::syllable_to_ipa(U"jaag"), "jaːx");
    EXPECT_EQ(DutchRuleG2p::mark_stressed_syllable("ʌi"), "ʌˈi");
    EXPECT_EQ(DutchRuleG2p::mark_stressed_syllable("pst"), "ˈpst");
    EXPECT_EQ(DutchRuleG2p::devoice_final("ʒ"), "ʃ");
    EXPECT_EQ(DutchRuleG2p::devoice_final(""), "");
    // Ÿ is U+0178 although its small form is U+00FF, so a fixed offset cannot reach it. × sits
    // among the Latin-1 capitals but is no letter; adding 0x20 would turn it into ÷.
    EXPECT_EQ(DutchRuleG2p::lower_latin1(0x178), 0xFFu);
    EXPECT_EQ(DutchRuleG2p::lower_latin1(U'×'), U'×');
}

TEST(DutchRoad, SpeerLexiconExceptionsCompoundsAndFunctionWords) {
    // Comment, blank and tabless lines give no entry. Of the three spellings of "huis" the one
    // already in lower case wins, whether the others come before or after it, which leaves eight
    // keys.
    const std::string lexicon =
        "# woorden\n\nzonder tab\nHuis\tX\nhuis\tɦʌys\nHUIS\tZ\r\ndeur\tdøːr\ncafe\tkaːˈfeː\ngaan\txaːn\n"
        "gat\tˈxɑt\narchief\tɑr.ʒiːf\nstad\tˈstɑt\nijs\tɛis\n";
    DutchRuleG2p g2p(lexicon, kAll);
    EXPECT_EQ(g2p.lexicon().at("huis"), "ɦʌys");
    EXPECT_EQ(g2p.lexicon().size(), 8u);
    // Stored phones can still be corrected from the spelling: "gaan" is stored with x and leaves
    // with ɣ, and "archief" trades ʒiːf for xif. "huis-deur" joins two entries and keeps its
    // hyphen.
    const std::pair<const char*, const char*> cases[] = {
        {"Speer", "spˈɪːr"},
        {"Huis", "ɦʌys"},
        {"Café", "kaːˈfeː"},             // accents fold into the key
        {"\xC4\xB3s", "ɛis"},             // the IJ ligature folds to "ij"
        {"gaan", "ɣaːn"},
        {"gat", "ˈɣɑt"},
        {"archief", "ɑr.xif"},
        {"stad", "ˈstɑt"},               // stored marks stay where they are
        {"architecten", "ɑr.xiˈtɛktən"},
        {"huis-deur", "ɦʌys-døːr"},
        {"huis-raam", "ɦˈʌysraːm"},      // a missing piece: the rules read the whole word
        {"de", "də"},
        {"pst", "pstˈ"},                 // a vowel-less rule word: its mark moves to the end
        {"-", ""},
        {"---", ""},
        {"zo'n", "zˈɔ'nˈ"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(g2p.text_to_ipa(word, nullptr), expected) << word;

    // The capital matters: "Speer" has a built-in reading with ɪː that needs no lexicon, while
    // "speer" in the first test follows the letter rules to eː.
    EXPECT_EQ(ipa("Speer", kNoStress), "spɪːr");
    EXPECT_EQ(ipa("Speer", kMarksAsPlaced), "spˈɪːr");
    EXPECT_EQ(ipa("pst", kMarksAsPlaced), "ˈpst");
    EXPECT_EQ(ipa("stad gat", kNoStress, lexicon), "stɑt ɣɑt");
    EXPECT_EQ(ipa("-", kAll, "-\tstreep\n"), "streep");

    std::vector<G2pWordTrace> trace;
    EXPECT_EQ(g2p.text_to_ipa("Café, huis", &trace), "kaːˈfeː, ɦʌys");
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].word, "Café");
    EXPECT_EQ(trace[0].key, "cafe");
    EXPECT_EQ(trace[0].source, 2);
    EXPECT_EQ(trace[1].ipa, "ɦʌys");
}

TEST(DutchStress, MovingMarksBeforeVowels) {
    // A mark jumps over the consonants up to the next vowel, and a syllabic n̩ counts as one. Two
    // marks in a row, or a mark with nothing after it, stay put.
    EXPECT_EQ(DutchRuleG2p::move_stress_to_vowels("ˈstɑt"), "stˈɑt");
    EXPECT_EQ(DutchRuleG2p::move_stress_to_vowels("ˈtʃɑˌkn̩"), "tʃˈɑkˌn̩");
    EXPECT_EQ(DutchRuleG2p::move_stress_to_vowels("ˈˌa"), "ˈˌa");
    EXPECT_EQ(DutchRuleG2p::move_stress_to_vowels("pstˈ"), "pstˈ");
    EXPECT_EQ(DutchRuleG2p::move_stress_to_vowels("plain"), "plain");
    // The result is a byte offset: t takes one byte, the tie bar two and ʃ two, which makes 5. A
    // vowel returns the start itself, as there is no consonant to step over.
    EXPECT_EQ(DutchRuleG2p::next_phone_end("t͡ʃa", 0), 5u);
    EXPECT_EQ(DutchRuleG2p::next_phone_end("a", 0), 0u);
    EXPECT_EQ(DutchRuleG2p::next_phone_end("\xE2", 0), 1u);  // a cut-off sequence is one byte
}

TEST(DutchText, DigitsRangesAndMinus) {
    EXPECT_EQ(ipa(""), "");
    EXPECT_EQ(ipa("  huis,\tgoed !"), "ɦˈʌys, ɣˈut !");
    EXPECT_EQ(ipa("3-4"), ipa("drie tot vier"));
    EXPECT_EQ(ipa("-5 graden"), ipa("min vijf graden"));
    EXPECT_EQ(ipa("(-12)"), ipa("(min twaalf)"));
    EXPECT_EQ(ipa("007"), ipa("nul nul zeven"));
    EXPECT_EQ(ipa("1000000"), "1000000");
    EXPECT_EQ(ipa("-5", kNoDigits), "-5");
    EXPECT_EQ(ipa("3-4 en 1-2-3", kNoDigits), "3-4 " + ipa("en") + " 1-2-3");
    EXPECT_EQ(ipa("a5"), ipa("a"));  // glued digits stay, the key drops them

    // A hyphen reads as "tot" only between two free-standing numbers, and as "min" only before a
    // number that nothing precedes directly. Chains such as 3-4-5 and digits glued to letters stay
    // as written.
    const std::pair<const char*, const char*> scans[] = {
        {"3-4 dagen", "drie tot vier dagen"},
        {"a3 3a 3-4a x-5", "a3 3a 3-4a x-5"},
        {"-5 en 2--3", "min vijf en 2--3"},
        {"3-4-5", "3-4-5"},
        {"ca. 12.", "ca. twaalf."},
        {"\x80 1", "\xEF\xBF\xBD een"},  // a stray byte leaves as U+FFFD
    };
    for (const auto& [text, expected] : scans) EXPECT_EQ(DutchRuleG2p::expand_digits(text), expected) << text;
}

TEST(DutchText, HugeAndMalformedInput) {
    // A million digits fit no integer type, so the run has to be turned away by length and come
    // back unchanged. The minus before it is still read.
    const std::string digits(1'000'000, '8');
    EXPECT_EQ(ipa(digits), digits);
    EXPECT_EQ(ipa("-" + digits), ipa("min") + " " + digits);
    EXPECT_EQ(ipa(digits + "-" + digits, kNoDigits), digits + "-" + digits);
    EXPECT_TRUE(is_clean_text(ipa("\xC4\xFF\x80\xE2\x82 \xF0\x9F \xE2\x84\x83")));
    EXPECT_TRUE(DutchRuleG2p::is_word_char(0x2102));
    EXPECT_TRUE(DutchRuleG2p::is_word_char(0x214E));
    EXPECT_FALSE(DutchRuleG2p::is_word_char(0x2103));
    EXPECT_FALSE(DutchRuleG2p::is_word_char(0xD7));
    EXPECT_TRUE(DutchRuleG2p::is_word_char(0xBD));
    EXPECT_FALSE(DutchRuleG2p::is_word_char('\''));
}

TEST(DutchNumbers, TableAndGuards) {
    // A leading zero makes the number read digit by digit. 1100 to 1999 count in hundreds
    // ("elfhonderd"), but 1001 uses "duizend". From 1000000 on, and with a non-digit inside, the
    // input is returned as it came.
    const std::pair<std::string, std::string> cases[] = {
        {"0", "nul"},
        {"00", "nul nul"},
        {"007", "nul nul zeven"},
        {"12", "twaalf"},
        {"21", "eenentwintig"},
        {"22", "tweeentwintig"},
        {"80", "tachtig"},
        {"100", "honderd"},
        {"101", "honderd een"},
        {"200", "tweehonderd"},
        {"999", "negenhonderd negenennegentig"},
        {"1000", "duizend"},
        {"1001", "duizend een"},
        {"1100", "elfhonderd"},
        {"1999", "negentienhonderd negenennegentig"},
        {"2000", "tweeduizend"},
        {"2024", "tweeduizend vierentwintig"},
        {"10000", "tienduizend"},
        {"21000", "eenentwintigduizend"},
        {"100000", "honderd duizend"},
        {"123456", "honderd drieentwintig duizend vierhonderd zesenvijftig"},
        {"1000000", "1000000"},
        {"1234567890123456789012345", "1234567890123456789012345"},
        {"999999", "negenhonderd negenennegentig duizend negenhonderd negenennegentig"},
        {"12a", "12a"},
    };
    for (const auto& [digits, words] : cases) EXPECT_EQ(DutchRuleG2p::number_to_words(digits), words) << digits;
    // The helpers throw std::out_of_range just outside their range, with their own name as the
    // message.
    EXPECT_EQ(error_of([] { DutchRuleG2p::from_1000_to_9999(999); }), "from_1000_to_9999");
    EXPECT_EQ(error_of([] { DutchRuleG2p::from_1000_to_9999(10000); }), "from_1000_to_9999");
    EXPECT_EQ(error_of([] { DutchRuleG2p::below_1000_spaced(1000); }), "below_1000_spaced");
    EXPECT_EQ(error_of([] { DutchRuleG2p::below_100(100); }), "below_100");
    EXPECT_THROW(DutchRuleG2p::below_100(-1), std::out_of_range);
}

TEST(DutchText, ATextReadsAsItsWords) {
    const std::vector<std::string> words = dictionary_words("/usr/share/dict/dutch", false);
    SKIP_IF_MISSING(words.empty(), "no Dutch word list");
    DutchRuleG2p g2p(std::string(), kAll);
    const auto convert = [&](const std::string& text) { return g2p.text_to_ipa(text, nullptr); };
    EXPECT_TRUE(reads_word_by_word_in_groups(convert, words));
}

}  // namespace
}  // namespace ostrevane_tts
