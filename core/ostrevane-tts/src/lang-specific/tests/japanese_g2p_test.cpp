#include "core/ostrevane-tts/src/lang-specific/japanese-rule-g2p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/tests/classifier_bundles.h"
#include "core/ostrevane-tts/src/lang-specific/tests/man_page_text.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "tests/support/error_of.h"
#include "tests/support/shared_reader.h"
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
using testing::kG2pRoot;
using testing::kJapaneseBundle;

// The stand-in tagger: kanji NOUN (私 PRON, 食 行 来 見 VERB), particles ADP,
// other hiragana AUX, katakana PROPN, punctuation PUNCT; a word group takes
// the tag of its tokens' mean scores.
const std::string kLexicon =
    "私\twatakɕi\n"
    "学生\tɡakɯseː\n"
    "これ\tkoɾe\n"
    "食べる\ttabeɾɯ\n"
    "アメリカ人\tameɾikadʑiɴ\n"
    "日本\tnihoɴ\n";

JapaneseRuleG2p& converter() {
    static JapaneseRuleG2p g2p(bundle_dir(kJapaneseBundle), kLexicon, false);
    return g2p;
}

// Tagging, the three merges, the lexicon, the particle split and kana:
// 学 and 生 join as one noun, 食 (a verb) takes its ending べる, アメリカ (a
// proper noun) takes 人; これは splits into これ and は; です reads as kana.
TEST(JapaneseOnnxG2p, ReadsTheTaggersWords) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"私は学生です", "watakɕi ha ɡakɯseː desɯ"},
        {"これは", "koɾeha"},
        {" 食べる。\n", "tabeɾɯ"},
        {"アメリカ人", "ameɾikadʑiɴ"},
        {"日本語", "nihoɴ"},
        {"abc 123, ok.", ""},
        {"、。", ""},
        {"ー", "ː"},
        {"", ""},
        {" \t\r\n", ""},
        {"\xff\xfe\x80", ""},
        {"\xe3\x81", ""},
    };
    for (const auto& [text, ipa] : cases) EXPECT_EQ(converter().text_to_ipa(text, nullptr), ipa) << text;
    // The trace vector stays as it was.
    std::vector<G2pWordTrace> trace(1);
    trace[0].word = "kept";
    converter().text_to_ipa("私は", &trace);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].word, "kept");
    EXPECT_EQ(converter().engine().word_to_ipa("学生は"), "ɡakɯseːha");
}

// The tagger is built first, so its failure is reported over the lexicon's;
// an empty lexicon is allowed.
TEST(JapaneseOnnxG2p, ConstructionFailures) {
    TempDir root;
    const fs::path missing = root / "dict.tsv";
    EXPECT_EQ(error_of([&] { JapaneseRuleG2p(root / "none", missing, false); }).rfind("JapaneseTokPosOnnx: ", 0), 0u);
    EXPECT_EQ(error_of([&] { JapaneseRuleG2p(bundle_dir(kJapaneseBundle), missing, false); }),
              "JapaneseOnnxG2p: cannot open dict " + missing.string());
    JapaneseRuleG2p empty(bundle_dir(kJapaneseBundle), std::string(), false);
    EXPECT_EQ(empty.text_to_ipa("これは", nullptr), "koɾeha");
    write_file(missing, "私\twatakɕi\n");
    JapaneseRuleG2p moved(JapaneseRuleG2p(bundle_dir(kJapaneseBundle), missing, false));
    EXPECT_EQ(moved.dialect(), "ja-JP");
    EXPECT_EQ(moved.text_to_ipa("私", nullptr), "watakɕi");

    EXPECT_EQ(japanese_default_dict_path("/data"), fs::absolute("/data") / "ja" / "dict.tsv");
    EXPECT_EQ(japanese_default_model_dir("data"),
              fs::absolute("data") / "ja" / "roberta_japanese_char_luw_upos_onnx");
}

TEST(JapaneseOnnxG2p, Dialects) {
    EXPECT_EQ(JapaneseRuleG2p::dialect_ids(), (std::vector<std::string>{"ja", "ja-JP", "japanese"}));
    for (const char* id : {"ja", "JA", "ja_JP", " ja-jp\t", "Japanese"})
        EXPECT_TRUE(JapaneseRuleG2p::matches_dialect(id)) << id;
    for (const char* id : {"jp", "ja-US", "jpn", ""}) EXPECT_FALSE(JapaneseRuleG2p::matches_dialect(id)) << id;
}

