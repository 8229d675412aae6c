#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "core/ostrevane-tts/src/lang-specific/chinese-tok-pos.h"
#include "core/ostrevane-tts/src/lang-specific/japanese-tok-pos.h"
#include "core/ostrevane-tts/src/lang-specific/tests/classifier_bundles.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::error_of;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using testing::BufferedOptions;
using testing::bundle_dir;
using testing::kChineseBundle;
using testing::kJapaneseBundle;
using testing::test_bundle_dir;

// The stand-in Chinese tagger labels each character by a fixed table (你 我
// B-PRON, 好 B-ADJ, 世 B-NOUN, 界 I-NOUN, 中 B-PROPN, 国 I-PROPN, 啊 I-VERB,
// 嗯 "B-", 哦 "b-NOUN", punctuation PUNCT, letters B-X / ##x I-X, digits
// B-NUM / ##d I-NUM); the Japanese one kanji NOUN (行 I-B-VERB), particles
// ADP, other hiragana AUX, katakana B-PROPN, punctuation PUNCT, Latin
// letters FOO+NOUN.
const ChineseTokPosOnnx& chinese() {
    static const ChineseTokPosOnnx tagger(bundle_dir(kChineseBundle), false);
    return tagger;
}
const JapaneseTokPosOnnx& japanese() {
    static const JapaneseTokPosOnnx tagger(bundle_dir(kJapaneseBundle), false);
    return tagger;
}

// The bundle with tokenizer_config.json (and meta.json when given) replaced,
// handed in from memory.
template <class Tagger>
Tagger with_settings(std::string_view bundle, const std::string& config, const std::string& meta = "") {
    BufferedOptions buffers;
    buffers.add(bundle, "tokenizer_config.json", config);
    if (!meta.empty()) buffers.add(bundle, "meta.json", meta);
    return Tagger(&buffers.options, bundle, bundle_dir(bundle), false);
}

std::string meta_with(std::string_view bundle, const nlohmann::json& changes) {
    nlohmann::json meta = nlohmann::json::parse(read_file(bundle_dir(bundle) / "meta.json"));
    meta.merge_patch(changes);
    return meta.dump();
}

TEST(ChunkEnds, BreaksAndWindows) {
    const WordPieceContext& context = chinese().model().tokenizer();
    const std::tuple<std::u32string, size_t, size_t> cases[] = {
        {U"你好。世界", 0, 3},  // backed off to the break, though all of it fits
        {U"你好。世界", 3, 5},
        {U"你好。", 0, 3},
        {U"你好", 0, 2},
        {U"，你好", 0, 3},      // the first code point is never a break
        {U"a!b", 0, 3},        // "!" is no break
        {U"a b", 0, 2},
        {U"你好", 2, 2},
    };
    for (const auto& [text, start, end] : cases) EXPECT_EQ(find_chunk_end(text, start, 512, context), end);

    const std::u32string long_text(600, U'好');
    EXPECT_EQ(find_chunk_end(long_text, 0, 512, context), 510u);
    EXPECT_EQ(find_chunk_end(long_text, 510, 512, context), 600u);
    // A code point that alone overflows the window is a chunk by itself.
    EXPECT_EQ(find_chunk_end(U"好好", 0, 3, context), 1u);
    EXPECT_EQ(find_chunk_end(U"hello", 0, 3, context), 1u);
}

// Every chunk end of a text cut in turn, then the error met if any.
std::string chunk_ends(const std::u32string& text, int32_t window, const WordPieceContext& context, bool plain) {
    std::string out;
    try {
        ChunkCutter cutter(text, 0, window, context);
        for (size_t start = 0; start < text.size();) {
            const size_t end = plain ? find_chunk_end_by_encoding(text, start, window, context) : cutter.end_from(start);
            out += std::to_string(end) + ' ';
            start = end;
        }
    } catch (const std::exception& e) {
        out += std::string("error: ") + e.what();
    }
    return out;
}

