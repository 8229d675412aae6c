/*
 * Checks the Vietnamese text-to-IPA converter from its smallest helpers up to the factory. The
 * syllable tests call the free functions directly: a word loses its tone mark, the rest is cut
 * into onset, nucleus and coda, and the tone contour is added last. The text tests build a
 * converter from an in-memory lexicon, where phrases found in the lexicon win over the rules. The
 * last test covers dialect ids and error messages, and writes a dictionary file on disk between a
 * failing and a succeeding construction.
 */
#include "core/ostrevane-tts/src/lang-specific/vietnamese-rule-g2p.h"

#include <gtest/gtest.h>

#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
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

// A lexicon that no test text reaches, for the rules alone.
const std::string kUnusedLexicon = "zzz\tzzz\n";

// Builds a new converter for each call, so no state passes from one text to the next. The null
// second argument means that no trace is collected.
std::string ipa(const std::string& text, const std::string& lexicon = kUnusedLexicon) {
    VietnameseRuleG2p g2p(lexicon);
    return g2p.text_to_ipa(text, nullptr);
}

TEST(VietnameseSyllables, Table) {
    // The coda changes both tone and sound. The acute tone is ˦˥ before a stop (các) but ˨˦
    // elsewhere (cá, bánh), and the dot-below tone loses its final ʔ before a stop (một against
    // mạ). After a rounded nucleus, final k and ŋ become k͡p and ŋ͡m (học, không), while hưng
    // keeps a plain ŋ.
    const std::pair<const char*, const char*> cases[] = {
        {"Việt", "viət˨ˀ˩"},  {"bánh", "bɛŋ˨˦"},   {"ách", "ɛk˦˥"},      {"các", "kak˦˥"},
        {"cá", "ka˨˦"},       {"học", "hɔk͡p˨ˀ˩"},  {"quốc", "kwok͡p˦˥"},  {"không", "xoŋ͡m˧˧"},
        {"động", "doŋ͡m˨ˀ˩ʔ"}, {"đồng", "doŋ͡m˧˨"}, {"một", "mot˨ˀ˩"},      {"mạ", "ma˨ˀ˩ʔ"},
        {"người", "ŋɯəj˧˨"},  {"nghĩa", "ŋiə˧ˀ˥"}, {"ghế", "ɣe˨˦"},        {"giá", "za˨˦"},
        {"gì", "ɣi˧˨"},       {"gìn", "z˧˨"},       {"yêu", "iəu˧˧"},       {"thuyền", "tʰwjen˧˨"},
        {"rất", "zɤ̆t˦˥"},     {"phở", "fɤ˧˩˨"},     {"tiếng", "tiəŋ˨˦"},    {"ưng", "ɯŋ˧˧"},
        {"trong", "cɔŋ͡m˧˧"},  {"123", ""},
        // From the Vietnamese word list.
        {"quân", "kwɤ̆n˧˧"},    {"chuyên", "cwjen˧˧"}, {"dẻ", "zɛ˧˩˨"},       {"hàng", "haŋ˧˨"},
        {"bốp", "bop˦˥"},     {"khuếch", "xuek˦˥"}, {"lùi", "lui˧˨"},        {"hưng", "hɯŋ˧˧"},
        {"cỏm", "kɔm˧˩˨"},    {"hớm", "hɤm˨˦"},     {"bi", "bi˧˧"},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(vi_syllable_to_ipa(word), expected) << word;
    // Upper case and decomposed marks read like lower-case precomposed text.
    EXPECT_EQ(vi_syllable_to_ipa("VIỆT"), "viət˨ˀ˩");
    EXPECT_EQ(vi_syllable_to_ipa("vie\u0302\u0323t"), "viət˨ˀ˩");
    EXPECT_EQ(vi_syllable_to_ipa(" \t "), "");
    // Two tone marks: the later one in decomposed order decides.
    EXPECT_EQ(vi_syllable_to_ipa("ca\u0301\u0300"), "ka˧˨");
}

TEST(VietnameseSyllables, Pieces) {
    std::string toneless;
    // Tones are numbered from 1, no mark, to 6. The circumflex belongs to the vowel, so ế gives
    // tone 5 and leaves ê.
    EXPECT_EQ(vi_split_tone("ế", toneless), 5);
    EXPECT_EQ(toneless, "ê");
    EXPECT_EQ(vi_split_tone("\xff", toneless), 1);
    EXPECT_EQ(toneless, "\uFFFD");  // a stray byte reads as U+FFFD
    using Split = std::pair<std::string, std::string>;
    EXPECT_EQ(vi_split_onset("gh"), (Split{"", "gh"}));   // rule 4 declines, g is not taken before h
    EXPECT_EQ(vi_split_onset("gha"), (Split{"", "gha"}));
    // With nothing after the digraph, c alone is taken as the onset and h stays in the rest. In
    // chuyên, where a vowel follows, ch becomes c.
    EXPECT_EQ(vi_split_onset("ch"), (Split{"k", "h"}));
    EXPECT_EQ(vi_split_onset("nh"), (Split{"", "nh"}));
    EXPECT_EQ(vi_split_onset("nhà"), (Split{"ɲ", "à"}));
    EXPECT_EQ(vi_split_onset("ngh"), (Split{"", "ngh"}));
    EXPECT_EQ(vi_split_onset("gii"), (Split{"ɣ", "i"}));
    EXPECT_EQ(vi_split_onset(""), (Split{"", ""}));
    // The pair is nucleus, then coda. A coda is not cut off when it would leave the nucleus empty,
    // so a bare ng stays whole in the first half.
    EXPECT_EQ(vi_split_coda("ng"), (Split{"ng", ""}));
    EXPECT_EQ(vi_split_coda("anh"), (Split{"a", "nh"}));
    EXPECT_EQ(vi_nucleus_to_ipa("ôi"), "oi");
    EXPECT_EQ(vi_nucleus_to_ipa("oi"), "ɔi");
    EXPECT_EQ(vi_nucleus_to_ipa("uôi"), "uoi");
    EXPECT_EQ(vi_nucleus_to_ipa("oă"), "ɔɐ");
    EXPECT_EQ(vi_nucleus_to_ipa("uyê"), "wje");
    // Characters that are not vowels add nothing to the nucleus: x and 1 are dropped.
    EXPECT_EQ(vi_nucleus_to_ipa("x1a"), "a");
    // The arguments are the nucleus as spelled, its IPA, and the coda. A lone a turns to ɛ before
    // nh (bánh gives bɛŋ), but the a in oa stays.
    EXPECT_EQ(vi_rhyme_to_ipa("oa", "wa", "nh"), "waŋ");
    EXPECT_EQ(vi_rhyme_to_ipa("uy", "wj", "ch"), "wjk");
    EXPECT_EQ(vi_rhyme_to_ipa("ê", "e", "nh"), "eŋ");
    for (const char* rounded : {"o", "ɔ", "u", "uo", "ɔɔ"}) EXPECT_TRUE(vi_is_rounded_nucleus(rounded)) << rounded;
    for (const char* plain : {"ɯ", "ɯə", "wa", ""}) EXPECT_FALSE(vi_is_rounded_nucleus(plain)) << plain;
    // A tone number outside 1 to 6 falls back to the level contour of tone 1.
    EXPECT_EQ(vi_tone_contour(7, ""), "˧˧");
    EXPECT_EQ(vi_tone_contour(5, "ch"), "˦˥");
    EXPECT_EQ(vi_tone_contour(5, "ng"), "˨˦");
    EXPECT_EQ(vi_apply_tone("mat", 6, true, "t", "a"), "mat˨ˀ˩");
    EXPECT_TRUE(vi_starts_with_front_vowel("Ệ"));
    EXPECT_FALSE(vi_starts_with_front_vowel("a"));
    EXPECT_TRUE(vi_starts_with_vowel("đa"));
    EXPECT_FALSE(vi_starts_with_vowel("á"));
    // The comparison fixes the order as well as the contents, with the two-letter codas first.
    EXPECT_EQ(vi_codas, (std::vector<std::string>{"ch", "nh", "ng", "c", "k", "m", "n", "p", "t"}));
    EXPECT_EQ(vi_strip_edge_punctuation(" «(xin» "), "xin");
    // The leading apostrophe is stripped but the trailing one is not, and it shields the comma
    // before it.
    EXPECT_EQ(vi_strip_edge_punctuation("'don't,'"), "don't,'");
    EXPECT_EQ(vi_strip_edge_punctuation("—a—"), "—a—");
    EXPECT_EQ(vi_strip_edge_punctuation("...!"), "");
}

// The tone split through the whole decomposition: the last tone mark, and
// the rest composed again.
int split_by_decomposition(const std::string& text, std::string& toneless) {
    const std::string nfc = nfc_normalize(text);
    // Without a decomposed form, the composed text is scanned as it is.
    const std::string decomposed = nfd_form(nfc).value_or(nfc);
    int tone = 1;
    std::string kept;
    for_each_code_point(decomposed, [&](uint32_t cp, size_t at, size_t length) {
        // The order of this array sets the tone numbers: index 0, the grave, is tone 2, and index
        // 3, the acute, is tone 5.
        const int marks[] = {0x0300, 0x0309, 0x0303, 0x0301, 0x0323};
        for (int t = 0; t < 5; ++t)
            if (cp == static_cast<uint32_t>(marks[t])) {
                // A later mark overwrites an earlier one. The return leaves just the lambda, so
                // the mark is not copied into the kept text.
                tone = t + 2;
                return;
            }
        kept.append(decomposed, at, length);
    });
    toneless = nfc_normalize(kept);
    return tone;
}

// Precomposed Latin letters are split letter by letter without the full
// decomposition; each of them, beside others and before combining marks,
// must split and compose as the full forms do.
TEST(VietnameseSyllables, LetterByLetterMatchesTheNormalForms) {
    std::vector<std::string> letters;
    // The two ranges hold 400 and 256 code points. With nine neighbours that makes 5904 texts.
    for (const auto& [first, last] : {std::pair{0x00C0u, 0x024Fu}, std::pair{0x1E00u, 0x1EFFu}})
        for (uint32_t cp = first; cp <= last; ++cp) {
            std::string letter;
            append_utf8(letter, cp);
            letters.push_back(letter);
        }
    // The bare marks can combine with the letter or be reordered around its own marks. For à
    // followed by U+0323, canonical order puts the dot before the grave, so the grave comes last
    // and the tone is 2, not 6.
    const char* neighbours[] = {"", "a", "\u0301", "\u0323", "\u0302\u0300", "\u031B", "\u1EBF", "\u00E0", "Đ"};
    for (const std::string& letter : letters)
        for (const char* after : neighbours) {
            const std::string text = "b" + letter + after;
            std::string expected_toneless;
            std::string toneless;
            const int expected = split_by_decomposition(text, expected_toneless);
            EXPECT_EQ(vi_split_tone(text, toneless), expected) << text;
            EXPECT_EQ(toneless, expected_toneless) << text;
            EXPECT_EQ(vi_nfc(text), nfc_normalize(text)) << text;
        }
}

TEST(VietnameseText, PhrasesAndWords) {
    const std::string lexicon =
        "xin chào\tsin˧˧ caw˧˨\n"
        "xin\tsin˧˧\n"
        "một hai ba\tmot˨ˀ˩ haj˧˧ ɓa˧˧\n"
        "im\t\n"
        "Nam\tnaːm˧˧\n"
        "nam\tignored-because-case-differs-but-first-kept\n"
        "Nam\tsecond\n";
    VietnameseRuleG2p g2p(lexicon);
    // The longest key, "một hai ba", sets the limit on how many words a phrase lookup must try.
    EXPECT_EQ(g2p.max_phrase_words(), 3);
    EXPECT_EQ(g2p.text_to_ipa("", nullptr), "");
    EXPECT_EQ(g2p.text_to_ipa(" \t\n", nullptr), "");
    EXPECT_EQ(g2p.text_to_ipa("xin chào", nullptr), "sin˧˧ caw˧˨");
    EXPECT_EQ(g2p.text_to_ipa("xin", nullptr), "sin˧˧");
    // Keys are case-sensitive, so "Xin" misses both the phrase and the single word. Having no
    // Vietnamese letter, it passes through in lower case without a tone, while chào goes through
    // the rules.
    EXPECT_EQ(g2p.text_to_ipa("Xin chào", nullptr), "xin caw˧˨");
    EXPECT_EQ(g2p.text_to_ipa("(xin chào!", nullptr), "sin˧˧ caw˧˨");
    // The three-word phrase is taken whole, then bốn is converted by rule.
    EXPECT_EQ(g2p.text_to_ipa("một hai ba bốn", nullptr), "mot˨ˀ˩ haj˧˧ ɓa˧˧ bon˨˦");
    EXPECT_EQ(g2p.text_to_ipa("Nam", nullptr), "naːm˧˧");
    EXPECT_EQ(g2p.text_to_ipa("Hello, don't well-known", nullptr), "hello don't well-known");
    EXPECT_EQ(g2p.text_to_ipa("2024 . — Москва 中文", nullptr), "");
    EXPECT_EQ(g2p.text_to_ipa("café", nullptr), "kaɛ˨˦");
    EXPECT_EQ(g2p.text_to_ipa("Hà-Nội", nullptr), "ha˧˨-noi˨ˀ˩ʔ");
    EXPECT_EQ(g2p.text_to_ipa("-Hà", nullptr), "a˧˨");  // not cut: read whole as one syllable without onset
    // The entry for "im" has an empty IPA. It still counts as found, and adds neither text nor a
    // separating space.
    EXPECT_EQ(g2p.text_to_ipa("im lặng", nullptr), "lɐŋ˨ˀ˩");

    std::vector<G2pWordTrace> trace;
    g2p.text_to_ipa("xin chào im đi Hello", &trace);
    // Five words leave two trace entries: the phrase is one, and "im" is recorded despite its
    // empty IPA. The words đi and Hello are not in the lexicon and leave none.
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].word, "xin chào");
    EXPECT_EQ(trace[0].key, "xin chào");
    EXPECT_EQ(trace[0].source, kVietnameseLexiconSource);
    EXPECT_EQ(trace[0].ipa, "sin˧˧ caw˧˨");
    EXPECT_EQ(trace[1].word, "im");
    EXPECT_EQ(trace[1].ipa, "");
}

