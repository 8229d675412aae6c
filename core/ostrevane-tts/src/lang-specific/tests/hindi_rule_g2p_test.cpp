/*
 * Checks Hindi text-to-IPA conversion from single letters up to the public OstrevaneG2P front end.
 * A word is parsed into aksharas, loses some of its schwas and is rendered with or without stress;
 * spelt() runs these steps by hand and ipa() runs the full converter, so the two can be compared.
 * Other tests cover Unicode normalization, number words and lexicon lookup, which takes precedence
 * over the letter rules. The last test works on files in a temporary directory and depends on the
 * order in which they are created.
 */
#include "core/ostrevane-tts/src/lang-specific/hindi-rule-g2p.h"

#include <gtest/gtest.h>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::error_of;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

// The flags are positional: write stress marks, then spell out digits.
constexpr HindiG2pFlags kAll{true, true};
constexpr HindiG2pFlags kNoStress{false, true};
constexpr HindiG2pFlags kNoDigits{true, false};

// With the default empty lexicon, words can be read only by the letter rules. A new converter is
// built for each call.
std::string ipa(const std::string& text, HindiG2pFlags flags = kAll, std::string lexicon = "") {
    HindiRuleG2p g2p(std::move(lexicon), flags);
    return g2p.text_to_ipa(text, nullptr);
}

std::string spelt(const std::string& word, bool with_stress) {
    auto syllables = HindiRuleG2p::parse_aksharas(word);
    if (!syllables) return "<none>";
    HindiRuleG2p::apply_schwa_deletion(*syllables);
    return HindiRuleG2p::render_word(*syllables, with_stress);
}