TEST(ChunkEnds, CutterAgreesWithThePlainSearch) {
    // Words of more than 100 code points encode to one unknown id while
    // their shorter prefixes take one id per letter, so a longer candidate
    // can fit where a shorter one overflows.
    const std::u32string pieces[] = {U"好",  U"世界", U"中国", U"。",     U"，",     U" ",     U"  ",    U"\t",
                                     U"\n", U"hello", U"abc",  U"123",    U"日本",   U"です",  U"カタ",  U"é",
                                     U"e\u0301", U"\u200b", U"\u3000", U"!",  U"(x)",   U"ｶ",     U"\x01",
                                     std::u32string(150, U'a'), std::u32string(99, U'b'), std::u32string(101, U'好'),
                                     U"Hello", U"が", U"x-y_z", U"ＡＢ",
                                     // Marks: a piece each, but for the three that compose with an
                                     // overlay (also across a code point cleaning drops) and those
                                     // that normalize to another.
                                     U"'''", U"-", U"\"~", U"=", U"<", U">", U"\u0338", U"=\u0301\u0338",
                                     U"\u037e", U"…", U"、", U"ー", U"＂",
                                     // Where accents are stripped, a mark of its own too: the three
                                     // with an overlay, composed or not, and the three before any mark.
                                     U"≠", U"≮", U"≯", U"<\u0338", U"=\u200b\u0338", U">\u0338\u0301", U"\u0338a",
                                     U"<\u0301", U"=\U0001D165\u0338"};
    // Lower-casing without folding the text fails on capitals and voiced
    // kana, also in the middle of a word the window cuts.
    const auto lowering = with_settings<JapaneseTokPosOnnx>(
        kJapaneseBundle, R"({"unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]"})");
    // Lower-casing its text but keeping accents, where the overlaid marks are
    // symbols that join the words around them.
    const auto keeping = with_settings<ChineseTokPosOnnx>(
        kChineseBundle,
        R"({"strip_accents": false, "unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]"})");
    const std::pair<const char*, const WordPieceContext*> contexts[] = {
        {"zh", &chinese().model().tokenizer()},
        {"ja", &japanese().model().tokenizer()},
        {"ja lowering", &lowering.model().tokenizer()},
        {"zh keeping accents", &keeping.model().tokenizer()}};
    std::mt19937 rng(16109);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 30);
    std::vector<std::u32string> texts = {
        U"好 " + std::u32string(120, U'a') + U" 好好",
        std::u32string(90, U'c') + std::u32string(30, U'。') + std::u32string(150, U'd'),
        std::u32string(40, U'e') + U"A" + std::u32string(40, U'f'),
        std::u32string(1200, U'\''),
        U"a" + std::u32string(300, U'=') + U"\x01\u0338" + std::u32string(300, U'-') + U"b",
        std::u32string(400, U'≠') + U"b" + std::u32string(400, U'≮'),
        [] {
            std::u32string text = std::u32string(99, U'b');
            for (int i = 0; i < 300; ++i) text += U">\u0338";
            return text + U"\u0338" + std::u32string(99, U'c');
        }(),
    };
    // a surrogate: no sums, every candidate encoded
    texts.push_back(U"你好" + std::u32string(1, char32_t{0xD800}) + U"世界 hello");
    for (int i = 0; i < 24; ++i) {
        std::u32string text;
        for (int k = length(rng); k > 0; --k) text += pieces[pick(rng)];
        texts.push_back(std::move(text));
    }
    for (const auto& [name, context] : contexts) {
        for (const std::u32string& text : texts) {
            for (const int32_t window : {3, 8, 24, 64, 512}) {
                const std::string plain = chunk_ends(text, window, *context, true);
                const std::string cut = chunk_ends(text, window, *context, false);
                if (plain.find("error: ") == std::string::npos) {
                    EXPECT_EQ(cut, plain) << name << " window " << window << " text " << code_points_to_utf8(text);
                } else {
                    // The plain search meets a failure further on at its first
                    // probe; the cutter when a chunk reaches it.
                    EXPECT_NE(cut.find("error: "), std::string::npos)
                        << name << " window " << window << " text " << code_points_to_utf8(text);
                }
                // A rest taken whole ends where the search ends, with the
                // chunk's own encoding, from any start and from chunk to chunk.
                ChunkCutter cutter(text, 0, window, *context);
                const auto check = [&](size_t start) -> std::optional<size_t> {
                    ChunkCutter::Chunk rest;
                    if (!cutter.take_fitting_rest(start, rest)) return std::nullopt;
                    EXPECT_EQ(rest.end, find_chunk_end_by_encoding(text, start, window, *context));
                    EXPECT_EQ(rest.encoding.ids,
                              encode_wordpiece(text.substr(start, rest.end - start), *context).ids);
                    return rest.end;
                };
                for (size_t start = 0; start < text.size(); start += 3) check(start);
                for (std::optional<size_t> start = 0; start && *start < text.size();) start = check(*start);
            }
        }
    }
}

