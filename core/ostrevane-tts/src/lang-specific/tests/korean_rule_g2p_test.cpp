/*
 * Checks the Korean text-to-IPA converter from its smallest steps up to the public front end. The
 * free functions for syllables, IPA clean-up and number words are called directly; whole texts
 * then go through KoreanRuleG2p, and the last tests reach the same converter through OstrevaneG2P
 * and the dialect catalogue. Text tests often build the expected value from smaller conversions,
 * so a change in pronunciation shows in the word table and not in each of them. Tests of the log
 * capture standard error through one helper, which needs the work inside it to have ended before
 * the capture is read.
 */
#include "core/ostrevane-tts/src/lang-specific/korean.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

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

// The second field turns number reading on, the third the log line per word; DiagnosticLines
// builds the same options with the third set to true.
const KoreanG2pOptions kQuiet{"", true, false};
// With number reading off, digits give no sound at all: "12345개" reads as "개" alone.
const KoreanG2pOptions kQuietNoDigits{"", false, false};

// A std::string argument is the text of a lexicon, not its path; the file constructor takes a
// filesystem path. The lexicon is empty unless a test passes one, so words fall through to the
// rules.
std::string ipa(const std::string& text, KoreanG2pOptions options = kQuiet, std::string lexicon = "") {
    KoreanRuleG2p g2p(std::move(lexicon), std::move(options));
    return g2p.text_to_ipa(text, nullptr);
}

// The clean-up runs with its flag false, because the rules have already chosen the voicing: with
// true, a plain "k" or "t" before a vowel would turn into "ɡ" or "d".
std::string rules(const std::string& word, std::string_view separator = "") {
    return ko_normalize_ipa(ko_word_rules_to_ipa(word, separator), false);
}

using Pieces = std::vector<std::string>;

// Words worked out by hand from the rules: liaison, liquids, tensing,
// aspiration, nasal assimilation, voicing after sonorants, stress marks.
TEST(KoreanRules, Words) {
    // Stress marks stand directly before the vowel, after any glide: in "안녕하세요" the first vowel
    // has the primary mark and the third and fifth have secondary ones, hence "sejˌo". In "국물" the
    // final ㄱ turns into ŋ before ㅁ; in "값이" the cluster splits and its ㅅ opens the next syllable.
    const std::pair<const char*, const char*> cases[] = {
        {"한국", "hˈɐnquq"},
        {"국물", "ɡˈuŋmuɫ"},
        {"신라", "sˈiɫɐ"},
        {"좋다", "tɕˈothɐ"},
        {"좋아", "tɕˈohɐ"},
        {"값이", "ɡˈɐp-s-i"},
        {"먹다", "mˈʌqt-ɐ"},
        {"읽다", "ˈiɫdɐ"},
        {"없다", "ˈʌp-t-ɐ"},
        {"안녕하세요", "ˈɐnnjʌŋhˌɐsejˌo"},
        {"사과", "sˈɐqwɐ"},
        {"집", "tɕˈip-"},
        // From the Korean word list (written there in conjoining jamo).
        {"\u110C\u1175\u11BC\u110B\u1167\u11A8", "tɕˈiŋjʌq"},  // 징역
        {"조달청", "tɕˈodɐɫtʃhˌʌŋ"},
        {"율령", "jˈuɫjʌŋ"},
        {"유익해", "jˈuiqhˌɛ"},
        {"각각", "ɡˈɐqq-ɐq"},
        {"각계", "ɡˈɐqq-je"},
    };
    // Each word takes both roads, the bare rules and the whole converter with an empty lexicon.
    // They must agree, so a step that only the converter adds cannot alter a rule result
    // unnoticed.
    for (const auto& [word, expected] : cases) {
        EXPECT_EQ(rules(word), expected) << word;
        EXPECT_EQ(ipa(word), expected) << word;
    }
    // The separator follows the sounds and not the spelling: the final ㄱ of 국 moves to the empty
    // start of 어, so the dot falls before that "q".
    EXPECT_EQ(rules("한국어", "."), "hˈɐn.qu.qˌʌ");
    // Other code points inside a word are skipped; the syllables around them meet.
    EXPECT_EQ(rules("한x국"), "hˈɐnquq");
    // Input without a Hangul syllable gives an empty string, not an error.
    EXPECT_EQ(rules(""), "");
    EXPECT_EQ(rules("abc"), "");
}