// The registry builds the converter from the fixture root or from buffers,
// and checks the bundle before the lexicon.
TEST(JapaneseOnnxG2p, ThroughTheRegistry) {
    OstrevaneG2POptions options;
    options.g2p_root = kG2pRoot;
    options.files.add("ja/dict.tsv", kLexicon.data(), kLexicon.size());
    for (const char* id : {"ja", "ja-JP", "japanese"}) {
        OstrevaneG2P g2p(id, options);
        EXPECT_EQ(g2p.dialect(), "ja-JP");
        EXPECT_EQ(g2p.backend_kind(), RuleG2pBackend::Japanese);
        EXPECT_EQ(g2p.text_to_ipa("私は学生です"), "watakɕi ha ɡakɯseː desɯ");
    }
    EXPECT_TRUE(dialect_uses_rule_based_g2p("JA_jp", options));
    const RuleG2pDialectCatalog catalogue = rule_based_g2p_dialect_catalog();
    const auto japanese = std::find_if(catalogue.begin(), catalogue.end(),
                                       [](const auto& entry) { return entry.first == RuleG2pBackend::Japanese; });
    ASSERT_NE(japanese, catalogue.end());
    EXPECT_EQ(japanese->second, JapaneseRuleG2p::dialect_ids());

    TempDir root;
    BufferedOptions buffers;
    buffers.options.g2p_root = root.path();
    buffers.add_single_model_bundle(kJapaneseBundle);
    buffers.add("ja", "dict.tsv", kLexicon);
    OstrevaneG2P from_memory("ja", buffers.options);
    EXPECT_EQ(from_memory.text_to_ipa("これは日本"), "koɾeha nihoɴ");

    OstrevaneG2POptions on_disk;
    on_disk.g2p_root = root.path();
    EXPECT_EQ(error_of([&] { OstrevaneG2P("ja", on_disk); }).rfind("Japanese G2P: ONNX tokenizer bundle incomplete", 0),
              0u);
    testing::copy_single_model_bundle(root.path(), kJapaneseBundle);
    EXPECT_EQ(error_of([&] { OstrevaneG2P("ja", on_disk); }).rfind("Japanese G2P: lexicon not found at ", 0), 0u);
    write_file(root / "ja" / "dict.tsv", kLexicon);
    EXPECT_EQ(OstrevaneG2P("ja", on_disk).text_to_ipa("私"), "watakɕi");
}

// Lines of the Japanese manual pages through the tagger with an empty
// lexicon: only the kana notation comes out, words parted by single spaces.
TEST(JapaneseOnnxG2p, ManualPageText) {
    const std::vector<std::string> lines = ostrevane::testing::man_page_lines("/usr/share/man/ja/man1", 1500);
    SKIP_IF_MISSING(lines.empty(), "no Japanese manual pages");
    JapaneseRuleG2p g2p(bundle_dir(kJapaneseBundle), std::string(), false);
    const std::u32string notation = U"kgsztdnhbpmjvɕʑçɸɾɰaiɯeoɴː ";
    size_t read = 0;
    for (const std::string& line : lines) {
        const std::string out = g2p.text_to_ipa(line, nullptr);
        if (out.empty()) continue;
        ++read;
        EXPECT_TRUE(out.front() != ' ' && out.back() != ' ' && out.find("  ") == std::string::npos) << line;
        for (const char32_t p : utf8_to_utf32(out)) EXPECT_NE(notation.find(p), std::u32string::npos) << line;
    }
    EXPECT_GT(read, 100u);
}

// Threads that share one converter each read their lines as one thread
// alone does, calls of a long text among them: a thread's kept buffers
// serve only its own calls.
TEST(JapaneseOnnxG2p, ThreadsSharingAConverterReadAsOneAlone) {
    std::vector<std::string> lines = ostrevane::testing::man_page_lines("/usr/share/man/ja/man1", 200);
    for (const char* line : {"私は学生です", "これは", " 食べる。\n", "アメリカ人", "日本語", "\xe3\x81", ""})
        lines.emplace_back(line);
    std::string long_line;
    while (long_line.size() < 300000) long_line += lines[long_line.size() % lines.size()] + "。";
    lines.push_back(long_line);
    const auto read = [](const std::string& line) { return converter().text_to_ipa(line, nullptr); };
    EXPECT_EQ(ostrevane::testing::misreads_when_shared(read, lines), std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ostrevane_tts
