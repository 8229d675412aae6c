#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "core/ostrevane-tts/src/lang-specific/arabic-diacritizer.h"
#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"
#include "core/ostrevane-tts/src/lang-specific/arabic-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/tests/classifier_bundles.h"
#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "tests/support/error_of.h"
#include "tests/support/shared_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/g2p_text_properties.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::error_of;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using testing::BufferedOptions;
using testing::bundle_dir;
using testing::kArabicBundle;
using testing::kG2pRoot;

// The stand-in diacritizer marks each letter by a fixed rule: ا آ ى ة و ي
// nothing, ل sukun, ك and ب kasra, د damma, م shadda with fatha, ظ a tatweel,
// every other letter fatha; the piece ثث scores damma and fatha alike, and
// the piece ب1 fatha.
const ArabicDiacOnnx& diacritizer() {
    static const ArabicDiacOnnx model(bundle_dir(kArabicBundle), false);
    return model;
}

const char* kLexicon =
    "# note\n"
    "   # indented note\n"
    "كتاب\tki.taːb kutub\n"
    "كتاب\tkitaːbaːn\n"
    "كِتَاب\tmarked\n"
    "قلم\r\n"
    "   \t  \n"
    "\t\tnoword\n"
    "قلم\t  qalam  \r\n"
    "باب\t   \n";

ArabicRuleG2p converter(std::string lexicon = kLexicon) {
    return ArabicRuleG2p(bundle_dir(kArabicBundle), std::move(lexicon), false);
}