TEST(KoreanRules, TablesAndNormalisation) {
    // The argument counts in the table of finals, where 0 means no final. The result pairs the
    // final that stays with the initial that moves, and these use different tables: ㄱ is 1 among
    // the finals, ㅅ is 9 among the initials.
    EXPECT_EQ(ko_liaison_split(3), (std::optional<std::pair<int, int>>{{1, 9}}));  // ㄳ: ㄱ stays, ㅅ moves
    EXPECT_EQ(ko_liaison_split(15), (std::optional<std::pair<int, int>>{{8, 18}}));  // ㅀ: ㄹ, ㅎ
    // Index 21 is ㅇ, which stays in its syllable as ŋ, and 0 is an open syllable, so neither has a
    // consonant to hand on.
    EXPECT_EQ(ko_liaison_split(21), std::nullopt);
    EXPECT_EQ(ko_liaison_split(0), std::nullopt);
    // The first flag tenses the initial and the second aspirates it. ㅈ (12) becomes "tʃh", but ㅅ
    // (9) has no aspirated partner and stays "s".
    EXPECT_EQ(ko_initial_to_ipa(0, true, false), "q-");
    EXPECT_EQ(ko_initial_to_ipa(12, false, true), "tʃh");
    EXPECT_EQ(ko_initial_to_ipa(9, false, true), "s");
    EXPECT_EQ(ko_final_to_ipa(27), "t-");
    EXPECT_EQ(ko_final_to_ipa(10), "ɫ");
    // Spaces around the syllable are skipped. 한 lies 10588 places after 가, and 10588 = 18 * 588 +
    // 0 * 28 + 4, which gives the indices 18, 0 and 4.
    const std::vector<HangulSyllable> han = ko_decompose_syllables(" 한 ");
    ASSERT_EQ(han.size(), 1u);
    EXPECT_EQ((std::array{han[0].initial, han[0].medial, han[0].final}), (std::array{18, 0, 4}));

    // With the flag true, plain stops before a vowel become voiced. The next lines show what holds
    // that back: a following "h", an affricate, a "-" after the stop, or the tense mark U+0348,
    // which is itself removed.
    EXPECT_EQ(ko_normalize_ipa("kata", true), "ɡɐdɐ");
    EXPECT_EQ(ko_normalize_ipa("kha tha pha tʃa tɕa tsa t-a p-a", true), "khɐ thɐ phɐ tʃɐ tɕɐ tsɐ t-ɐ p-ɐ");
    EXPECT_EQ(ko_normalize_ipa("k\u0348a", true), "kɐ");
    EXPECT_EQ(ko_normalize_ipa("k\u0348a", false), "kɐ");
    EXPECT_EQ(ko_normalize_ipa("hanɡuk\u031A", true), "hɐnɡuk");
    EXPECT_EQ(ko_normalize_ipa("t\u0361ɕʰʌ", false), "tʃhʌ");  // tie bar stripped, aspiration rewritten
    // "ç" is rewritten to "tɕ" and the length mark is dropped.
    EXPECT_EQ(ko_normalize_ipa("çaː", false), "tɕɐ");
    EXPECT_EQ(ko_normalize_ipa(" \t ", true), "");
    // Text in the rules' own letters takes a short road that must end where
    // the full rewrite does.
    const std::pair<const char*, const char*> rewrites[] = {
        {" jawa-ŋ. ", "jɐwɐ-ŋ."}, {"tɕha", "tʃhɐ"}, {"ca", "tɕɐ"}, {"kʰa", "khɐ"}, {"a\u0301", "ɐ"}, {"a\x01K", "ɐk"},
    };
    // The control byte in the last entry is dropped and the capital lowered. Its "k" stays
    // unvoiced, because the flag is false here.
    for (const auto& [text, expected] : rewrites) EXPECT_EQ(ko_normalize_ipa(text, false), expected) << text;
    // Syllables and ASCII are their own NFC; a jamo or a mark beside them is not.
    EXPECT_EQ(ko_nfc("한국 abc"), "한국 abc");
    // A trailing jamo joins the syllable before it, so text holding one cannot be returned as it
    // stands.
    EXPECT_EQ(ko_nfc("가\u11A8"), "각");
    EXPECT_EQ(ko_nfc("e\u0301 가"), "\u00E9 가");
    std::string text = "aaa";
    // Inserted text is not searched again: three letters become six and the call ends. A rescan
    // would find a new "a" after each step and never finish.
    ko_replace_all(text, "a", "aa");
    EXPECT_EQ(text, "aaaaaa");
    // An empty search string matches everywhere, so it has to leave the text alone.
    ko_replace_all(text, "", "x");
    EXPECT_EQ(text, "aaaaaa");

    // The primary mark goes before the first vowel, and one at the start of the word is moved
    // there. A word already marked inside keeps its marks, even if the mark is a secondary one;
    // without a vowel the mark goes to the front, as in "ˈmn".
    EXPECT_EQ(ko_place_primary_stress(""), "");
    EXPECT_EQ(ko_place_primary_stress("hɐnɡuk"), "hˈɐnɡuk");
    EXPECT_EQ(ko_place_primary_stress("ˈhɐn"), "hˈɐn");
    EXPECT_EQ(ko_place_primary_stress("hˈɐn"), "hˈɐn");
    EXPECT_EQ(ko_place_primary_stress("hɐˌn"), "hɐˌn");
    EXPECT_EQ(ko_place_primary_stress("ˈ"), "ˈ");
    EXPECT_EQ(ko_place_primary_stress("mn"), "ˈmn");
}