TEST(HindiLetters, Words) {
    struct Case {
        const char* word;
        const char* stressed;
        const char* plain;
    };
    // Anusvara before a consonant becomes a nasal of the same place, n in "हिंदी" and ŋ in "रंग";
    // at the end of a word, as in "में", it nasalizes the vowel. Candrabindu nasalizes the vowel
    // even before a consonant, as in "हँसना". The zero-width joiners after a virama change
    // nothing, and za reads the same as one code point or as ja plus nukta. Stress falls on the
    // first of the heaviest syllables: "राजा" has two long ones and marks the first, and a
    // one-syllable word gets no mark.
    const Case cases[] = {
        {"क", "kə", "kə"},
        {"कमल", "ˈkə.mə.l", "kə.mə.l"},
        {"भारत", "ˈbʰaː.rə.t", "bʰaː.rə.t"},
        {"नमस्ते", "nə.mə.ˈsteː", "nə.mə.steː"},
        {"राजा", "ˈraː.dʒaː", "raː.dʒaː"},
        {"क्या", "kjaː", "kjaː"},
        {"क्\u200Dया", "kjaː", "kjaː"},
        {"क्\u200Cया", "kjaː", "kjaː"},
        {"सच", "s.tʃ", "s.tʃ"},
        {"चंचल", "tʃɲ.ˈtʃə.l", "tʃɲ.tʃə.l"},
        {"हिंदी", "ɦɪn.ˈdiː", "ɦɪn.diː"},
        {"रंग", "ˈrəŋ.g", "rəŋ.g"},
        {"ठंडा", "ʈʰəɳ.ˈɖaː", "ʈʰəɳ.ɖaː"},
        {"कंपनी", "kəm.pə.ˈniː", "kəm.pə.niː"},
        {"सिंह", "ˈsɪn.ɦ", "sɪn.ɦ"},
        {"में", "meː̃", "meː̃"},
        {"नहीं", "nə.ˈɦiː̃", "nə.ɦiː̃"},
        {"माँ", "maː̃", "maː̃"},
        {"हँसना", "ɦə̃.sə.ˈnaː", "ɦə̃.sə.naː"},
        {"दुःख", "ˈdʊɦ.kʰ", "dʊɦ.kʰ"},
        {"ज़रा", "zə.ˈraː", "zə.raː"},
        {"ज\u093Cरा", "zə.ˈraː", "zə.raː"},
        {"\u095Bरा", "zə.ˈraː", "zə.raː"},
        {"फ़िल्म", "ˈfɪ.lm", "fɪ.lm"},
        {"पढ़ाई", "pə.ˈɽʰaː.iː", "pə.ɽʰaː.iː"},
        {"शब्द", "ˈʃə.bd", "ʃə.bd"},
        {"कृष्ण", "ˈkə.ʂɳ", "kə.ʂɳ"},
        {"क्", "k", "k"},
        {"क्ः", "kɦ", "kɦ"},
        {"अं", "ə̃", "ə̃"},
        // From the Hindi word list.
        {"मुद्दा", "mʊ.ˈddaː", "mʊ.ddaː"},
        {"हँसी", "ɦə̃.ˈsiː", "ɦə̃.siː"},
        {"कर्ज", "ˈkə.rdʒ", "kə.rdʒ"},
        {"आत्मिक", "ˈaː.tmɪ.k", "aː.tmɪ.k"},
        {"अनुबंध", "ˈə.nʊ.bən.dʰ", "ə.nʊ.bən.dʰ"},
        {"अंगों", "əŋ.ˈgoː̃", "əŋ.goː̃"},
        {"उम्रकैद", "ʊ.mrə.ˈkɛː.d", "ʊ.mrə.kɛː.d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spelt(c.word, true), c.stressed) << c.word;
        EXPECT_EQ(spelt(c.word, false), c.plain) << c.word;
        // The full converter must agree with the hand-run steps, so normalization and an empty
        // lexicon may not alter a plain word.
        EXPECT_EQ(ipa(c.word), c.stressed) << c.word;
        EXPECT_EQ(ipa(c.word, kNoStress), c.plain) << c.word;
    }
    // The parser refuses the whole word if it meets a digit or a Latin letter, or if a vowel sign
    // or anusvara has no letter to sit on. No partial result is returned.
    for (const char* nothing : {"क१", "१२", "\u0902", "\u093E", "abc", ""})
        EXPECT_EQ(HindiRuleG2p::parse_aksharas(nothing), std::nullopt) << nothing;
}

TEST(HindiLetters, Pieces) {
    // The argument is an IPA consonant, and aspiration does not matter: tʃʰ and dʒ both give ɲ.
    // Sounds outside the listed places, such as ʃ and ɦ, fall back to n, which is why "सिंह" has n
    // before ɦ.
    const std::pair<const char*, const char*> nasals[] = {
        {"tʃʰ", "ɲ"}, {"dʒ", "ɲ"}, {"ɲ", "ɲ"}, {"kʰ", "ŋ"}, {"g", "ŋ"}, {"q", "ŋ"}, {"ʈ", "ɳ"}, {"ɽʰ", "ɳ"},
        {"tʰ", "n"},  {"n", "n"},  {"bʰ", "m"}, {"m", "m"},  {"ʃ", "n"}, {"ɦ", "n"}, {"ŋ", "n"},  {"", "ŋ"},
    };
    for (const auto& [consonant, nasal] : nasals) EXPECT_EQ(HindiRuleG2p::homorganic_nasal(consonant), nasal) << consonant;
    EXPECT_EQ(HindiRuleG2p::join_with_stress({}, {}), "");
    EXPECT_EQ(HindiRuleG2p::join_with_stress({"kə"}, {1}), "kə");
    // Weights 1, 2, 2: the maximum is 2, and the first piece that has it is marked.
    EXPECT_EQ(HindiRuleG2p::join_with_stress({"a", "b", "c"}, {1, 2, 2}), "a.ˈb.c");
    // When no piece has any weight there is no mark, unlike in the German code, which puts one at
    // the front of a word with no vowel.
    EXPECT_EQ(HindiRuleG2p::join_with_stress({"k", "t"}, {0, 0}), "k.t");
    // One syllable is reused with its vowel changed: none weighs 0, a short vowel 1, a long one 2.
    // These weights decide where the stress goes.
    HindiAkshara syllable;
    EXPECT_EQ(HindiRuleG2p::syllable_weight(syllable), 0);
    syllable.vowel = "ʊ";
    EXPECT_EQ(HindiRuleG2p::syllable_weight(syllable), 1);
    syllable.vowel = "ɔː";
    EXPECT_EQ(HindiRuleG2p::syllable_weight(syllable), 2);
    EXPECT_TRUE(HindiRuleG2p::is_consonant(U'ह'));
    // U+0929 lies between क and ह in the block yet is not accepted, so this is no plain range
    // check.
    EXPECT_FALSE(HindiRuleG2p::is_consonant(U'\u0929'));
    EXPECT_FALSE(HindiRuleG2p::is_consonant(U'अ'));
    // Trimming works on the two ends only and knows the danda and guillemets as well as ASCII
    // signs. A hyphen inside the word stays.
    EXPECT_EQ(HindiRuleG2p::trim_punctuation("«नमस्ते।»"), "नमस्ते");
    EXPECT_EQ(HindiRuleG2p::trim_punctuation("a-b"), "a-b");
    EXPECT_EQ(HindiRuleG2p::trim_punctuation("!?"), "");
}

// Text of ASCII and Devanagari skips the full NFC when the block's own rules
// show it is already in that form: every pair from the block, ASCII and the
// joiners, and every two block code points after a consonant (where marks
// compose or reorder), must still come out as nfc_normalize gives it.
TEST(HindiLetters, ShortNormalFormMatchesTheFullOne) {
    std::vector<std::string> units = {"a", " ", "-", "\u200C", "\u200D"};
    // The block adds 128 units to the five above. The 133 units form 17689 ordered pairs, each
    // compared alone and after two consonants, 53067 comparisons in all.
    for (uint32_t cp = 0x0900; cp <= 0x097F; ++cp) {
        std::string unit;
        append_utf8(unit, cp);
        units.push_back(unit);
    }
    for (const std::string& first : units)
        for (const std::string& second : units) {
            EXPECT_EQ(hi_nfc(first + second), nfc_normalize(first + second)) << first + second;
            // The two consonants behave differently: न plus nukta composes to U+0929 in NFC, while
            // क plus nukta stays as two code points because U+0958 is excluded from composition.
            for (const char* consonant : {"न", "क"})
                EXPECT_EQ(hi_nfc(consonant + first + second), nfc_normalize(consonant + first + second))
                    << consonant + first + second;
        }
    // A malformed byte becomes U+FFFD, and the letter after it is kept.
    EXPECT_EQ(hi_nfc("\xFF\u0915"), "\uFFFD\u0915");
}

TEST(HindiNumbers, Words) {
    // A single hundred or thousand is said without "एक". Numbers group by thousands and not by
    // lakh, so 100000 is "सौ हज़ार". 123456 splits into 123 and 456: "सौ तेईस", "हज़ार", "चार सौ",
    // "छप्पन". As in German, a leading zero means digit by digit, and seven digits or more stay as
    // they are.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "शून्य"},
        {"00", "शून्य शून्य"},
        {"007", "शून्य शून्य सात"},
        {"5", "पाँच"},
        {"21", "इक्कीस"},
        {"99", "निन्यानवे"},
        {"100", "सौ"},
        {"101", "सौ एक"},
        {"200", "दो सौ"},
        {"999", "नौ सौ निन्यानवे"},
        {"1000", "हज़ार"},
        {"1001", "हज़ार एक"},
        {"1100", "हज़ार सौ"},
        {"2024", "दो हज़ार चौबीस"},
        {"12345", "बारह हज़ार तीन सौ पैंतालीस"},
        {"100000", "सौ हज़ार"},
        {"123456", "सौ तेईस हज़ार चार सौ छप्पन"},
        {"999999", "नौ सौ निन्यानवे हज़ार नौ सौ निन्यानवे"},
        {"1000000", "1000000"},
        {"1234567890123456789012345", "1234567890123456789012345"},
        {"12a", "12a"},
        {"", ""},
        {"38", "अड़तीस"},
        {"67", "सड़सठ"},
        {"70", "सत्तर"},
    };
    for (const auto& [digits, words] : cases) EXPECT_EQ(HindiRuleG2p::number_to_words(digits), words) << digits;
    // The 72-word table, checked at its corners and rows.
    EXPECT_EQ(HindiRuleG2p::tokens_under_100(29), (std::vector<std::string>{"उनतीस"}));
    EXPECT_EQ(HindiRuleG2p::tokens_under_100(91), (std::vector<std::string>{"इक्यानवे"}));
    // Values above the range give an empty list here, where the German helpers throw. Callers must
    // check the range first or the number vanishes from the text.
    EXPECT_EQ(HindiRuleG2p::tokens_under_100(100), std::vector<std::string>{});
    EXPECT_EQ(HindiRuleG2p::tokens_0_999(1000), std::vector<std::string>{});
    EXPECT_EQ(HindiRuleG2p::tokens_0_999999(1000000), std::vector<std::string>{});
    EXPECT_EQ(HindiRuleG2p::join_words({}), "");

    // Two passes, one for each digit set: ASCII digits first, then Devanagari digits.
    auto expand = [](const std::string& text) {
        return HindiRuleG2p::devanagari_digits_to_words(HindiRuleG2p::expand_digits(text));
    };
    // The passes differ. The ASCII one puts spaces around a hyphen between numbers and leaves a
    // run alone if a Latin letter or underscore touches it; the Devanagari one keeps the hyphen
    // tight and expands even right after a letter. In "3.14" each side of the point is read as its
    // own number, three and fourteen.
    const std::pair<const char*, const char*> texts[] = {
        {"5-10", "पाँच - दस"},
        {"1000000-5", "1000000 - पाँच"},
        {"10रुपये", "दसरुपये"},
        {"A4 x10 10_", "A4 x10 10_"},
        {"3.14", "तीन.चौदह"},
        {"-5", "-पाँच"},
        {"१२३", "सौ तेईस"},
        {"क१२", "कबारह"},
        {"१२-१५", "बारह-पंद्रह"},
        {"नमस्ते दुनिया", "नमस्ते दुनिया"},
    };
    for (const auto& [text, expected] : texts) EXPECT_EQ(expand(text), expected) << text;
    // A million digits: no deep recursion, the run stays as it was.
    const std::string digits(1000000, '4');
    EXPECT_EQ(HindiRuleG2p::expand_digits(digits), digits);
    // Digits that were not expanded hold no letters, so they give no sound and, in the next case,
    // no extra space before "kə".
    EXPECT_EQ(ipa(digits), "");
    EXPECT_EQ(ipa(digits + "-" + digits + " क"), "kə");
}