// Which marks the cutter takes as pieces of their own. Taking too few only
// costs time, which the agreement above cannot see, so the rule is read here.
TEST(ChunkEnds, LoneMarksByWhatFollowsThemAndTheContext) {
    const auto keeping = with_settings<ChineseTokPosOnnx>(
        kChineseBundle,
        R"({"strip_accents": false, "unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]"})");
    const auto lowering = with_settings<JapaneseTokPosOnnx>(
        kJapaneseBundle, R"({"unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]"})");
    const WordPieceContext& zh = chinese().model().tokenizer();
    const WordPieceContext& zh_keeping = keeping.model().tokenizer();
    const WordPieceContext& ja_lowering = lowering.model().tokenizer();
    const struct {
        std::u32string text;  // the mark asked about is the first code point
        bool zh;              // accents stripped from the text the tokens align in
        bool zh_keeping;      // accents kept: the overlay composes
        bool ja_lowering;     // tokens folded, their text not
    } cases[] = {
        {U"<\u0338", true, false, false},
        {U"=\u0338", true, false, false},
        {U">\u0338", true, false, false},
        {U"<\u0301", true, false, false},
        {U"=\u200b\u0338", true, false, false},
        {U"<\u4e2d", true, false, false},
        {U"<a", true, true, false},
        {U">", true, true, false},
        {U"=\t", true, true, false},
        {U"\u2260", true, false, false},  // the overlaid marks: ≠ ≮ ≯
        {U"\u226e", true, false, false},
        {U"\u226f", true, false, false},
        {U"!\u0338", true, true, false},
        {U"\u3002\u0301", true, true, false},
        {U"a", false, false, false},
        {U"\u0338", false, false, false},
        {U"\u037e", false, false, false},  // the Greek question mark normalizes to ";"
    };
    for (const auto& c : cases) {
        const std::string text = code_points_to_utf8(c.text);
        EXPECT_EQ(wordpiece_lone_mark(c.text, 0, zh), c.zh) << "zh: " << text;
        EXPECT_EQ(wordpiece_lone_mark(c.text, 0, zh_keeping), c.zh_keeping) << "zh keeping accents: " << text;
        EXPECT_EQ(wordpiece_lone_mark(c.text, 0, ja_lowering), c.ja_lowering) << "ja lowering: " << text;
    }
    EXPECT_FALSE(wordpiece_lone_mark(U"<", 1, zh));
}

