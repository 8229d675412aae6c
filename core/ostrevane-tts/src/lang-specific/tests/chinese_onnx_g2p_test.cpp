#include "core/ostrevane-tts/src/lang-specific/chinese-onnx-rule-g2p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/chinese-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/tests/classifier_bundles.h"
#include "core/ostrevane-tts/src/lang-specific/tests/man_page_text.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fixture_skip.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::error_of;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using testing::BufferedOptions;
using testing::bundle_dir;
using testing::kChineseBundle;
using testing::kG2pRoot;

// The stand-in tagger: 你 B-PRON, 好 B-ADJ, 世 B-NOUN, 界 I-NOUN, 行 B-VERB,
// punctuation PUNCT, letters B-X / ##x I-X but "ok" B-PROPN, digits B-NUM /
// ##d I-NUM, and B-NOUN for a token out of its vocabulary.
const std::string kLexicon =
    "你好\tni˧˥ xɑʊ˨˩˦\n"
    "你\tni˨˩˦\n"
    "好\txɑʊ˨˩˦\n"
    "世\tʂɻ̩˥˩\n"
    "界\ttɕjɛ˥˩\n"
    "行\txɑŋ˧˥\n"
    "行\tɕɪŋ˧˥\n"
    "，\tpunct\n"
    "十\tʂɻ̩˧˥\n"
    "二\tɑɻ˥˩\n";

ChineseOnnxRuleG2p& converter() {
    static ChineseOnnxRuleG2p g2p(bundle_dir(kChineseBundle), kLexicon, false);
    return g2p;
}

// The tagger's words are read by their tags: 你好 falls apart into 你 and 好,
// the comma (PUNCT) and "abc" (X) are skipped, 行 as a verb takes its second
// reading, "OK" passes through lower-cased, 12 and １２ read as 十二.
TEST(ChineseOnnxG2p, ReadsTheTaggersWords) {
    std::vector<G2pWordTrace> trace;
    EXPECT_EQ(converter().text_to_ipa("  你好，世界 OK abc 12 行\n", &trace),
              "ni˨˩˦ xɑʊ˨˩˦ ʂɻ̩˥˩ tɕjɛ˥˩ ok ʂɻ̩˧˥ ɑɻ˥˩ ɕɪŋ˧˥");
    std::vector<std::pair<std::string, std::string>> records;
    for (const G2pWordTrace& word : trace) {
        EXPECT_EQ(word.word, word.key);
        EXPECT_EQ(word.source, 2);
        records.emplace_back(word.word, word.ipa);
    }
    EXPECT_EQ(records, (std::vector<std::pair<std::string, std::string>>{{"你", "ni˨˩˦"},
                                                                         {"好", "xɑʊ˨˩˦"},
                                                                         {"，", ""},
                                                                         {"世界", "ʂɻ̩˥˩ tɕjɛ˥˩"},
                                                                         {"ok", "ok"},
                                                                         {"abc", ""},
                                                                         {"12", "ʂɻ̩˧˥ ɑɻ˥˩"},
                                                                         {"行", "ɕɪŋ˧˥"}}));
    // Without a trace the words take the same road.
    EXPECT_EQ(converter().text_to_ipa("  你好，世界 OK abc 12 行\n", nullptr),
              "ni˨˩˦ xɑʊ˨˩˦ ʂɻ̩˥˩ tɕjɛ˥˩ ok ʂɻ̩˧˥ ɑɻ˥˩ ɕɪŋ˧˥");
    EXPECT_EQ(converter().text_to_ipa("１２", nullptr), "ʂɻ̩˧˥ ɑɻ˥˩");
    // Without the tagger the same lexicon reads 你好 whole and 行 by its first
    // reading.
    ChineseRuleG2p rules(kLexicon);
    EXPECT_EQ(rules.text_to_ipa("你好 行", nullptr), "ni˧˥ xɑʊ˨˩˦ xɑŋ˧˥");
}

TEST(ChineseOnnxG2p, TextsWithoutWords) {
    for (const std::string text : {"", " \t\r\n", "，。！？", "\xff\xfe\x80", "\xe4\xbd", "abc"}) {
        std::vector<G2pWordTrace> trace;
        EXPECT_EQ(converter().text_to_ipa(text, &trace), "") << text;
    }
    std::vector<G2pWordTrace> trace;
    converter().text_to_ipa("", &trace);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(converter().text_to_ipa("\xff你", nullptr), "ni˨˩˦");
}