TEST(HindiText, LexiconAndTokens) {
    // Of two lines with the same key the first wins, and the carriage return is stripped from its
    // value. An empty value still counts as an entry. The keys left are नमस्ते, दुनिया, चुप, ज़रा
    // and दस, hence five.
    const std::string lexicon =
        "# comment\n"
        "नमस्ते\tnəmˈəsteː\r\n"
        "नमस्ते\tsecond\n"
        "दुनिया\tdʊnɪjaː\n"
        "no tab\n"
        "\n"
        "चुप\t\n"
        "\u095Bरा\tzara-lexicon\n"
        "दस\tdəs\n";
    HindiRuleG2p g2p(lexicon, kAll);
    EXPECT_EQ(g2p.lexicon().size(), 5u);
    EXPECT_EQ(g2p.text_to_ipa("", nullptr), "");
    EXPECT_EQ(g2p.text_to_ipa(" \t\n", nullptr), "");
    EXPECT_EQ(g2p.text_to_ipa("नमस्ते दुनिया", nullptr), "nəmˈəsteː dʊnɪjaː");
    EXPECT_EQ(g2p.text_to_ipa("नमस्ते, नमस्ते।", nullptr), "nəmˈəsteː nəmˈəsteː");
    // Tokens that yield nothing leave no blank behind, so the result does not start with a space.
    EXPECT_EQ(g2p.text_to_ipa("hello ! नमस्ते", nullptr), "nəmˈəsteː");
    // The empty entry silences the word: it is found, so the letter rules are not asked.
    EXPECT_EQ(g2p.text_to_ipa("चुप नमस्ते", nullptr), "nəmˈəsteː");
    // The lexicon has za as U+095B and the text has ja plus nukta. They match because both sides
    // are normalized to the same form.
    EXPECT_EQ(g2p.text_to_ipa("ज\u093Cरा", nullptr), "zara-lexicon");
    // Both digit forms become "दस" before lookup, so the lexicon entry for the word applies.
    EXPECT_EQ(g2p.text_to_ipa("10 १०", nullptr), "dəs dəs");
    EXPECT_EQ(g2p.text_to_ipa("(10)", nullptr), "dəs");
    EXPECT_EQ(HindiRuleG2p(lexicon, kNoDigits).text_to_ipa("10 १०", nullptr), "");
    // With expansion off, a Devanagari digit run can still be a lexicon key, while the ASCII "10"
    // gives nothing.
    EXPECT_EQ(HindiRuleG2p(lexicon + "१०\tdəs-digits\n", kNoDigits).text_to_ipa("10 १०", nullptr), "dəs-digits");
    // Malformed bytes: a stray byte alone yields nothing; glued to a word it
    // keeps the word out of the lexicon, and the rules read its letters.
    EXPECT_EQ(g2p.text_to_ipa("\xff नमस्ते\xe0\xa4", nullptr), "nə.mə.ˈsteː");
}

