/*
 * Checks the rewriting of IPA text for a voice: the fixes tied to a language, the turning of
 * acutes into stress marks, NFC composition, and the final filter against the symbols a voice has.
 * Most tests run a table of input and expected output. Helpers that edit in place get a fresh copy
 * for each case. Several expected values depend on the order in which the rules run, so reordering
 * a rule table can break cases that seem unrelated to the rule moved.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(VoiceIpa, NormalizeForVoiceByExactLanguageId) {
    EXPECT_EQ(normalize_ipa_for_voice("t͡ʃɝ", "de"), "tʃɜː");
    EXPECT_EQ(normalize_ipa_for_voice("t͡ʃɝ", "german"), "tʃɜː");
    // An unlisted id still has its ɝ rewritten, as that step runs for every language; only the
    // German rules are left out.
    EXPECT_EQ(normalize_ipa_for_voice("t͡ʃɝ", "de-DE"), "t͡ʃɜː");
    EXPECT_EQ(normalize_ipa_for_voice("ma˥", "zh_hans"), "mˈa5");
    EXPECT_EQ(normalize_ipa_for_voice("ma˥", "zh-CN"), "ma˥");
    EXPECT_EQ(normalize_ipa_for_voice("e\xCC\x81", "en_us"), "\xC3\xA9");  // NFC first
}

// A stress mark goes into "jʌ" only at the start of the text or after a blank, so "jʌjʌ" gets one.
// In the long greeting two rules each rewrite their own part, and the "jʌ" inside it stays
// unmarked.
TEST(VoiceIpa, KoreanPhrases) {
    const Cases cases = {
        {"jʌ", "jˈʌ"}, {"x jʌ jʌ", "x jˈʌ jˈʌ"}, {"jʌjʌ", "jˈʌjʌ"},
        {"anɲjʌŋhasʰejo", "ˈɐnnjʌŋhˌɐsejˌo"}, {"kamsʰahamnida", "ɡˈɐmsɐhˌɐpnidˌɐ"}, {"sʰa", "sa"},
    };
    for (const auto& [in, out] : cases) {
        std::string s = in;
        fix_korean_ipa(s, "ko");
        EXPECT_EQ(s, out) << in;
        for (const char* other : {"ko-KR", "KO"}) {
            std::string unchanged = in;
            fix_korean_ipa(unchanged, other);
            EXPECT_EQ(unchanged, in);
        }
    }
}

TEST(VoiceIpa, German) {
    // In "a..: b" the longer pattern takes the blank along with the colon; the shorter one alone
    // would leave two blanks.
    const Cases cases = {{"ɐ̯ʁ", "ɾɾ"}, {"a..: b", "a.. b"}, {".:", ". "}, {"p͡fd͡z", "pfdz"}};
    for (const auto& [in, out] : cases) {
        std::string s = in;
        fix_german_ipa(s);
        EXPECT_EQ(s, out) << in;
    }
    EXPECT_EQ(normalize_german_ipa("t͡se\xCC\x81"), "tsé");
}

// In "a i i b" only the first i changes: its match uses up the blank that the second would need in
// front. In "a i" no blank follows, so nothing matches.
TEST(VoiceIpa, Russian) {
    const Cases cases = {
        {"tɕtˈo tɕ", "ʃto tʃʲ"}, {"ˈɐ ɐ ˈə ə", "ˈa a ˈa a"}, {"dʐʐ", "dʐʒ"}, {"ʐa", "ʒa"},
        {"i ma", "ɪ ma"},        {"a i i b", "a ɪ i b"},      {"i", "i"},   {"a i", "a i"},
        {"a; i b", "a; ɪ b"},    {"(a)i b", "(a)ɪ b"},        {"ˈʂɨ", "ˈʃy"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_russian_ipa(in), out) << in;
}

// The mark goes before the letter that carried the acute, or before the consonant when a ʲ stands
// between. An acute with nothing before it disappears, and a cut sequence is first replaced by
// U+FFFD, which then carries the mark.
TEST(VoiceIpa, AcuteToStressMarks) {
    const Cases cases = {
        {"pɛ\u0301t", "pˈɛt"}, {"tʲ\u0301a", "ˈtʲa"}, {"\u0301a", "a"}, {"ˌmɛ\u0301", "ˌmˈɛ"},
        {"ʲ\u0301a", "ˈʲa"},   {"\xE2\x82\u0301", "ˈ\uFFFD"},
    };
    for (const auto& [in, out] : cases) {
        std::string s = in;
        acute_to_stress_marks(s);
        EXPECT_EQ(s, out) << in;
    }
}

TEST(VoiceIpa, SmallHelpers) {
    std::string s = "ɝɝ";
    fix_er_vowel(s);
    EXPECT_EQ(s, "ɜːɜː");
    s = "c\u0327a";
    replace_static_ipa_sequence(s);
    EXPECT_EQ(s, "ça");
    EXPECT_EQ(single_code_point("ʃ"), 0x283u);
    EXPECT_EQ(single_code_point("\xFF"), 0xFFFDu);
    EXPECT_EQ(single_code_point("ts"), 0u);
    EXPECT_EQ(single_code_point(""), 0u);
}

TEST(VoiceIpa, NfcReadsAnyBytes) {
    // The explicit length of 7 keeps the NUL in the middle from ending the string.
    const std::string text("e\xCC\x81\0e\xCC\x81", 7);
    EXPECT_EQ(nfc_normalize(text), "\xC3\xA9\xC3\xA9");       // the NUL left out, the rest composed
    EXPECT_EQ(nfc_normalize("a\xFF" "b\xC0\x80"), "a\uFFFDb\uFFFD\uFFFD");
}

TEST(VoiceIpa, FixupsKeepWhatTheVoiceHasAndApproximateBySound) {
    const std::unordered_set<std::string> voice = {"a", "b", "ə", "ʃ", "ˈ", "ts", "i", "u"};
    // Symbols are looked up one code point at a time, so the voice's "ts" matches neither t nor s
    // and both are lost. The comma and the exclamation mark are dropped, while the blanks stay.
    EXPECT_EQ(apply_voice_ipa_fixups("ʃa ɐ b, ts!", voice, true), "ʃa ə b ");
    EXPECT_EQ(apply_voice_ipa_fixups("ʃa ɐ b, ts!", voice, false), "ʃa  b ");
    EXPECT_EQ(apply_voice_ipa_fixups("ˈɑæɪʊ", voice, true), "ˈaaiu");
    EXPECT_EQ(apply_voice_ipa_fixups("ɕ", voice, true), "ʃ");      // first candidate the voice has
    EXPECT_EQ(apply_voice_ipa_fixups("ʂ", voice, true), "ʃ");
    EXPECT_EQ(apply_voice_ipa_fixups("á", voice, true), "a");      // base letter
    EXPECT_EQ(apply_voice_ipa_fixups("a\xCC\xAA", voice, true), "a");  // a lone combining mark is dropped

    const std::map<std::string, int> digits = {{"1", 1}, {"2", 2}, {".", 3}};
    EXPECT_EQ(apply_voice_ipa_fixups("abc", digits, true), "");
    // The full stop survives because the voice is asked before punctuation is discarded.
    EXPECT_EQ(apply_voice_ipa_fixups("1.2", digits, true), "1.2");

    const std::unordered_map<std::string, std::vector<int64_t>> empty;
    // With no symbols at all, only white space is left, including the ideographic space and the
    // tab.
    EXPECT_EQ(apply_voice_ipa_fixups("ab c\u3000d\te", empty, true), " \u3000\t");
}

TEST(ChineseIpa, TonesCodasAndStress) {
    // The expected values put one stress mark before the first vowel of a blank-separated word,
    // even when two syllables are joined, as in "ma˧˥ma˧˥". A syllable ending in tone digit 1 gets
    // none here, and "b˥", having no vowel, gets only its digit.
    const Cases cases = {
        {"ma˨˩˦", "mˈa2"},   {"ma˧˥", "mˈaɜ"},   {"ma˥˥", "mˈa5"},       {"ma˥˩", "mˈa5"},
        {"ma˩˩", "ma1"},     {"ma˧", "ma1"},     {"ni˨˩˦ xau˨˩˦", "nˈi2 χˈau2"},
        {"ʈʂʰɨ˥˥", "ts.hˈi̪5"}, {"ʂɨ˥˩", "s.ˈi̪5"}, {"tɕʰy˧˥", "tɕhˈyɜ"},
        {"an˥", "ˈa5n"},     {"aŋ˥", "ˈa5ŋ"},    {"ən˧˥", "ˈəɜn"},       {"an˥ɡ", "ˈan5ɡ"},
        {"aŋ˥ɡ", "ˈa5ŋɡ"},   {"ɔŋ˥", "ɔŋ5"},     {"n˥a", "n5ˈa"},        {"kʊŋ˥˥", "kˈonɡ5"},
        {"ɚn˥", "ˈi.n5"},    {"ɜ", "ˈɜ"},        {" ma˥", "mˈa5"},       {"ma˥ ", "mˈa5 "},
        {"a˥  b", "ˈa5  b"}, {"ma˧˥ma˧˥", "mˈaɜmaɜ"}, {"b˥", "b5"},      {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(fix_chinese_ipa(in), out) << in;
}

}  // namespace
}  // namespace ostrevane_tts