TEST(ChineseTagger, LabelsToWords) {
    using Words = TaggedWords;
    const std::pair<const char*, Words> cases[] = {
        {"你好。世界", {{"你", "PRON"}, {"好", "ADJ"}, {"。", "PUNCT"}, {"世界", "NOUN"}}},
        {"中国", {{"中国", "PROPN"}}},  // without the spaces around ideographs
        {"中 国", {{"中", "PROPN"}, {"国", "PROPN"}}},  // two chunks: no word spans both
        {"世啊", {{"世啊", "NOUN"}}},  // a word keeps the tag of its first token
        {"啊", {{"啊", "VERB"}}},
        {"嗯", {{"嗯", "X"}}},
        {"世「界", {{"世", "NOUN"}, {"「", "PUNCT"}, {"界", "NOUN"}}},
        {"哦", {{"哦", "b-NOUN"}}},
        {"Hello Élan 123", {{"hello", "X"}, {"elan", "X"}, {"123", "NUM"}}},
        {"  \t\n", {}},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(chinese().tag(text), words) << text;
    const std::string six_hundred = [] {
        std::string text;
        for (int i = 0; i < 600; ++i) text += "好";
        return text;
    }();
    EXPECT_EQ(chinese().tag(six_hundred).size(), 600u);
    EXPECT_NO_THROW(chinese().tag("\xE4\xBD \xFF\xC3"));
}

TEST(ChineseTagger, LabelsAreReadByClassId) {
    const ChineseTokPosOnnx tagger(test_bundle_dir("object_labels"), false);
    EXPECT_EQ(tagger.tag("c k"), (TaggedWords{{"c", "L2"}, {"k", "L10"}}));
}

TEST(JapaneseTagger, WordGroupsAndTags) {
    EXPECT_EQ(japanese().tag("日本語です。"),
              (TaggedWords{{"日", "NOUN"}, {"本", "NOUN"}, {"語", "NOUN"}, {"です", "AUX"}, {"。", "PUNCT"}}));
    EXPECT_EQ(japanese().tag("カタ 行 ab"), (TaggedWords{{"カタ", "PROPN"}, {"行", "VERB"}, {"ab", "NOUN"}}));
    const auto whole = with_settings<JapaneseTokPosOnnx>(
        kJapaneseBundle, R"({"do_lower_case": false, "tokenize_chinese_chars": false, "unk_token": "[UNK]",
                            "cls_token": "[CLS]", "sep_token": "[SEP]"})");
    EXPECT_EQ(whole.tag("日本語です。"), (TaggedWords{{"日本語です", "NOUN"}, {"。", "PUNCT"}}));

    // Means (0.5, 1.5) take class 1; (1, 1) tie and take class 0.
    const JapaneseTokPosOnnx means(test_bundle_dir("ja_means"), false);
    EXPECT_EQ(means.tag("あい かき"), (TaggedWords{{"あい", "VERB"}, {"かき", "NOUN"}}));
}