TEST(HindiDialects, IdsFactoryAndMessages) {
    EXPECT_EQ(HindiRuleG2p::dialect_ids(), (std::vector<std::string>{"hi", "hi-IN", "hindi"}));
    // Matching ignores case and outer blanks and takes an underscore for a hyphen. The whole id
    // must match, so "hin" is refused below.
    for (const char* id : {"hi", "HI_in", " Hindi"}) EXPECT_TRUE(HindiRuleG2p::matches_dialect(id)) << id;
    for (const char* id : {"hin", "hi-PK", ""}) EXPECT_FALSE(HindiRuleG2p::matches_dialect(id)) << id;
    EXPECT_EQ(HindiRuleG2p::lexicon_path_under("root"), fs::path("root") / "hi" / "dict.tsv");
    // The default path follows the working directory of the process.
    EXPECT_EQ(HindiRuleG2p::default_lexicon_path(), fs::current_path() / "hi" / "dict.tsv");

    TempDir dir;
    EXPECT_EQ(error_of([&] { HindiRuleG2p(dir / "missing.tsv"); }),
              "Hindi G2P: lexicon not found at " + (dir / "missing.tsv").string());
    // A directory at the given path counts as not found, so it is not enough that the path exists.
    EXPECT_EQ(error_of([&] { HindiRuleG2p(dir.path(), kAll); }), "Hindi G2P: lexicon not found at " + dir.path().string());

    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    // This must run before the file is created below. The front end adds a hint about the options
    // to the message and prints the path with forward slashes.
    EXPECT_EQ(error_of([&] { OstrevaneG2P("hi", options); }),
              "Hindi G2P: lexicon not found at " + (dir.path() / "hi" / "dict.tsv").generic_string() +
                  " (set OstrevaneG2POptions::files / hindi_dict_path)");
    fs::create_directories(dir / "hi");
    // An empty lexicon file is accepted; every word is then read by the rules, and "5" becomes
    // "पाँच" first.
    write_file(dir / "hi" / "dict.tsv", "");
    EXPECT_EQ(hindi_text_to_ipa("भारत 5", true, nullptr, true, dir / "hi" / "dict.tsv"), "ˈbʰaː.rə.t ˈpaː̃.tʃ");

    OstrevaneG2P front("hi-IN", options);
    EXPECT_EQ(front.dialect(), "hi-IN");
    EXPECT_EQ(front.text_to_ipa("भारत 5"), "ˈbʰaː.rə.t ˈpaː̃.tʃ");
    // The same options are changed for a second front end. Without digit expansion the "5"
    // disappears from the output, and the stress marks go too.
    options.hindi_with_stress = false;
    options.hindi_expand_cardinal_digits = false;
    EXPECT_EQ(OstrevaneG2P("hindi", options).text_to_ipa("भारत 5"), "bʰaː.rə.t");
    EXPECT_TRUE(dialect_uses_rule_based_g2p("HI", options));
}

}  // namespace
}  // namespace ostrevane_tts