// Text of ASCII and syllables skips the full NFC: every code point of the
// syllable block, the jamo blocks, the code points around the block, ASCII
// (NUL too) and combining marks, and ill-formed sequences, alone and between
// ASCII and syllables (a trailing jamo composes with the syllable before it),
// must come out of the normal form and both syllable readers as the full NFC
// gives them. Each text is a view into a longer buffer whose next bytes
// would complete a truncated sequence, so a read past its end shows.
TEST(KoreanRules, SyllableShortcutMatchesTheFullNormalForm) {
    // Ill-formed: truncated, a stray continuation, a bad second or third
    // byte whose low bits would read as 가, surrogates, overlong forms.
    std::vector<std::string> units = {"\xEA",         "\xEA\xB0",     "\xB0\x80",     "\xEA\xB0" "@",
                                      "\xEA" "0\x80",   "\xEA\xF0\x80", "\xED\xA0\x80", "\xED\xBF\xBF",
                                      "\xF0\x8A\xB0\x80", "\xE0\x80\x80", "\xC0\x80", "\xFF", "\xEA\xB0\x80\x80"};
    // Both ends of a range are included. AC00 to D7A3 holds all 11172 precomposed syllables; the
    // ranges next to it catch a bound that is off by one.
    const std::pair<uint32_t, uint32_t> blocks[] = {
        {0x00, 0x7F},     {0x0300, 0x036F}, {0x1100, 0x11FF}, {0x302E, 0x302F}, {0x3099, 0x309A},
        {0x3130, 0x318F}, {0xA960, 0xA97F}, {0xABE0, 0xABFF}, {0xAC00, 0xD7A3}, {0xD7A4, 0xD7FF},
        {0xE000, 0xE001}, {0xFFFD, 0xFFFD}, {0x10000, 0x10000},
    };
    for (const auto& [first, last] : blocks)
        for (uint32_t cp = first; cp <= last; ++cp) {
            // U+0000 becomes a one-byte string here, so from this point on lengths have to come
            // from std::string and not from a terminating NUL.
            std::string unit;
            append_utf8(unit, cp);
            units.push_back(unit);
        }
    const auto is_syllable = [](char32_t cp) { return cp >= 0xAC00 && cp <= 0xD7A3; };
    for (const std::string& unit : units)
        for (const char* before : {"", "a", "가"})
            for (const char* after : {"", "가"}) {
                const std::string buffer = before + unit + after + "\x80\x80";
                // The view stops before the two added continuation bytes. For the unit "\xEA\xB0"
                // with nothing after it, a reader that ran on would meet \x80 and report 가, which
                // the full normal form does not contain.
                const std::string_view text(buffer.data(), buffer.size() - 2);
                // The full normalisation is the reference; the expected syllables and their
                // indices are derived from it and not from the functions under test.
                const std::string nfc = nfc_normalize(text);
                std::string hangul;
                std::vector<std::array<int32_t, 3>> syllables;
                for (const char32_t cp : utf8_to_utf32(nfc)) {
                    if (!is_syllable(cp)) continue;
                    append_utf8(hangul, cp);
                    // A syllable's offset is initial * 588 + medial * 28 + final, where 588 is 21
                    // medials times 28 finals. 각 has offset 1, so it gives 0, 0, 1.
                    const auto s = static_cast<int32_t>(cp - 0xAC00);
                    syllables.push_back({s / 588, s / 28 % 21, s % 28});
                }
                std::vector<std::array<int32_t, 3>> read;
                for (const HangulSyllable& syllable : ko_decompose_syllables(text))
                    read.push_back({syllable.initial, syllable.medial, syllable.final});
                // ASSERT ends the test at the first mismatch. More than 67,000 texts pass through
                // here, and one broken branch could otherwise report thousands of them.
                ASSERT_EQ(ko_nfc(text), nfc) << text;
                ASSERT_EQ(ko_hangul_only(text), hangul) << text;
                ASSERT_EQ(read, syllables) << text;
            }
}