TEST(VietnameseText, LexiconFile) {
    // The explicit std::string selects the constructor that takes lexicon text. A path argument
    // names a file to read.
    VietnameseRuleG2p g2p(std::string(
        "#comment\tx\n"
        " #hash\thash˧˧\n"
        "no tab\n"
        "\tempty key\n"
        "vie\u0302\u0323t\tv\tiət\r\n"
        "việt\tsecond\n"));
    // Two of the six lines survive. A # counts as a comment mark just at the very start of a line,
    // so " #hash" is a key, trimmed. Both spellings of việt normalize to one key and the first is
    // kept, with its second tab inside the value and its carriage return removed.
    EXPECT_EQ(g2p.lexicon().size(), 2u);
    EXPECT_EQ(g2p.lexicon().at("#hash"), "hash˧˧");
    EXPECT_EQ(g2p.lexicon().at("việt"), "v\tiət");
    EXPECT_EQ(g2p.text_to_ipa("việt", nullptr), "v\tiət");

    // Long digit runs and malformed bytes convert without a crash.
    EXPECT_EQ(ipa(std::string(1000000, '9')), "");
    // Just the ending is compared, so the output for the malformed bytes is left open while the
    // valid word after them must still convert.
    EXPECT_TRUE(ipa("\xff\xc3 vi\xe1\xbb việt").ends_with(" viət˨ˀ˩"));
}