// A word group's means are summed eight and four classes at a time: on rows
// of fewer classes than a block, of whole blocks and of blocks and a tail,
// of few distinct values (ties across lanes and blocks), with signed zeros,
// subnormals, infinities, NaNs and magnitudes whose sum depends on its order,
// every mean is the plain loop's to the bit (a NaN for a NaN), so is the
// class chosen, and the entries past the row's classes are left as they were.
TEST(JapaneseTagger, WordMeansAreThePlainLoopsOnRandomRows) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float values[] = {-1.5f, 0.25f, 3.0f, 1.0f, -0.0f, 0.0f, 0.1f, tiny, -tiny, 3e38f, -3e38f,
                            1e30f, std::numeric_limits<float>::min() / 4, inf, -inf, nan};
    constexpr size_t kFiniteKinds = 13;
    constexpr int64_t kTokens = 7;
    std::mt19937 rng(11);
    constexpr double kUntouched = -12345.0;
    std::vector<float> scores;
    std::vector<double> means;
    for (const int64_t classes : {2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 33}) {
        // Exactly the rows' size, so that a read past the last class shows
        // under the address sanitizer.
        scores.assign(static_cast<size_t>(kTokens * classes), 0.0f);
        ClassifierLogits logits;
        logits.positions = kTokens;
        logits.classes = classes;
        logits.values = scores.data();
        for (int trial = 0; trial < 300; ++trial) {
            const size_t kinds = trial % 2 == 0 ? std::size(values) : trial % 4 == 1 ? 4 : kFiniteKinds;
            for (float& v : scores) v = values[rng() % kinds];
            std::vector<int32_t> group;
            for (int32_t token = 0; token < kTokens; ++token)
                if (rng() % 2 == 0) group.push_back(token);
            if (group.size() < 2) group = {static_cast<int32_t>(rng() % kTokens), kTokens - 1};

            std::vector<double> plain(static_cast<size_t>(classes));
            for (int64_t k = 0; k < classes; ++k) {
                double sum = 0.0;
                for (const int32_t token : group) sum += logits.row(token)[k];
                plain[static_cast<size_t>(k)] = sum / static_cast<double>(group.size());
            }
            size_t plain_best = 0;
            for (size_t k = 1; k < plain.size(); ++k)
                if (plain[k] > plain[plain_best]) plain_best = k;

            means.assign(static_cast<size_t>(classes) + 8, kUntouched);
            ASSERT_EQ(JapaneseTokPosOnnx::best_class(group, logits, means), plain_best)
                << classes << " classes, trial " << trial;
            ASSERT_TRUE(std::all_of(means.begin() + classes, means.end(), [&](double v) { return v == kUntouched; }))
                << classes << " classes, trial " << trial;
            for (size_t k = 0; k < plain.size(); ++k) {
                if (std::isnan(plain[k])) {
                    ASSERT_TRUE(std::isnan(means[k])) << classes << " classes, trial " << trial << ", class " << k;
                } else {
                    ASSERT_EQ(std::bit_cast<uint64_t>(means[k]), std::bit_cast<uint64_t>(plain[k]))
                        << classes << " classes, trial " << trial << ", class " << k << ": " << means[k]
                        << " for " << plain[k];
                }
            }
        }
    }
}

TEST(JapaneseTagger, DefaultLowerCaseFailsOnVoicedKana) {
    const std::string config = R"({"unk_token": "[UNK]", "cls_token": "[CLS]", "sep_token": "[SEP]"})";
    const auto tagger = with_settings<JapaneseTokPosOnnx>(kJapaneseBundle, config);
    EXPECT_EQ(tagger.tag("かな"), (TaggedWords{{"かな", "AUX"}}));
    // A failure past the first chunk fails the whole call.
    EXPECT_TRUE(error_of([&] { tagger.tag("日本。が"); })
                    .starts_with("Japanese WordPiece: basic token alignment failed at offset "));
    EXPECT_EQ(error_of([&] { tagger.tag("A"); }), "Japanese WordPiece: basic token alignment failed at offset 0");
}

TEST(JapaneseTagger, OneModelFileOnly) {
    TempDir dir;
    for (const char* file : {"meta.json", "vocab.txt", "tokenizer_config.json"})
        write_file(dir / file, read_file(bundle_dir(kJapaneseBundle) / file));
    write_file(dir / "model.model.ort", read_file(bundle_dir(kChineseBundle) / "model.model.ort"));
    write_file(dir / "model.weights.ort", read_file(bundle_dir(kChineseBundle) / "model.weights.ort"));
    EXPECT_EQ(error_of([&] { JapaneseTokPosOnnx(dir.path(), false); }),
              "JapaneseTokPosOnnx: missing " + (dir / "model.ort").string());

    BufferedOptions buffers;
    buffers.add(kJapaneseBundle, "meta.json", meta_with(kJapaneseBundle, {{"onnx_model_file", "model.onnx"}}));
    buffers.add_file(kJapaneseBundle, bundle_dir(kJapaneseBundle), "vocab.txt");
    buffers.add_file(kJapaneseBundle, bundle_dir(kJapaneseBundle), "tokenizer_config.json");
    buffers.add(kJapaneseBundle, "model.onnx", read_file(bundle_dir(kJapaneseBundle) / "model.ort"));
    const JapaneseTokPosOnnx from_memory(&buffers.options, kJapaneseBundle, dir.path(), false);
    EXPECT_EQ(from_memory.tag("日"), (TaggedWords{{"日", "NOUN"}}));
}