TEST(KoreanNumbers, Tokens) {
    // A comma before exactly three digits groups thousands, as in "1,234"; otherwise it acts as
    // the decimal point, so "1,5000" reads 일점오영영영. A minus is a word of its own and a plus is
    // silent. Leading zeros make a whole number be read digit by digit, but are refused before a
    // decimal point. From ten to the sixteenth power the digits are read singly, up to the largest
    // 64-bit value; one more gives nullopt.
    const std::pair<const char*, std::optional<Pieces>> cases[] = {
        {"123", Pieces{"백이십삼"}},
        {"-45", Pieces{"마이너스", "사십오"}},
        {"+7", Pieces{"칠"}},
        {"3.14", Pieces{"삼점일사"}},
        {"-0.5", Pieces{"마이너스", "영점오"}},
        {".5", Pieces{"영점오"}},
        {"-.5", Pieces{"마이너스", "영점오"}},
        {"1,234", Pieces{"천이백삼십사"}},
        {"1,234,567", Pieces{"백이십삼만사천오백육십칠"}},
        {"12_345", Pieces{"만이천삼백사십오"}},
        {"1,23", Pieces{"일점이삼"}},
        {"1,5000", Pieces{"일점오영영영"}},
        {"123,", Pieces{"백이십삼점"}},
        {",123", Pieces{"영점일이삼"}},
        {"1.", Pieces{"일점"}},
        {"0", Pieces{"영"}},
        {"00", Pieces{"영영"}},
        {"007", Pieces{"영영칠"}},
        {"00.5", std::nullopt},
        {"01.5", std::nullopt},
        {"18446744073709551615", Pieces{"일팔사사육칠사사영칠삼칠영구오오일육일오"}},
        {"18446744073709551616", std::nullopt},
        {"10000000000000000", Pieces{"일영영영영영영영영영영영영영영영영"}},
        {"1.2.3", std::nullopt},
        {"1e5", std::nullopt},
        {"1x", std::nullopt},
        {"x1", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [token, expected] : cases) EXPECT_EQ(ko_expand_number_token(token), expected) << token;

    // The largest number still read in words: four groups of four digits, closed by 조, 억, 만 and
    // nothing.
    EXPECT_EQ(KoreanRuleG2p::number_to_words(9999999999999999ULL),
              "구천구백구십구조구천구백구십구억구천구백구십구만구천구백구십구");
    // An empty group followed by a lower digit is bridged by one 영, even when two groups are
    // empty, as here. A leading one is silent before 만 but spoken before 억 and 조.
    EXPECT_EQ(KoreanRuleG2p::number_to_words(1000000000001ULL), "일조영일");
    EXPECT_EQ(KoreanRuleG2p::number_to_words(11000), "만천");
    EXPECT_EQ(KoreanRuleG2p::number_to_words(10000), "만");
    EXPECT_EQ(KoreanRuleG2p::number_to_words(100000000), "일억");
    EXPECT_EQ(KoreanRuleG2p::number_to_words(100010000), "일억만");
    EXPECT_EQ(KoreanRuleG2p::number_to_words(100000001), "일억영일");
    // One is silent before 천, 백 and 십, so 1111 is 천백십일. Zero and values from 10000 up lie outside
    // the range and give an empty string.
    EXPECT_EQ(ko_under_10000(1111), "천백십일");
    EXPECT_EQ(ko_under_10000(2222), "이천이백이십이");
    EXPECT_EQ(ko_under_10000(0), "");
    EXPECT_EQ(ko_under_10000(10000), "");
    EXPECT_EQ(ko_read_digits("1a2"), "일이");

    // For a number written against Hangul, the 만 part, the thousands, the hundreds and the rest
    // below 100 become separate words, so 12345 gives four. The eight-digit value is still split,
    // while the nine-digit one stays a single word.
    EXPECT_EQ(ko_mixed_number_words(20001), (Pieces{"이만", "일"}));
    EXPECT_EQ(ko_mixed_number_words(99999999), (Pieces{"구천구백구십구만", "구천", "구백", "구십구"}));
    EXPECT_EQ(ko_mixed_number_words(123456789), (Pieces{"일억이천삼백사십오만육천칠백팔십구"}));
    EXPECT_EQ(ko_mixed_number_words(1234), (Pieces{"천", "이백", "삼십사"}));
    EXPECT_EQ(ko_mixed_number_words(12345), (Pieces{"만", "이천", "삼백", "사십오"}));
    EXPECT_EQ(ko_mixed_number_words(0), (Pieces{"영"}));
    EXPECT_EQ(ko_mixed_number_words(30000), (Pieces{"삼만"}));
}

TEST(KoreanText, TokensBracketsAndNumbers) {
    EXPECT_EQ(ipa(""), "");
    EXPECT_EQ(ipa(" \t\n"), "");
    EXPECT_EQ(ipa("(한국)"), ipa("한국"));
    EXPECT_EQ(ipa("한국!"), "hˈɐnquq");
    EXPECT_EQ(ipa("hello ... \u1100 한국"), "hˈɐnquq");  // no Hangul syllable: nothing

    // Expected values are joined from single-word conversions, so these lines check how a text is
    // cut up and not how a word sounds.
    auto word = [](const std::string& w) { return ipa(w); };
    EXPECT_EQ(ipa("-45"), word("마이너스") + " " + word("사십오"));
    EXPECT_EQ(ipa("1,000"), word("천"));
    EXPECT_EQ(ipa("3.5"), word("삼점오"));
    // The last number piece is joined to the Hangul after it, so the sound rules work across 오 and
    // 개. With a comma in the number, as in the next line, the whole number becomes one word with
    // the Hangul.
    EXPECT_EQ(ipa("12345개"), word("만") + " " + word("이천") + " " + word("삼백") + " " + word("사십오개"));
    EXPECT_EQ(ipa("1,000개"), word("천개"));
    EXPECT_EQ(ipa("3개!"), word("삼개"));

    EXPECT_EQ(ipa("12345개", kQuietNoDigits), word("개"));
    EXPECT_EQ(ipa("12345 한국", kQuietNoDigits), word("한국"));
    EXPECT_EQ(ipa("-45", kQuietNoDigits), "");

    // Long digit runs, alone and before Hangul, and malformed bytes.
    const std::string digits(1000000, '7');
    // The value does not fit in 64 bits, so the token has no reading and is dropped; the Hangul
    // after such a run is still read. A run of zeros has the value 0 and is read digit by digit,
    // whatever its length.
    EXPECT_EQ(ipa(digits), "");
    EXPECT_EQ(ipa(digits + "개"), word("개"));
    EXPECT_FALSE(ipa(std::string(1000, '0')).empty());
    // Malformed bytes inside a word are skipped like other foreign characters, and the syllables
    // on both sides meet.
    EXPECT_EQ(ipa("\xff\xfe 한\x80국"), "hˈɐnquq");
}

TEST(KoreanText, Lexicon) {
    const std::string lexicon =
        "# comment\n"
        "한국\thanɡuk\u031A\r\n"
        "한국\tignored\n"
        "no tab line\n"
        "\t빈키\n"
        "\u1100\u1161\u11BC\tkaŋ\n"  // 강 in conjoining jamo
        "조용\tː\n"
        "천\tt\u0348ʌn\n";
    KoreanRuleG2p g2p(lexicon, kQuiet);
    // Values are cleaned up while loading, but stored without stress; the mark is added when a
    // word is converted. The first entry for a key wins.
    EXPECT_EQ(g2p.lexicon().at("한국"), "hɐnɡuk");
    // The four keys are 한국, 강, 조용 and 천. Lines without a tab or without a key add nothing, while
    // 조용 counts although its value cleans up to an empty string.
    EXPECT_EQ(g2p.lexicon().size(), 4u);
    EXPECT_EQ(g2p.text_to_ipa("한국", nullptr), "hˈɐnɡuk");
    // The key was written in conjoining jamo and is found by the composed syllable, because keys
    // are brought to normal form.
    EXPECT_EQ(g2p.text_to_ipa("강", nullptr), "ɡˈɐŋ");
    EXPECT_EQ(g2p.text_to_ipa("조용 한국", nullptr), "hˈɐnɡuk");  // an entry that normalises to "" vanishes
    EXPECT_EQ(g2p.text_to_ipa("1,000", nullptr), "tˈʌn");          // number words go through the lexicon too
}

// Runs the call with standard error captured and returns what it wrote.
template <class Call>
std::string stderr_of(Call&& call) {
    // googletest allows one capture of standard error at a time, and only the last line here ends
    // it. The call must therefore neither throw nor use this helper itself.
    testing::internal::CaptureStderr();
    call();
    return testing::internal::GetCapturedStderr();
}

// A final newline does not produce an extra empty line, so the size equals the number of lines
// written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(KoreanText, DiagnosticLines) {
    KoreanRuleG2p loud(std::string("한국\thanɡuk\u031A\n"), KoreanG2pOptions{"", true, true});
    const std::vector<std::string> lines =
        lines_of(stderr_of([&] { loud.text_to_ipa("한국! 사과 hello -45 3개", nullptr); }));
    // Five tokens give six lines, because "-45" is read as two words and each has its own line.
    // ASSERT guards the indexing below.
    ASSERT_EQ(lines.size(), 6u);
    // Only the endings are compared, since each line starts with a thread id that differs from run
    // to run.
    const char* endings[] = {
        "ko g2p [lexicon] 한국 -> hˈɐnɡuk",
        "ko g2p [rules] 사과 -> sˈɐqwɐ",
        "ko g2p [skipped] hello -> (no Hangul)",
        "ko g2p [numeral] -45 -> 마이너스 -> mˈɐinˌʌsɯ",
        "ko g2p [numeral] -45 -> 사십오 -> sˈɐsibˌo",
        "ko g2p [mixed-num+hangul] 3개 -> 삼개 -> sˈɐmqɛ",
    };
    for (size_t i = 0; i < std::size(endings); ++i) {
        EXPECT_TRUE(lines[i].starts_with("Thread ")) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(endings[i])) << lines[i];
    }
    // A number with a comma takes the fallback road and is logged under its own tag. at(0) throws
    // if nothing was logged, where an index would read past the end.
    EXPECT_TRUE(lines_of(stderr_of([&] { loud.text_to_ipa("1,000개", nullptr); }))
                    .at(0)
                    .ends_with("ko g2p [mixed-num+hangul-fallback] 1,000개 -> 천개 -> tʃhˈʌnqɛ"));
    EXPECT_EQ(stderr_of([&] { KoreanRuleG2p(std::string(), kQuiet).text_to_ipa("한국 hello", nullptr); }), "");
}

