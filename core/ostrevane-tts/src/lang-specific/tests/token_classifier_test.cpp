#include "core/ostrevane-tts/src/lang-specific/token-classifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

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
using testing::kArabicBundle;
using testing::test_bundle_dir;

constexpr TokenClassifierTraits kTraits{"TestOnnx", "ostrevane_test", 0, false, "Test WordPiece: ", false, false};
constexpr TokenClassifierTraits kSingleFileTraits{"TestOnnx", "ostrevane_test", 0, false, "Test WordPiece: ",
                                                  false, true};
constexpr int64_t kX = 0;       // class of "X" in the Arabic bundle
constexpr int64_t kFatha = 12;  // class of "فتحة"
// The Arabic vocabulary: [PAD] [UNK] [CLS] [SEP], then ء ##ء آ ##آ ...
constexpr int64_t kHamza = 4;
constexpr int64_t kMaddaAlef = 6;  // labelled "X"

const fs::path& arabic_dir() {
    static const fs::path dir = bundle_dir(kArabicBundle);
    return dir;
}

TokenClassifierModel from_folder(const fs::path& dir, const TokenClassifierTraits& traits = kTraits) {
    return TokenClassifierModel(traits, nullptr, "", dir);
}

// The Arabic bundle's meta.json with the given keys replaced.
std::string arabic_meta_with(const nlohmann::json& changes) {
    nlohmann::json meta = nlohmann::json::parse(read_file(arabic_dir() / "meta.json"));
    meta.merge_patch(changes);
    return meta.dump();
}

void copy_bundle_files(const fs::path& to, std::initializer_list<const char*> files) {
    for (const char* file : files) write_file(to / file, read_file(arabic_dir() / file));
}

// Options holding the Arabic bundle's text files under "b/", with meta.json
// as given.
void add_arabic_texts(BufferedOptions& buffers, std::string meta) {
    buffers.add("b", "meta.json", std::move(meta));
    for (const char* file : {"vocab.txt", "tokenizer_config.json"}) buffers.add_file("b", arabic_dir(), file);
}

TEST(TokenClassifier, SplitModelPadsTo32AndSingleFileDoesNot) {
    const std::vector<int64_t> ids{2, kHamza, kHamza, kHamza, kHamza, kHamza, 3};
    const TokenClassifierModel split = from_folder(arabic_dir());
    EXPECT_TRUE(split.is_split());
    EXPECT_EQ(split.labels().size(), 16u);
    EXPECT_EQ(split.labels()[kFatha], "فتحة");
    ClassifierLogits logits = split.run(ids);
    EXPECT_EQ(logits.positions, 32);
    EXPECT_EQ(logits.classes, 16);
    EXPECT_EQ(arg_max_class(logits.row(1), logits.classes), kFatha);
    for (int64_t k = 0; k < 16; ++k) EXPECT_EQ(logits.row(20)[k], 0.0f);  // masked padding

    // The same bundle from memory without its split pair: one file, P = L.
    BufferedOptions buffers;
    for (const char* file : {"meta.json", "vocab.txt", "tokenizer_config.json", "model.ort"})
        buffers.add_file("bundle", arabic_dir(), file);
    const TokenClassifierModel single(kTraits, &buffers.options, "bundle", "/nonexistent/folder");
    EXPECT_FALSE(single.is_split());
    logits = single.run(ids);
    EXPECT_EQ(logits.positions, 7);
    EXPECT_EQ(arg_max_class(logits.row(5), logits.classes), kFatha);
}

TEST(TokenClassifier, PadIdIsMaskedInsideTheText) {
    BufferedOptions buffers;
    add_arabic_texts(buffers, arabic_meta_with({{"pad_token_id", kHamza}}));
    const TokenClassifierModel model(kTraits, &buffers.options, "b", arabic_dir());
    EXPECT_EQ(model.pad_token_id(), kHamza);
    const ClassifierLogits logits = model.run({2, kHamza, kMaddaAlef, 3});
    EXPECT_EQ(logits.row(1)[kFatha], 0.0f);
    EXPECT_EQ(logits.row(2)[kX], 1.0f);
}