TEST(ArabicDiacritizer, MarksFromTheModel) {
    const std::pair<const char*, const char*> cases[] = {
        {"كتب", "كِتَبِ"},
        {"كَتَبُ", "كِتَبِ"},           // the input's own marks are replaced
        {"كا", "كِا"},                 // "X" writes nothing
        {"ثث", "ثثُ"},                 // one mark after the last letter; the tie takes the lower class
        {"م", "مَّ"},                  // shadda with fatha, in NFC order
        {"ب1", "بَ1"},                 // after the letter, not at the end of the token
        {"ظ", "ظـ"},
        {"abc ٣ ،", "abc ٣ ،"},        // nothing to mark
        {" كتب\nكتب\t", "كِتَبِ كِتَبِ"},  // the line break comes back as a space
        {"", ""},
        {" \t ", ""},
        {"\u064E\u064F", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(diacritizer().diacritize(text), expected) << text;
    EXPECT_TRUE(ostrevane::testing::is_clean_text(diacritizer().diacritize("\xD8\xD9\xFF \xE0")));
}

TEST(ArabicDiacritizer, LongTextIsMarkedAtItsBeginning) {
    BufferedOptions buffers;
    nlohmann::json meta = nlohmann::json::parse(read_file(bundle_dir(kArabicBundle) / "meta.json"));
    meta["max_sequence_length"] = 5;
    buffers.add(kArabicBundle, "meta.json", meta.dump());
    const ArabicDiacOnnx model(&buffers.options, kArabicBundle, bundle_dir(kArabicBundle), false);
    EXPECT_EQ(model.diacritize("كتبكتب"), "كِتَبِكتب");
}

// The diacritizer with meta.json changed, from memory.
ArabicDiacOnnx diacritizer_with(const nlohmann::json& changes, const fs::path& folder = bundle_dir(kArabicBundle),
                                const std::string& config = "") {
    static std::list<BufferedOptions> kept;
    BufferedOptions& buffers = kept.emplace_back();
    nlohmann::json meta = nlohmann::json::parse(read_file(folder / "meta.json"));
    if (!changes.is_null()) meta.merge_patch(changes);
    buffers.add(kArabicBundle, "meta.json", meta.dump());
    if (!config.empty()) buffers.add(kArabicBundle, "tokenizer_config.json", config);
    return ArabicDiacOnnx(&buffers.options, kArabicBundle, folder, false);
}

// Words of the kinds the model reads differently: short and long, with
// digits, marks only, blank, past the window.
std::vector<std::string> assorted_words() {
    std::vector<std::string> words = {"كتب", "", "  ", "\u064E\u064F", "ب1", "ثث", "abc", "م", "كَتَبُ", "ظ",
                                      "مدرسة", "الكتاب", "كتب٣", "،"};
    std::string long_word;
    for (int i = 0; i < 40; ++i) long_word += "كتب";
    words.push_back(long_word);
    for (int i = 0; i < 30; ++i) words.push_back(words[static_cast<size_t>(i * 7 % 14)] + "ل");
    return words;
}

TEST(ArabicDiacritizer, WordsRunTogetherGiveWhatEachGivesAlone) {
    const std::vector<std::string> words = assorted_words();
    const std::vector<std::string_view> views(words.begin(), words.end());
    const fs::path one_sequence = testing::test_bundle_dir("ar_one_sequence");
    const ArabicDiacOnnx models[] = {diacritizer_with({}), diacritizer_with({{"max_sequence_length", 24}}),
                                     diacritizer_with({{"max_sequence_length", 5}}),
                                     diacritizer_with({{"max_sequence_length", 24}}, one_sequence)};
    for (const ArabicDiacOnnx& model : models) {
        const std::vector<ArabicDiacOnnx::Result> together = model.diacritize_each(views);
        ASSERT_EQ(together.size(), words.size());
        for (size_t k = 0; k < words.size(); ++k) {
            EXPECT_FALSE(together[k].error) << words[k];
            EXPECT_EQ(together[k].text, model.diacritize(words[k])) << words[k];
        }
    }
}

TEST(ArabicDiacritizer, RunsHoldWholeWordsWithinTheWindow) {
    const std::vector<std::string_view> twelve(12, "كتب");
    // Split model: each sequence of five ids is padded to 32 positions.
    const std::vector<ClassifierInputs> runs = diacritizer().run_inputs(twelve);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].rows, 12);
    EXPECT_EQ(runs[0].positions, 32);
    const std::vector<ClassifierInputs> alone = diacritizer().run_inputs({"كتب"});
    for (int64_t row = 0; row < 12; ++row) {
        EXPECT_TRUE(std::equal(alone[0].ids.begin(), alone[0].ids.end(), runs[0].ids.begin() + row * 32));
        EXPECT_TRUE(std::equal(alone[0].mask.begin(), alone[0].mask.end(), runs[0].mask.begin() + row * 32));
    }
    EXPECT_EQ(std::count(alone[0].mask.begin(), alone[0].mask.end(), 1), 5);

    const std::vector<std::string_view> forty(40, "كتب");
    struct Case {
        nlohmann::json meta;
        fs::path folder;
        std::vector<int64_t> rows;
    };
    const Case cases[] = {
        {nlohmann::json::object(), bundle_dir(kArabicBundle), {16, 16, 8}},  // 16 x 32 positions fill 512
        {{{"max_sequence_length", 64}}, bundle_dir(kArabicBundle), std::vector<int64_t>(20, 2)},
        {{{"max_sequence_length", 8}}, bundle_dir(kArabicBundle), std::vector<int64_t>(40, 1)},
        {nlohmann::json::object(), testing::test_bundle_dir("ar_one_sequence"), std::vector<int64_t>(40, 1)},
    };
    for (const Case& c : cases) {
        const ArabicDiacOnnx model = diacritizer_with(c.meta, c.folder);
        std::vector<int64_t> rows;
        for (const ClassifierInputs& run : model.run_inputs(forty)) {
            rows.push_back(run.rows);
            EXPECT_LE(run.rows * run.positions, std::max<int64_t>(model.model().max_sequence_length(), 32));
        }
        EXPECT_EQ(rows, c.rows) << c.folder << " " << c.meta.dump();
    }
    // A blank or all-mark word is not run.
    EXPECT_EQ(diacritizer().run_inputs({" ", "\u064E"}).size(), 0u);
}

TEST(ArabicDiacritizer, AFailingWordKeepsItsErrorToItself) {
    // Lower-casing makes a basic token that no longer matches the text.
    const ArabicDiacOnnx model = diacritizer_with(
        {}, bundle_dir(kArabicBundle), R"({"do_lower_case": true, "unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]"})");
    const std::vector<ArabicDiacOnnx::Result> results = model.diacritize_each({"كتب", "Aكتب", "درس"});
    EXPECT_EQ(results[0].text, "كِتَبِ");
    EXPECT_EQ(error_of([&] { std::rethrow_exception(results[1].error); }),
              "Arabic WordPiece: basic token alignment failed at offset 0");
    EXPECT_FALSE(results[2].error);
    EXPECT_EQ(results[2].text, model.diacritize("درس"));
}