// Words of one code point of one to four bytes, and of several
// tokens, read as the tagger gives them, with a trace or without.
TEST(ChineseOnnxG2p, WordsOfOneCodePoint) {
    ChineseOnnxRuleG2p g2p(bundle_dir(kChineseBundle), kLexicon + "三\tsan˥\n\U00020000\tc˥\n", false);
    std::vector<G2pWordTrace> trace;
    for (std::vector<G2pWordTrace>* words : {static_cast<std::vector<G2pWordTrace>*>(nullptr), &trace})
        EXPECT_EQ(g2p.text_to_ipa("3 \U00020000你 ж 世界12", words), "san˥ c˥ ni˨˩˦ ʂɻ̩˥˩ tɕjɛ˥˩ ʂɻ̩˧˥ ɑɻ˥˩");
}

// A line of ASCII (without NUL), Han characters of U+3400 to U+9FFF and the
// common punctuation is read as it stands, without cleaning or composing: it
// must be clean and NFC.
TEST(ChineseOnnxG2p, PlainLinesAreCleanAndComposed) {
    std::string plain;
    for (const auto& [first, last] : {std::pair<uint32_t, uint32_t>{1, 0x7F}, {0x2010, 0x2027}, {0x3000, 0x3029},
                                     {0x3400, 0x9FFF}, {0xFF01, 0xFF5E}})
        for (uint32_t c = first; c <= last; ++c) append_utf8(plain, c);
    EXPECT_EQ(clean_utf8_text(plain), plain);
    EXPECT_TRUE(nfc_keeps_all_utf8(plain));
    EXPECT_EQ(nfc_normalize(plain), plain);
    // Just outside: cleaned or composed as before.
    EXPECT_EQ(converter().text_to_ipa(std::string("你\0好", 7), nullptr), "ni˨˩˦ xɑʊ˨˩˦");
    EXPECT_EQ(converter().text_to_ipa("\xE3\x8F\xBF你 \xE9\xBF", nullptr), "ni˨˩˦");
    EXPECT_EQ(converter().text_to_ipa("\xE0\x80\x80你，\xED\xA0\x80好", nullptr), "ni˨˩˦ xɑʊ˨˩˦");
    EXPECT_EQ(converter().text_to_ipa("你\u302B\u302A好", nullptr), converter().text_to_ipa("你\u302A\u302B好", nullptr));
}

// The tagger is built first, so its failure is reported over the lexicon's.
TEST(ChineseOnnxG2p, ConstructionFailures) {
    TempDir root;
    const std::string missing_lexicon = (root / "dict.tsv").string();
    EXPECT_EQ(error_of([&] { ChineseOnnxRuleG2p(root / "none", std::string(), false); }).rfind("ChineseTokPosOnnx: ", 0),
              0u);
    EXPECT_EQ(error_of([&] { ChineseOnnxRuleG2p(bundle_dir(kChineseBundle), std::string("# only\n"), false); }),
              "Chinese G2P: empty lexicon (in-memory)");
    EXPECT_EQ(error_of([&] { ChineseOnnxRuleG2p(bundle_dir(kChineseBundle), fs::path(missing_lexicon), false); }),
              "Chinese G2P: lexicon not found: " + missing_lexicon);
    write_file(root / "dict.tsv", "你\tni˨˩˦\n");
    ChineseOnnxRuleG2p from_file(bundle_dir(kChineseBundle), root / "dict.tsv", false);
    EXPECT_EQ(from_file.text_to_ipa("你", nullptr), "ni˨˩˦");

    EXPECT_EQ(chinese_default_dict_path("data"), fs::path("data/zh_hans/dict.tsv"));
    EXPECT_EQ(chinese_default_model_dir("data"), fs::path("data/zh_hans/roberta_chinese_base_upos_onnx"));
}