TEST(VietnameseDialects, IdsFactoryAndMessages) {
    EXPECT_EQ(VietnameseRuleG2p::dialect_ids(), (std::vector<std::string>{"vi", "vi-VN", "vie", "vietnamese"}));
    // Matching ignores case and outer spaces, and takes an underscore for a hyphen.
    for (const char* id : {"vi", "VI_vn", "vie", " Vietnamese "}) EXPECT_TRUE(VietnameseRuleG2p::matches_dialect(id));
    for (const char* id : {"vn", "vi-US", ""}) EXPECT_FALSE(VietnameseRuleG2p::matches_dialect(id)) << id;

    EXPECT_EQ(error_of([] { VietnameseRuleG2p(std::string()); }), "Vietnamese G2P: empty lexicon (in-memory)");
    EXPECT_EQ(error_of([] { VietnameseRuleG2p(std::string("# only a comment\n")); }),
              "Vietnamese G2P: empty lexicon (in-memory)");
    TempDir dir;
    EXPECT_EQ(error_of([&] { VietnameseRuleG2p(dir / "missing.tsv"); }),
              "Vietnamese G2P: lexicon not found at " + (dir / "missing.tsv").string());
    // This file exists but holds no entry, so the error differs from that of a missing file and
    // names the path.
    write_file(dir / "empty.tsv", "\n");
    EXPECT_EQ(error_of([&] { VietnameseRuleG2p(dir / "empty.tsv"); }),
              "Vietnamese G2P: empty lexicon: " + (dir / "empty.tsv").string());

    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    // The dictionary is looked up as vi/dict.tsv under the root, and the factory's message adds a
    // hint about the options to set.
    EXPECT_EQ(error_of([&] { OstrevaneG2P("vi", options); }),
              "Vietnamese G2P: lexicon not found at " + (dir.path() / "vi" / "dict.tsv").generic_string() +
                  " (set OstrevaneG2POptions::files / vietnamese_dict_path)");
    fs::create_directories(dir / "vi");
    write_file(dir / "vi" / "dict.tsv", "xin chào\tsin˧˧ caw˧˨\n");
    // The same options now succeed because the file exists. The id vi-VN also reads the vi folder,
    // yet dialect() returns the id as it was given.
    OstrevaneG2P from_file("vi-VN", options);
    EXPECT_EQ(from_file.dialect(), "vi-VN");
    EXPECT_EQ(from_file.text_to_ipa("xin chào Việt"), "sin˧˧ caw˧˨ viət˨ˀ˩");
    VietnameseRuleG2p from_path(dir / "vi" / "dict.tsv");
    EXPECT_EQ(from_path.max_phrase_words(), 2);
    EXPECT_TRUE(dialect_uses_rule_based_g2p("vietnamese", options));
}

}  // namespace
}  // namespace ostrevane_tts