TEST(ArabicDiacritizer, RunErrorsCarryItsName) {
    TempDir dir;
    for (const char* file : {"meta.json", "tokenizer_config.json", "model.ort"})
        write_file(dir / file, read_file(bundle_dir(kArabicBundle) / file));
    write_file(dir / "vocab.txt", "");
    const ArabicDiacOnnx model(dir.path(), false);
    EXPECT_EQ(error_of([&] { model.diacritize("كتب"); }), "ArabicDiacOnnx: tokenizer assets not loaded");
    EXPECT_EQ(model.diacritize("  "), "");  // a blank text is never checked
    EXPECT_EQ(error_of([&] { ArabicDiacOnnx(dir / "none", false); }),
              "ArabicDiacOnnx: missing meta.json (memory or disk under " + (dir / "none").string() + ")");
}

TEST(ArabicG2p, LexiconLines) {
    std::istringstream in(kLexicon);
    const ArabicRuleG2p::Lexicon lexicon = ArabicRuleG2p::load_lexicon(in);
    EXPECT_EQ(lexicon, (ArabicRuleG2p::Lexicon{{"كتاب", "ki.taːb"}, {"كِتَاب", "marked"}, {"قلم", "qalam"}}));
    EXPECT_TRUE(ArabicRuleG2p::load_lexicon_file("/nonexistent/dict.tsv").empty());
}

TEST(ArabicG2p, Words) {
    ArabicRuleG2p g2p = converter();
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"  \t\n", ""},
        {"hello 123 .", ""},
        {"كتاب", "kitaːb"},       // the lexicon, without its syllable dots
        {"كِتَاب", "kitaːb"},     // marks are removed from the looked-up word
        {"  قلم  كتاب ", "qalam kitaːb"},
        {"مرحبا hello مرحبا", "mmaraħabiː mmaraħabiː"},
        {"٣ ، ﻛﺘﺎﺏ", ""},         // digits, punctuation and presentation forms
        {"كتاب،", "kitaːbi"},     // not the lexicon's word: diacritized whole
        {"الشمس", "aʃʃammasa"},     // the article before a sun letter
        {"الكتاب", "aːlkitaːbi"},
        {"كتب\xD8", "kitabi"},  // the cut sequence reads as U+FFFD inside the word
        {"\xD8\xA7\xFF", "aː"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(g2p.text_to_ipa(text, nullptr), expected) << text;

    // A key written with marks is never found.
    EXPECT_EQ(converter("كِتَاب\tmarked\n").word_to_ipa("كِتَاب"), "kitaːbi");
    std::vector<G2pWordTrace> trace;
    g2p.text_to_ipa("كتاب", &trace);
    EXPECT_TRUE(trace.empty());
}