// The registry builds the converter from the fixture root (the split model)
// or from buffers (the single file), and checks the bundle before the
// lexicon.
TEST(ChineseOnnxG2p, ThroughTheRegistry) {
    OstrevaneG2POptions options;
    options.g2p_root = kG2pRoot;
    options.files.add("zh_hans/dict.tsv", kLexicon.data(), kLexicon.size());
    for (const char* id : {"zh", "zh-Hans", "zh_CN", "zt", "cmn", "chinese"}) {
        OstrevaneG2P g2p(id, options);
        EXPECT_EQ(g2p.dialect(), "zh-Hans");
        EXPECT_EQ(g2p.backend_kind(), RuleG2pBackend::Chinese);
        EXPECT_EQ(g2p.text_to_ipa("你好"), "ni˨˩˦ xɑʊ˨˩˦");
    }
    EXPECT_TRUE(dialect_uses_rule_based_g2p("ZH_Hans", options));
    EXPECT_FALSE(dialect_uses_rule_based_g2p("zh-TW", options));
    const RuleG2pDialectCatalog catalogue = rule_based_g2p_dialect_catalog();
    const auto chinese = std::find_if(catalogue.begin(), catalogue.end(),
                                      [](const auto& entry) { return entry.first == RuleG2pBackend::Chinese; });
    ASSERT_NE(chinese, catalogue.end());
    EXPECT_EQ(chinese->second, ChineseRuleG2p::dialect_ids());

    TempDir root;
    BufferedOptions buffers;
    buffers.options.g2p_root = root.path();
    buffers.add_single_model_bundle(kChineseBundle);
    buffers.add("zh_hans", "dict.tsv", kLexicon);
    OstrevaneG2P from_memory("zh", buffers.options);
    EXPECT_EQ(from_memory.text_to_ipa("世界 行"), "ʂɻ̩˥˩ tɕjɛ˥˩ ɕɪŋ˧˥");

    OstrevaneG2POptions on_disk;
    on_disk.g2p_root = root.path();
    EXPECT_EQ(error_of([&] { OstrevaneG2P("zh", on_disk); })
                  .rfind("Chinese G2P: ONNX tokenizer bundle incomplete (need meta.json", 0),
              0u);
    testing::copy_single_model_bundle(root.path(), kChineseBundle);
    EXPECT_EQ(error_of([&] { OstrevaneG2P("zh", on_disk); }).rfind("Chinese G2P: lexicon not found at ", 0), 0u);
    write_file(root / "zh_hans" / "dict.tsv", kLexicon);
    EXPECT_EQ(OstrevaneG2P("cmn", on_disk).text_to_ipa("好"), "xɑʊ˨˩˦");
}

// Lines of the Chinese manual pages through the tagger, with a lexicon that
// gives every Han character one reading: every Han character of a word of
// Han characters is read once, a word that mixes them with digits gives
// nothing, and no result starts or ends with a space.
TEST(ChineseOnnxG2p, ManualPageText) {
    const std::vector<std::string> lines = ostrevane::testing::man_page_lines("/usr/share/man/zh_CN/man1", 1500);
    SKIP_IF_MISSING(lines.empty(), "no Chinese manual pages");
    std::set<std::string> characters;
    size_t han = 0;
    for (const std::string& line : lines) {
        for (const char32_t c : utf8_to_utf32(nfc_normalize(line))) {
            if (!ChineseRuleG2p::is_han_char(c)) continue;
            std::string character;
            append_utf8(character, c);
            characters.insert(character);
            ++han;
        }
    }
    std::string lexicon;
    for (const std::string& character : characters) lexicon += character + "\t˥\n";
    ChineseOnnxRuleG2p g2p(bundle_dir(kChineseBundle), lexicon, false);
    size_t readings = 0;
    size_t mixed = 0;
    for (const std::string& line : lines) {
        std::vector<G2pWordTrace> trace;
        const std::string out = g2p.text_to_ipa(line, &trace);
        EXPECT_TRUE(out.empty() || (out.front() != ' ' && out.back() != ' ')) << line;
        for (const G2pWordTrace& word : trace) {
            const std::u32string code_points = utf8_to_utf32(word.word);
            const auto han_count = static_cast<size_t>(
                std::count_if(code_points.begin(), code_points.end(), ChineseRuleG2p::is_han_char));
            if (han_count == 0) continue;
            if (han_count < code_points.size()) {
                // Han characters joined to digits (4点): neither all Han nor a number.
                EXPECT_EQ(word.ipa, "") << word.word;
                mixed += han_count;
                continue;
            }
            size_t marks = 0;
            for (size_t pos = 0; (pos = word.ipa.find("˥", pos)) != std::string::npos; pos += 3) ++marks;
            EXPECT_EQ(marks, code_points.size()) << word.word;
            readings += marks;
        }
    }
    EXPECT_EQ(readings + mixed, han);
    EXPECT_LT(mixed * 100, han);
}

}  // namespace
}  // namespace ostrevane_tts