TEST(KoreanText, ConcurrentLinesStayWhole) {
    // One converter is shared by all the threads, so this also covers simultaneous calls on the
    // same object.
    KoreanRuleG2p loud(std::string(), KoreanG2pOptions{"", true, true});
    const std::string out = stderr_of([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) loud.text_to_ipa("한국 사과", nullptr);
            });
        // The threads are joined inside the captured call; otherwise lines could still be written
        // after the capture is read.
        for (std::thread& thread : threads) thread.join();
    });
    const std::vector<std::string> lines = lines_of(out);
    // 4 threads * 50 rounds * 2 words = 400 lines. Two lines run together could still leave the
    // count right, so the start and end of each are checked as well.
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with("Thread ")) << line;
        EXPECT_TRUE(line.ends_with("ko g2p [rules] 한국 -> hˈɐnquq") || line.ends_with("ko g2p [rules] 사과 -> sˈɐqwɐ"))
            << line;
    }
}

TEST(KoreanDialects, IdsFactoryAndMessages) {
    EXPECT_EQ(KoreanRuleG2p::dialect_ids(), (std::vector<std::string>{"ko", "ko-KR", "korean"}));
    // Matching ignores case and outer spaces and takes "_" for "-", but it compares the whole id:
    // "kor" and "ko-KP" are refused.
    for (const char* id : {"ko", " KO_kr ", "Korean"}) EXPECT_TRUE(KoreanRuleG2p::matches_dialect(id)) << id;
    for (const char* id : {"kor", "ko-KP", ""}) EXPECT_FALSE(KoreanRuleG2p::matches_dialect(id)) << id;
    EXPECT_EQ(KoreanRuleG2p::default_lexicon_path("root"), fs::path("root") / "ko" / "dict.tsv");

    TempDir dir;
    EXPECT_EQ(error_of([&] { KoreanRuleG2p(dir / "missing.tsv", kQuiet); }),
              "Korean G2P: lexicon not found at " + (dir / "missing.tsv").string());
    // A directory is reported with the same message as a missing file.
    EXPECT_EQ(error_of([&] { KoreanRuleG2p(dir.path()); }), "Korean G2P: lexicon not found at " + dir.path().string());

    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    // The front end gives a longer message that names the options to set. These failures have to
    // be checked before the file is written below.
    EXPECT_EQ(error_of([&] { OstrevaneG2P("ko", options); }),
              "Korean G2P: lexicon not found at " + (dir.path() / "ko" / "dict.tsv").generic_string() +
                  " (set OstrevaneG2POptions::files / korean_dict_path)");
    fs::create_directories(dir / "ko");
    write_file(dir / "ko" / "dict.tsv", "한국\thanɡuk\u031A\n");
    KoreanRuleG2p from_path(dir / "ko" / "dict.tsv");
    // A converter built straight from a path logs by default; the front end sets this switch from
    // log_profiling.
    EXPECT_TRUE(from_path.options().log_conversions);
    EXPECT_EQ(from_path.lexicon().size(), 1u);

    // The front end: logging follows log_profiling, numbers their switch.
    OstrevaneG2P quiet("ko-KR", options);
    EXPECT_EQ(quiet.dialect(), "ko-KR");
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(quiet.text_to_ipa("한국 3"), "hˈɐnɡuk sˈɐm"); }), "");
    options.korean_expand_cardinal_digits = false;
    EXPECT_EQ(OstrevaneG2P("korean", options).text_to_ipa("한국 3"), "hˈɐnɡuk");
    options.log_profiling = true;
    OstrevaneG2P loud("ko", options);
    size_t word_lines = 0;
    // Only lines with the converter's own tag are counted, because profiling may write other lines
    // to the same stream.
    for (const std::string& line : lines_of(stderr_of([&] { loud.text_to_ipa("한국 사과"); })))
        word_lines += line.find("ko g2p [") != std::string::npos;
    EXPECT_EQ(word_lines, 2u);
    EXPECT_TRUE(dialect_uses_rule_based_g2p("KO", options));
}