// Lines of words the model reads in every way: letters with and without
// marks, the article, hamza and madda apart, tatweel, letters outside the
// common block, digits, Latin with an accent, blanks that are not ASCII.
std::vector<std::string> assorted_lines(int count) {
    const std::vector<std::string> pieces = {"ك", "ت", "ب", "ش", "ل", "ا", "ال", "الش", "م", "ث", "ة", "و", "ي", "ى", "آ",
                                             "أ", "\u0627\u0654", "\u064E", "\u0651\u064F", "\u0652", "\u0670", "\u0640",
                                             "\u06A9", "\u0671", "٣", "،", "1", "e\u0301", "\u00A0", "\u200C"};
    std::mt19937 random(16104);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 6);
    std::vector<std::string> lines;
    for (int k = 0; k < count; ++k) {
        std::string line;
        for (int w = 0; w < 12; ++w) {
            if (w > 0) line += w % 5 == 0 ? "\t" : " ";
            for (int n = length(random); n > 0; --n) line += pieces[pick(random)];
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// A text reads as its words do one by one through the diacritizer and the
// letter rules' string functions, and the diacritizer writes NFC.
TEST(ArabicG2p, TextReadsAsItsWordsOneByOne) {
    ArabicRuleG2p g2p = converter("");
    for (const std::string& line : assorted_lines(300)) {
        std::string expected;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            const std::string diacritized = diacritizer().diacritize(word);
            EXPECT_EQ(diacritized, *nfc_form(diacritized)) << word;
            const bool arabic = std::ranges::any_of(utf8_to_utf32(word), [](char32_t c) { return c >= 0x0600 && c <= 0x06FF; });
            const std::string ipa = arabic ? diacritized_word_to_ipa(normalize_diacritized(diacritized), word) : "";
            EXPECT_EQ(g2p.word_to_ipa(word), ipa) << word;
            if (!ipa.empty()) expected += (expected.empty() ? "" : " ") + ipa;
        }
        EXPECT_EQ(g2p.text_to_ipa(line, nullptr), expected) << line;
    }
}

// Threads that share one converter each read their lines as one thread
// alone does, calls of a long text among them: a thread's kept buffers
// serve only its own calls.
TEST(ArabicG2p, ThreadsSharingAConverterReadAsOneAlone) {
    ArabicRuleG2p g2p = converter("");
    std::vector<std::string> lines = assorted_lines(60);
    std::string long_line;
    while (long_line.size() < 300000) long_line += lines[long_line.size() % lines.size()] + " ";
    lines.push_back(long_line);
    const auto read = [&](const std::string& line) { return g2p.text_to_ipa(line, nullptr); };
    EXPECT_EQ(ostrevane::testing::misreads_when_shared(read, lines, 4, 3), std::vector<int>(4, 0));
}

TEST(ArabicG2p, Dialects) {
    EXPECT_EQ(ArabicRuleG2p::dialect_ids(), (std::vector<std::string>{"ar", "ar-MSA", "arabic", "msa"}));
    for (const char* id : {"ar", "AR", "ar_msa", "ar-MSA", "AR_MSA", " Arabic\t", "msa"})
        EXPECT_TRUE(ArabicRuleG2p::matches_dialect(id)) << id;
    for (const char* id : {"ar-SA", "ar-EG", "arb", "ara", ""}) EXPECT_FALSE(ArabicRuleG2p::matches_dialect(id)) << id;
}

// The registry builds the converter from the fixture root or from buffers.
TEST(ArabicG2p, ThroughTheRegistry) {
    OstrevaneG2POptions options;
    options.g2p_root = kG2pRoot;
    const std::string lexicon = "قلم\tqalam\n";
    options.files.add("ar_msa/dict.tsv", lexicon.data(), lexicon.size());
    for (const char* id : {"ar", "ar-MSA", "arabic", "msa"}) {
        OstrevaneG2P g2p(id, options);
        EXPECT_EQ(g2p.dialect(), "ar-MSA");
        EXPECT_EQ(g2p.backend_kind(), RuleG2pBackend::Arabic);
        EXPECT_EQ(g2p.text_to_ipa("قلم كتب"), "qalam kitabi");
    }
    EXPECT_TRUE(dialect_uses_rule_based_g2p("ar_MSA", options));
    EXPECT_FALSE(dialect_uses_rule_based_g2p("ar-EG", options));
    const RuleG2pDialectCatalog catalogue = rule_based_g2p_dialect_catalog();
    const auto arabic = std::find_if(catalogue.begin(), catalogue.end(),
                                     [](const auto& entry) { return entry.first == RuleG2pBackend::Arabic; });
    ASSERT_NE(arabic, catalogue.end());
    EXPECT_EQ(arabic->second, ArabicRuleG2p::dialect_ids());

    // Every file as a buffer, under an empty root; the single model file.
    TempDir root;
    BufferedOptions buffers;
    buffers.options.g2p_root = root.path();
    buffers.add_single_model_bundle(kArabicBundle);
    buffers.add("ar_msa", "dict.tsv", "قلم\tqalam\n");
    OstrevaneG2P from_memory("ar", buffers.options);
    EXPECT_EQ(from_memory.text_to_ipa("كتب قلم"), "kitabi qalam");
}

TEST(ArabicG2p, BundleIsCheckedBeforeTheLexicon) {
    TempDir root;
    OstrevaneG2POptions options;
    options.g2p_root = root.path();
    EXPECT_NE(error_of([&] { OstrevaneG2P("ar", options); }).find("Arabic G2P: ONNX tokenizer bundle incomplete under "),
              std::string::npos);
    testing::copy_single_model_bundle(root.path(), kArabicBundle);
    EXPECT_NE(error_of([&] { OstrevaneG2P("ar", options); }).find("Arabic G2P: lexicon not found at "),
              std::string::npos);
    write_file(root / "ar_msa" / "dict.tsv", "قلم\tqalam\n");
    EXPECT_EQ(OstrevaneG2P("ar", options).text_to_ipa("قلم"), "qalam");
}

}  // namespace
}  // namespace ostrevane_tts