// Runs of one shape, one after another on one thread or at once on several,
// and on two models in turn: each reads its own ids, and a result kept from
// an earlier run stays as it was.
TEST(TokenClassifier, RunsOfOneShapeEachReadTheirOwnIds) {
    const TokenClassifierModel split = from_folder(arabic_dir());
    BufferedOptions buffers;
    for (const char* file : {"meta.json", "vocab.txt", "tokenizer_config.json", "model.ort"})
        buffers.add_file("bundle", arabic_dir(), file);
    const TokenClassifierModel single(kTraits, &buffers.options, "bundle", "/nonexistent/folder");
    const auto best = [](const ClassifierLogits& logits, int64_t row) {
        return arg_max_class(logits.row(row), logits.classes);
    };
    const std::vector<int64_t> x_ids{2, kMaddaAlef, 3};
    for (const TokenClassifierModel* model : {&split, &single}) {
        const ClassifierLogits fatha = model->run({2, kHamza, 3});
        const ClassifierLogits x = model->run({2, kMaddaAlef, 3});
        const ClassifierLogits other = (model == &split ? single : split).run({2, kHamza, 3});
        EXPECT_EQ(best(fatha, 1), kFatha);
        EXPECT_EQ(best(x, 1), kX);
        EXPECT_EQ(best(other, 1), kFatha);
        EXPECT_EQ(best(model->run({2, kMaddaAlef, 3}), 1), kX);
        // Ids too few for the shape are the runtime's error, as they stand.
        ClassifierInputs short_ids = model->inputs_for({&x_ids});
        short_ids.ids.pop_back();
        EXPECT_ANY_THROW(model->run(short_ids));
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::vector<int64_t> ids{2, t % 2 == 0 ? kHamza : kMaddaAlef, 3};
            for (int i = 0; i < 200; ++i)
                if (best(split.run(ids), 1) != (t % 2 == 0 ? kFatha : kX)) ++wrong;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Runs of many lengths, in one order and then in the reverse, each twice,
// past what the thread keeps tensors for: each reads its own ids whether its
// shape was kept, made again or made room for.
TEST(TokenClassifier, RunsOfManyShapesEachReadTheirOwnIds) {
    BufferedOptions buffers;
    for (const char* file : {"meta.json", "vocab.txt", "tokenizer_config.json", "model.ort"})
        buffers.add_file("bundle", arabic_dir(), file);
    const TokenClassifierModel single(kTraits, &buffers.options, "bundle", "/nonexistent/folder");
    std::vector<size_t> lengths;
    for (size_t length = 3; length < 400; length += 3) lengths.push_back(length);
    for (size_t k = lengths.size(); k-- > 0;) lengths.push_back(lengths[k]);
    for (const size_t length : lengths) {
        std::vector<int64_t> ids(length, kHamza);
        ids.front() = 2;
        ids.back() = 3;
        for (size_t i = 1; i + 1 < length; i += 2) ids[i] = kMaddaAlef;
        for (int pass = 0; pass < 2; ++pass) {
            const ClassifierLogits logits = single.run(ids);
            ASSERT_EQ(logits.positions, static_cast<int64_t>(length));
            for (size_t i = 1; i + 1 < length; ++i)
                ASSERT_EQ(arg_max_class(logits.row(static_cast<int64_t>(i)), logits.classes),
                          ids[i] == kHamza ? kFatha : kX)
                    << length << " ids, position " << i;
        }
    }
}

// Sequences run as they stand give the scores of their padded and masked
// inputs, whether their shape fits the thread's kept tensors or not (and
// whatever an earlier run of the shape left there), with the pad id inside a
// text and on a split model that pads to 32.
TEST(TokenClassifier, SequencesRunAsTheirInputs) {
    BufferedOptions buffers;
    add_arabic_texts(buffers, arabic_meta_with({{"pad_token_id", kHamza}}));
    const TokenClassifierModel padded(kTraits, &buffers.options, "b", arabic_dir());
    const TokenClassifierModel split = from_folder(arabic_dir());
    std::mt19937 rng(11);
    for (const TokenClassifierModel* model : {&padded, &split}) {
        ASSERT_TRUE(model->takes_several_rows());
        // Lengths past the kept tensors' 2,048 positions and rows of them.
        for (const size_t rows : {1u, 2u, 5u, 40u}) {
            for (const size_t longest : {3u, 9u, 40u, 300u, 2100u}) {
                std::vector<std::vector<int64_t>> sequences(rows);
                std::vector<const std::vector<int64_t>*> pointers;
                for (std::vector<int64_t>& ids : sequences) {
                    ids.resize(1 + rng() % longest);
                    for (int64_t& id : ids) id = static_cast<int64_t>(rng() % 8);
                    pointers.push_back(&ids);
                }
                // A run of the same shape first leaves ids and mask that are
                // not pads everywhere.
                size_t most = 0;
                for (const std::vector<int64_t>& ids : sequences) most = std::max(most, ids.size());
                const std::vector<int64_t> full(most, kMaddaAlef);
                model->run(std::vector<const std::vector<int64_t>*>(rows, &full));
                const ClassifierLogits logits = model->run(pointers);
                const ClassifierLogits expected = model->run(model->inputs_for(pointers));
                ASSERT_EQ(logits.rows, expected.rows);
                ASSERT_EQ(logits.positions, expected.positions);
                ASSERT_EQ(logits.classes, expected.classes);
                const auto count = static_cast<size_t>(logits.rows * logits.positions * logits.classes);
                ASSERT_TRUE(std::equal(logits.values, logits.values + count, expected.values))
                    << rows << " rows, up to " << longest << " ids";
            }
        }
    }
}

TEST(TokenClassifier, TiesGoToTheLowestClass) {
    const float tie[] = {0.0f, 2.0f, 1.0f, 2.0f};
    EXPECT_EQ(arg_max_class(tie, 4), 1);
    const float zeros[] = {0.0f, 0.0f};
    EXPECT_EQ(arg_max_class(zeros, 2), 0);
}

// Rows of every length up to past a few vector widths, of few distinct
// values (so ties are common, also across the vector lanes and the tail),
// with signed zeros, infinities and NaNs: the largest is found as a plain
// scan that moves only on a strictly greater value finds it.
TEST(TokenClassifier, ArgMaxIsThePlainScanOnRandomRows) {
    const auto plain = [](const float* row, int64_t classes) {
        int64_t best = 0;
        for (int64_t k = 1; k < classes; ++k)
            if (row[k] > row[best]) best = k;
        return best;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {-1.5f, 0.25f, 3.0f, 3.0f, -0.0f, 0.0f, inf, -inf, nan, 7.0f, -7.0f};
    std::mt19937 rng(7);
    std::vector<float> row;
    for (int64_t classes = 1; classes <= 72; ++classes) {
        row.resize(static_cast<size_t>(classes));
        for (int trial = 0; trial < 400; ++trial) {
            // Some rows of finite values only, as models give them.
            const size_t kinds = trial % 2 == 0 ? std::size(values) : 6;
            for (float& v : row) v = values[rng() % kinds];
            ASSERT_EQ(arg_max_class(row.data(), classes), plain(row.data(), classes))
                << classes << " classes, trial " << trial;
        }
    }
}

TEST(TokenClassifier, MissingFilesInOrder) {
    TempDir dir;
    const std::string folder = dir.path().string();
    EXPECT_EQ(error_of([&] { from_folder(dir.path()); }),
              "TestOnnx: missing meta.json (memory or disk under " + folder + ")");
    copy_bundle_files(dir.path(), {"meta.json"});
    EXPECT_EQ(error_of([&] { from_folder(dir.path()); }), "TestOnnx: missing vocab.txt");
    copy_bundle_files(dir.path(), {"vocab.txt"});
    EXPECT_EQ(error_of([&] { from_folder(dir.path()); }), "TestOnnx: missing tokenizer_config.json");
    copy_bundle_files(dir.path(), {"tokenizer_config.json"});
    EXPECT_EQ(error_of([&] { from_folder(dir.path()); }),
              "TestOnnx: missing " + (dir.path() / "model.ort").string() + " (no split ORT pair and no .ort found)");

    // A weights file that is empty, or a graph file of zero bytes, leaves the
    // pair aside for the single file.
    copy_bundle_files(dir.path(), {"model.model.ort", "model.ort"});
    write_file(dir / "model.weights.ort", "");
    EXPECT_FALSE(from_folder(dir.path()).is_split());
    copy_bundle_files(dir.path(), {"model.weights.ort"});
    EXPECT_TRUE(from_folder(dir.path()).is_split());
    write_file(dir / "model.model.ort", "");
    EXPECT_FALSE(from_folder(dir.path()).is_split());

    // The one-file member looks for model.ort only.
    fs::remove(dir / "model.ort");
    copy_bundle_files(dir.path(), {"model.model.ort"});
    EXPECT_EQ(error_of([&] { from_folder(dir.path(), kSingleFileTraits); }),
              "TestOnnx: missing " + (dir.path() / "model.ort").string());
}

TEST(TokenClassifier, ModelFileNames) {
    // "model.onnx": the split names of its stem; in memory the key as written,
    // on disk model.ort.
    TempDir dir;
    copy_bundle_files(dir.path(), {"vocab.txt", "tokenizer_config.json", "model.ort"});
    write_file(dir / "meta.json", arabic_meta_with({{"onnx_model_file", "model.onnx"}}));
    EXPECT_FALSE(from_folder(dir.path()).is_split());
    EXPECT_FALSE(from_folder(dir.path(), kSingleFileTraits).is_split());
    copy_bundle_files(dir.path(), {"model.model.ort", "model.weights.ort"});
    EXPECT_TRUE(from_folder(dir.path()).is_split());

    BufferedOptions buffers;
    add_arabic_texts(buffers, arabic_meta_with({{"onnx_model_file", "model.onnx"}}));
    buffers.add("b", "model.onnx", read_file(arabic_dir() / "model.ort"));
    EXPECT_FALSE(TokenClassifierModel(kTraits, &buffers.options, "b", "/nonexistent").is_split());
    EXPECT_FALSE(TokenClassifierModel(kSingleFileTraits, &buffers.options, "b", "/nonexistent").is_split());

    // A name without a dot: the suffixes go after the whole name.
    TempDir plain;
    copy_bundle_files(plain.path(), {"vocab.txt", "tokenizer_config.json"});
    write_file(plain / "meta.json", arabic_meta_with({{"onnx_model_file", "net"}}));
    write_file(plain / "net", read_file(arabic_dir() / "model.ort"));
    EXPECT_FALSE(from_folder(plain.path()).is_split());
    write_file(plain / "net.model.ort", read_file(arabic_dir() / "model.model.ort"));
    write_file(plain / "net.weights.ort", read_file(arabic_dir() / "model.weights.ort"));
    EXPECT_TRUE(from_folder(plain.path()).is_split());
}

TEST(TokenClassifier, OptionsHideFolderFilesOneByOne) {
    BufferedOptions buffers;
    buffers.add("b", "meta.json", arabic_meta_with({{"max_sequence_length", 77}}));
    // The rest comes from the folder, the split pair included.
    const TokenClassifierModel model(kTraits, &buffers.options, "b", arabic_dir());
    EXPECT_EQ(model.max_sequence_length(), 77);
    EXPECT_TRUE(model.is_split());
    // With an empty prefix only the folder counts.
    EXPECT_EQ(TokenClassifierModel(kTraits, &buffers.options, "", arabic_dir()).max_sequence_length(), 512);
}

TEST(TokenClassifier, OutputChecks) {
    const std::pair<const char*, const char*> cases[] = {
        {"bad_shape", "TestOnnx: unexpected logits shape"},
        {"bad_classes", "TestOnnx: logits last dim != id2label size"},
        {"bad_type", "TestOnnx: unexpected logits type"},
    };
    for (const auto& [bundle, message] : cases) {
        const TokenClassifierModel model = from_folder(test_bundle_dir(bundle));
        EXPECT_EQ(error_of([&] { model.run({2, 4, 3}); }), message) << bundle;
    }
}

TEST(TokenClassifier, MetaChecks) {
    const std::pair<nlohmann::json, const char*> refused[] = {
        {{{"max_sequence_length", 2}}, "TestOnnx: max_sequence_length must be at least 3"},
        {{{"max_sequence_length", -5}}, "TestOnnx: max_sequence_length must be at least 3"},
        // Out of 32 bits: refused, not wrapped or cast past the type's range.
        {{{"max_sequence_length", 4294967299ull}}, "TestOnnx: max_sequence_length does not fit 32 bits"},
        {{{"max_sequence_length", 3e10}}, "TestOnnx: max_sequence_length does not fit 32 bits"},
        {{{"pad_token_id", -3e10}}, "TestOnnx: pad_token_id does not fit 32 bits"},
        {{{"id2label", nlohmann::json::array()}}, "TestOnnx: id2label is empty"},
        {{{"id2label", {{"0", "X"}, {"2", "Y"}}}}, "TestOnnx: id2label key \"2\" is not a class id from 0 to 1"},
        {{{"id2label", {{"0", "X"}, {"01", "Y"}}}}, "TestOnnx: id2label key \"01\" is not a class id from 0 to 1"},
        {{{"id2label", {{"0", "X"}, {"a", "Y"}}}}, "TestOnnx: id2label key \"a\" is not a class id from 0 to 1"},
    };
    for (const auto& [changes, message] : refused) {
        BufferedOptions buffers;
        add_arabic_texts(buffers, arabic_meta_with(changes));
        EXPECT_EQ(error_of([&] { TokenClassifierModel(kTraits, &buffers.options, "b", arabic_dir()); }), message)
            << changes.dump();
    }
    const std::pair<std::string, const char*> json_errors[] = {
        {"{", "parse_error"},
        {"[1]", "type_error.304"},
        {"{}", "out_of_range.403"},
        {R"({"id2label": ["X", 3]})", "type_error.302"},
        {R"({"id2label": ["X"], "pad_token_id": "0"})", "type_error.302"},
    };
    for (const auto& [meta, kind] : json_errors) {
        BufferedOptions buffers;
        add_arabic_texts(buffers, meta);
        EXPECT_NE(error_of([&] { TokenClassifierModel(kTraits, &buffers.options, "b", arabic_dir()); }).find(kind),
                  std::string::npos)
            << meta;
    }

    BufferedOptions three;
    add_arabic_texts(three, arabic_meta_with({{"max_sequence_length", 3}}));
    EXPECT_EQ(TokenClassifierModel(kTraits, &three.options, "b", arabic_dir()).max_sequence_length(), 3);
}

TEST(TokenClassifier, Id2LabelObjectIsReadByClassId) {
    // Keys "0" to "11" iterate as "0", "1", "10", "11", "2", ...
    const TokenClassifierModel model = from_folder(test_bundle_dir("object_labels"));
    ASSERT_EQ(model.labels().size(), 12u);
    for (size_t k = 0; k < 12; ++k) EXPECT_EQ(model.labels()[k], "L" + std::to_string(k));
    // Token "c" (id 6) scores class 2.
    const ClassifierLogits logits = model.run({2, 6, 3});
    EXPECT_EQ(model.labels()[static_cast<size_t>(arg_max_class(logits.row(1), logits.classes))], "L2");
}

TEST(TokenClassifier, TokenizerAssets) {
    const TokenClassifierModel model = from_folder(arabic_dir());
    EXPECT_EQ(model.tokenizer().vocab.at("[SEP]"), 3);
    EXPECT_EQ(model.tokenizer().message_prefix, "Test WordPiece: ");

    // An empty vocabulary builds, and every use of the tokenizer fails.
    BufferedOptions buffers;
    buffers.add_file("b", arabic_dir(), "meta.json");
    buffers.add_file("b", arabic_dir(), "tokenizer_config.json");
    TempDir dir;
    write_file(dir / "vocab.txt", "");
    copy_bundle_files(dir.path(), {"model.ort"});
    const TokenClassifierModel empty(kTraits, &buffers.options, "b", dir.path());
    EXPECT_EQ(error_of([&] { empty.tokenizer(); }), "TestOnnx: tokenizer assets not loaded");

    // A malformed config fails each use with the JSON error.
    BufferedOptions bad;
    add_arabic_texts(bad, read_file(arabic_dir() / "meta.json"));
    bad.options.files.entries.erase("b/tokenizer_config.json");
    bad.add("b", "tokenizer_config.json", R"({"unk_token": "[UNK]"})");
    const TokenClassifierModel broken(kTraits, &bad.options, "b", arabic_dir());
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(error_of([&] { broken.tokenizer(); }).find("out_of_range.403"), std::string::npos);
}

}  // namespace
}  // namespace ostrevane_tts