// The three slots of this folder's Korean, Vietnamese and Hindi converters in
// the registry's catalogue.
TEST(KoreanDialects, CatalogueHoldsTheThreeSlots) {
    const RuleG2pDialectCatalog catalogue = rule_based_g2p_dialect_catalog();
    auto ids_of = [&](RuleG2pBackend backend) {
        for (const auto& [entry, ids] : catalogue)
            if (entry == backend) return ids;
        // A backend absent from the catalogue gives an empty list, so the comparison fails and
        // prints the expected ids.
        return std::vector<std::string>{};
    };
    EXPECT_EQ(ids_of(RuleG2pBackend::Korean), (std::vector<std::string>{"ko", "ko-KR", "korean"}));
    EXPECT_EQ(ids_of(RuleG2pBackend::Vietnamese), (std::vector<std::string>{"vi", "vi-VN", "vie", "vietnamese"}));
    EXPECT_EQ(ids_of(RuleG2pBackend::Hindi), (std::vector<std::string>{"hi", "hi-IN", "hindi"}));
    const OstrevaneG2POptions options;
    for (const char* id : {"ko_KR", "VIE", "hi-in"}) EXPECT_TRUE(dialect_uses_rule_based_g2p(id, options)) << id;
    EXPECT_FALSE(dialect_uses_rule_based_g2p("ko-KP", options));
}

}  // namespace
}  // namespace ostrevane_tts