TEST(Taggers, ConstructionAndRunMessages) {
    TempDir dir;
    EXPECT_EQ(error_of([&] { ChineseTokPosOnnx(dir.path(), false); }),
              "ChineseTokPosOnnx: missing meta.json (memory or disk under " + dir.path().string() + ")");
    EXPECT_EQ(error_of([&] { JapaneseTokPosOnnx(dir.path(), false); }),
              "JapaneseTokPosOnnx: missing meta.json (memory or disk under " + dir.path().string() + ")");
    write_file(dir / "meta.json", meta_with(kChineseBundle, {{"max_sequence_length", 2}}));
    EXPECT_EQ(error_of([&] { ChineseTokPosOnnx(dir.path(), false); }),
              "ChineseTokPosOnnx: max_sequence_length must be at least 3");
    write_file(dir / "meta.json", read_file(bundle_dir(kChineseBundle) / "meta.json"));
    EXPECT_EQ(error_of([&] { ChineseTokPosOnnx(dir.path(), false); }), "ChineseTokPosOnnx: missing vocab.txt");
    write_file(dir / "vocab.txt", "");
    EXPECT_EQ(error_of([&] { JapaneseTokPosOnnx(dir.path(), false); }),
              "JapaneseTokPosOnnx: missing tokenizer_config.json");
    write_file(dir / "tokenizer_config.json", read_file(bundle_dir(kChineseBundle) / "tokenizer_config.json"));
    EXPECT_EQ(error_of([&] { ChineseTokPosOnnx(dir.path(), false); }),
              "ChineseTokPosOnnx: missing " + (dir / "model.ort").string() + " (no split ORT pair and no .ort found)");
    write_file(dir / "model.ort", read_file(bundle_dir(kChineseBundle) / "model.ort"));
    const ChineseTokPosOnnx empty_vocab(dir.path(), false);
    EXPECT_EQ(error_of([&] { empty_vocab.tag("你"); }), "ChineseTokPosOnnx: tokenizer assets not loaded");
    EXPECT_TRUE(empty_vocab.tag(" \n").empty());

    const std::pair<const char*, const char*> broken[] = {
        {"bad_shape", "ChineseTokPosOnnx: unexpected logits shape"},
        {"bad_classes", "ChineseTokPosOnnx: logits last dim != id2label size"},
        {"bad_type", "ChineseTokPosOnnx: unexpected logits type"},
    };
    for (const auto& [bundle, message] : broken)
        EXPECT_EQ(error_of([&] { ChineseTokPosOnnx(test_bundle_dir(bundle), false).tag("a"); }), message);
    EXPECT_EQ(error_of([&] { JapaneseTokPosOnnx(test_bundle_dir("bad_type"), false).tag("a"); }),
              "JapaneseTokPosOnnx: unexpected logits type");
}

TEST(UposLabels, Normalized) {
    const std::pair<const char*, const char*> cases[] = {
        {"B-NOUN", "NOUN"}, {"I-B-VERB", "VERB"}, {"ADP+VERB", "ADP"}, {"FOO+NOUN", "NOUN"}, {"+NOUN", "NOUN"},
        {"NOUN+", "NOUN"},  {"FOO+", "X"},        {"O", "X"},          {"noun", "X"},       {"", "X"},
        {"FOO+B-VERB", "X"}, {"I-", "X"},         {"PUNCT", "PUNCT"},
    };
    for (const auto& [label, tag] : cases) EXPECT_EQ(normalize_upos_label(label), tag) << label;
    EXPECT_EQ(upos_tag_set().size(), 17u);
    EXPECT_EQ(format_tagged_words({{"你", "PRON"}, {"好", "ADJ"}}), "你/PRON 好/ADJ ");
    EXPECT_EQ(format_tagged_words({}), "");
}

}  // namespace
}  // namespace ostrevane_tts
