/*
 * Exercises the sentence-vector model through its public calls, running real loads and inference
 * on fixture folders. Expected vectors are stated as counts of token ids, so a wrong token
 * sequence shows up as a wrong column. The fixture class captures standard error around each call,
 * because failures are reported as a code or an empty vector plus a logged line, and tests check
 * both halves. Further groups cover the vector arithmetic, and the factory, where a failed load
 * becomes an exception.
 */
#include "core/gemma-embedding-model/gemma-embedding-model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/embedding_fixtures.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace embedding_fixtures;
using ostrevane::testing::error_of;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;

// Measures the length without calling normalize_embedding, so an error there cannot hide itself.
// The sum is in single precision, hence the tolerance of 1e-5 where it is used.
float norm_of(const std::vector<float>& v) {
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    return std::sqrt(sum);
}

// Every column of the vector: those named hold their value, the rest 0.
void expect_vector(const std::vector<float>& actual, const std::map<int64_t, float>& expected) {
    // A fatal assertion returns from this helper only: a vector of the wrong size skips the loop,
    // while the calling test carries on.
    ASSERT_EQ(actual.size(), static_cast<size_t>(kWidth));
    for (size_t i = 0; i < actual.size(); ++i) {
        // Columns are looked up as token ids. An id missing from the map must be 0, so a stray
        // token fails just as a missing one does.
        const auto it = expected.find(static_cast<int64_t>(i));
        EXPECT_NEAR(actual[i], it == expected.end() ? 0.0f : it->second, 1e-6f) << "column " << i;
    }
}

// Each helper replaces log with the output of its own call, so a test must read log before it
// calls the next helper. GoogleTest makes a new fixture object for each test, so no text carries
// over between tests.
class GemmaEmbeddingModelTest : public ::testing::Test {
protected:
    // Loads the folder, returning the load's code; diagnostics land in log.
    int32_t load(GemmaEmbeddingModel& model, const std::string& dir, const char* variant) {
        ::testing::internal::CaptureStderr();
        // GoogleTest allows one standard error capture at a time, so the call sits tightly between
        // its start and its end. Nesting a helper inside another capture would abort the run.
        const int32_t code = model.load(dir.c_str(), variant);
        log = ::testing::internal::GetCapturedStderr();
        return code;
    }
    int32_t load_from_memory(GemmaEmbeddingModel& model, const std::string& weights, const std::string& tokenizer) {
        ::testing::internal::CaptureStderr();
        // An empty string is passed as a null pointer with size 0, which lets the tests express
        // missing bytes simply as "".
        const int32_t code = model.load_from_memory(weights.empty() ? nullptr : weights.data(), weights.size(),
                                                    tokenizer.empty() ? nullptr : tokenizer.data(),
                                                    tokenizer.size());
        log = ::testing::internal::GetCapturedStderr();
        return code;
    }
    std::vector<float> embed(GemmaEmbeddingModel& model, const std::string& text) {
        ::testing::internal::CaptureStderr();
        std::vector<float> vector = model.get_embeddings(text);
        log = ::testing::internal::GetCapturedStderr();
        return vector;
    }

    std::string log;
};

TEST_F(GemmaEmbeddingModelTest, TokensAreWrappedInBosAndEosAndCutAtTheLimit) {
    GemmaEmbeddingModel model;
    ASSERT_EQ(load(model, folder("gemma"), nullptr), 0) << log;
    // Empty text has no word-start mark either, only the two special ids.
    EXPECT_THAT(model.tokenize(""), ElementsAre(kBos, kEos));
    // A mark goes before the first word as well as in place of the blank, so four characters give
    // five text ids and seven in all.
    EXPECT_THAT(model.tokenize("Hi a"),
                ElementsAre(kBos, kMark, id_of('H'), id_of('i'), kMark, id_of('a'), kEos));

    // 3000 ids of text: the first 2046 of them stay, and the last place is eos.
    const std::vector<int64_t> cut = model.tokenize(std::string(2999, 'a'));
    // The mark and 2999 letters make 3000 text ids. With bos and eos that would be 3002, so 954
    // letters are dropped to reach 2048.
    ASSERT_EQ(cut.size(), 2048u);
    EXPECT_EQ(cut.front(), kBos);
    EXPECT_EQ(cut[1], kMark);
    // Indices 2 to 2046 are the 2045 letters that remain once bos, the mark and eos have taken
    // their places. The fatal assertion stops at the first wrong one instead of printing thousands
    // of lines.
    for (size_t i = 2; i < 2047; ++i) ASSERT_EQ(cut[i], id_of('a')) << i;
    EXPECT_EQ(cut.back(), kEos);
    // 2048 ids exactly are not cut.
    const std::vector<int64_t> full = model.tokenize(std::string(2045, 'b'));
    // The sum is bos, the mark, 2045 letters and eos: 2048. Index 2046 is the last letter, which
    // an off-by-one in the cut would overwrite with eos.
    ASSERT_EQ(full.size(), 2048u);
    EXPECT_EQ(full[2046], id_of('b'));
}

TEST_F(GemmaEmbeddingModelTest, VectorsAreUnitLengthAndHoldWhatTheModelWasGiven) {
    GemmaEmbeddingModel model;
    ASSERT_EQ(load(model, folder("gemma"), "q4"), 0) << log;
    EXPECT_TRUE(model.is_loaded());

    // Empty text is valid input: it still runs the model on bos and eos, and must not be confused
    // with the empty vector that signals a failure.
    const std::vector<float> empty = embed(model, "");
    expect_vector(empty, counted({{kBos, 1}, {kEos, 1}}));
    // The text becomes mark, a, b, mark, a, b, so each of these three ids is counted twice.
    expect_vector(embed(model, "ab ab"), counted({{kBos, 1}, {kMark, 2}, {id_of('a'), 2}, {id_of('b'), 2}, {kEos, 1}}));

    // Past the limit the model sees the same cut sequence.
    const std::vector<float> long_a = embed(model, std::string(2500, 'a') + " zzz");
    // The 2500 letters alone overrun the limit, so the blank and "zzz" fall away completely. The
    // next check can therefore ask for exact equality with a text of 3000 letters.
    expect_vector(long_a, counted({{kBos, 1}, {kMark, 1}, {id_of('a'), 2045}, {kEos, 1}}));
    EXPECT_EQ(long_a, embed(model, std::string(3000, 'a')));

    // The German line holds a letter outside ASCII, so text with multi-byte UTF-8 must give a unit
    // vector too.
    for (const char* text : {"", "The guard sleeps.", "Wer reitet so spät durch Nacht und Wind?"})
        EXPECT_NEAR(norm_of(embed(model, text)), 1.0f, 1e-5f) << text;

    // The task prefixes go in front of the text.
    EXPECT_EQ(model.get_query_embedding("swords"), embed(model, "task: search result | query: swords"));
    // Both prefixes are spelled out here instead of using the header's constants, so a change to a
    // constant, even to its final blank, fails the test.
    EXPECT_EQ(model.get_document_embedding("swords"), embed(model, "title: none | text: swords"));
}

TEST_F(GemmaEmbeddingModelTest, VariantsChooseTheirWeightFile) {
    // Only the quantized weights are there, so q4 finds no file.
    TempDir dir;
    fs::copy_file(file("gemma", "model_quantized.ort"), dir / "model_quantized.ort");
    fs::copy_file(file("gemma", "tokenizer.bin"), dir / "tokenizer.bin");
    const std::string removed_fp16 =
        "The \"fp16\" embedding model variant is no longer supported. Use \"q4\" (the default) or \"q8\".";
    // The code tells two failures apart: 1 means the name itself was refused, -1 that a known name
    // led to a file that could not be opened. Null behaves as "q4", and "Q8" is unknown because
    // names are compared with their case.
    const struct {
        const char* variant;
        int32_t code;
        std::string diagnostic;
    } cases[] = {
        {"q8", 0, ""},
        {"quantized", 0, ""},
        {"q4", -1, "does not exist"},
        {nullptr, -1, "does not exist"},
        {"Q8", 1, "load(): Unknown model variant: Q8\n"},
        {"fp16", 1, "load(): " + removed_fp16 + "\n"},
        {"q4f16", 1, "no longer supported"},
    };
    // A new model for each case, so that the success of "q8" cannot make is_loaded true for a
    // later, refused variant.
    for (const auto& c : cases) {
        GemmaEmbeddingModel model;
        const char* shown = c.variant != nullptr ? c.variant : "(null)";
        // The message after the assertion is built only once the load has returned, so log already
        // holds this case's text.
        EXPECT_EQ(load(model, dir.path().string(), c.variant), c.code) << shown << ": " << log;
        EXPECT_EQ(model.is_loaded(), c.code == 0) << shown;
        if (c.diagnostic.empty()) {
            // A successful load must print nothing at all.
            EXPECT_EQ(log, "") << shown;
        } else {
            EXPECT_THAT(log, HasSubstr(c.diagnostic)) << shown;
        }
    }
}

TEST_F(GemmaEmbeddingModelTest, FoldersThatCannotBeLoadedAreRefused) {
    GemmaEmbeddingModel model;
    // An ONNX file without its ORT counterpart is refused with 1 and advice to download again,
    // whereas the empty folder below gets as far as the runtime and gives -1.
    EXPECT_EQ(load(model, folder("onnx_only"), nullptr), 1);
    EXPECT_THAT(log, HasSubstr(":load(): Found " + folder("onnx_only") +
                               "/model_q4.onnx but Ostrevane loads ORT-format models only. Re-download this model "
                               "directory to get model_q4.ort.\n"));

    TempDir empty;
    EXPECT_EQ(load(model, empty.path().string(), nullptr), -1);
    EXPECT_THAT(log, HasSubstr("does not exist"));
    EXPECT_THAT(log, HasSubstr("load(): Error: -1\n"));

    TempDir weights_only;
    fs::copy_file(file("gemma", "model_q4.ort"), weights_only / "model_q4.ort");
    GemmaEmbeddingModel no_tokenizer;
    // The weights are present, so it is the tokenizer step that fails. The logged "Error: 1" is
    // the code of load_tokenizer, while load itself returns -1.
    EXPECT_EQ(load(no_tokenizer, weights_only.path().string(), nullptr), -1);
    EXPECT_THAT(log, HasSubstr("load_tokenizer(): Failed to load tokenizer: "));
    EXPECT_THAT(log, HasSubstr("load(): Error: 1\n"));

    ::testing::internal::CaptureStderr();
    // Called directly with its own capture, because the helper takes a std::string and could not
    // pass a null folder on.
    EXPECT_EQ(model.load(nullptr, "q4"), 1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("load(): Model directory is null\n"));
    EXPECT_FALSE(model.is_loaded());
}

TEST_F(GemmaEmbeddingModelTest, MemoryFormTakesTheBytesAndRefusesWhatIsMissing) {
    const std::string weights = read_file(file("gemma", "model_q4.ort"));
    const std::string tokenizer = read_file(file("gemma", "tokenizer.bin"));

    GemmaEmbeddingModel model;
    ASSERT_EQ(load_from_memory(model, weights, tokenizer), 0) << log;
    GemmaEmbeddingModel from_folder;
    ASSERT_EQ(load(from_folder, folder("gemma"), nullptr), 0);
    // The same bytes must give exactly the same floats whichever way they were loaded, so no
    // tolerance is used.
    EXPECT_EQ(embed(model, "The smith"), embed(from_folder, "The smith"));

    // Missing model bytes give 1, the later failures -1. The number in the "Error:" line is that
    // of the failing step: 1 from the tokenizer, -1 from the runtime. The bad tokenizer literal is
    // split after \xff because the B that follows is a hex digit and would join the escape.
    const struct {
        std::string weights;
        std::string tokenizer;
        int32_t code;
        std::vector<std::string> diagnostics;
    } cases[] = {
        {"", tokenizer, 1, {"load_from_memory(): Model data is null or empty\n"}},
        {weights, "", -1, {"load_tokenizer_from_memory(): Tokenizer data is null or empty\n", "Error: 1\n"}},
        {weights, "\xff\xff" "BTOK\x01", -1, {"Failed to load tokenizer from memory: ", "Error: 1\n"}},
        {"not a model at all", tokenizer, -1, {"ORT Error: ", "load_from_memory(): Error: -1\n"}},
    };
    for (const auto& c : cases) {
        GemmaEmbeddingModel refused;
        EXPECT_EQ(load_from_memory(refused, c.weights, c.tokenizer), c.code) << log;
        for (const std::string& line : c.diagnostics) EXPECT_THAT(log, HasSubstr(line));
    }
}

TEST_F(GemmaEmbeddingModelTest, FailuresGiveEmptyVectorsAndZerosStayZeros) {
    GemmaEmbeddingModel unloaded;
    EXPECT_TRUE(embed(unloaded, "anything").empty());
    EXPECT_THAT(log, HasSubstr("get_embeddings(): Model not loaded\n"));
    // Without a tokenizer there is no sequence at all, not even the bos and eos that empty text
    // gets.
    EXPECT_TRUE(unloaded.tokenize("anything").empty());

    GemmaEmbeddingModel failing;
    // This fixture loads without error and fails only when it is run, which separates an inference
    // failure from a load failure.
    ASSERT_EQ(load(failing, folder("failing"), nullptr), 0) << log;
    EXPECT_TRUE(embed(failing, "anything").empty());
    EXPECT_THAT(log, HasSubstr("run_inference(): ORT Error: "));
    // The model stays usable for the next call.
    EXPECT_TRUE(embed(failing, "again").empty());

    GemmaEmbeddingModel zeros;
    ASSERT_EQ(load(zeros, folder("zeros"), nullptr), 0) << log;
    // The empty map expects 0 in every column. The vector keeps its full width and nothing is
    // logged, which marks it as a result, not a failure. Dividing by its norm of 0 would have
    // given NaN.
    expect_vector(embed(zeros, "nothing"), {});
    EXPECT_EQ(log, "");
}

TEST_F(GemmaEmbeddingModelTest, OneModelServesSeveralThreads) {
    GemmaEmbeddingModel model;
    ASSERT_EQ(load(model, folder("gemma"), nullptr), 0);
    const std::vector<std::string> texts = {"the guard", "a sword", "Rattay at night", ""};
    std::vector<std::vector<float>> expected;
    // The reference vectors are computed on one thread before any other starts. The embed helper
    // is avoided in this test, since its capture and log would be shared by the threads.
    for (const std::string& text : texts) expected.push_back(model.get_embeddings(text));
    // One counter per thread, sized beforehand, so each thread writes its own element and needs no
    // lock.
    std::vector<int> mismatches(texts.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < texts.size(); ++t) {
        // The index is captured by value because the loop changes it while threads run. The rest
        // is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                if (model.get_embeddings(texts[t]) != expected[t]) ++mismatches[t];
        });
    }
    // Joining must come before the counters are read, and before the vector is destroyed, since
    // destroying a joinable thread ends the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_THAT(mismatches, ElementsAre(0, 0, 0, 0));
}

TEST(EmbeddingMathTest, CosineSimilarityOfVectors) {
    const std::vector<float> v = {0.5f, -1.0f, 2.0f};
    const std::vector<float> minus_v = {-0.5f, 1.0f, -2.0f};
    const std::vector<float> zeros = {0.0f, 0.0f, 0.0f};
    // Zero, empty and unequal vectors give 0 instead of a division by zero or a read past the
    // shorter one. In the last case the dot product is 12 + 12 = 24 and the norms are 5 and 5,
    // hence 24/25.
    const struct {
        std::vector<float> a, b;
        float expected;
    } cases[] = {
        {v, v, 1.0f},
        {v, minus_v, -1.0f},
        {zeros, v, 0.0f},
        {{1.0f, 0.0f}, {0.0f, 3.0f}, 0.0f},
        {{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f, 4.0f}, 0.0f},
        {{}, {}, 0.0f},
        {{3.0f, 4.0f}, {4.0f, 3.0f}, 24.0f / 25.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(cosine_similarity(c.a, c.b), c.expected, 1e-6f);
}

TEST(EmbeddingMathTest, NormalizeAndTruncate) {
    std::vector<float> v = {3.0f, 4.0f};
    normalize_embedding(v);
    // Exact comparison works here: 9 + 16 = 25 and its root 5 are exact in a float, so 3/5 and 4/5
    // are rounded once, just as the literals are.
    EXPECT_THAT(v, ElementsAre(0.6f, 0.8f));
    std::vector<float> zeros = {0.0f, 0.0f};
    normalize_embedding(zeros);
    EXPECT_THAT(zeros, ElementsAre(0.0f, 0.0f));

    std::vector<float> wide(768);
    // The values cycle through -3 to 3, so the vector is far from unit length and any
    // normalisation would be visible.
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<float>(i % 7) - 3.0f;
    const std::vector<float> shorter = truncate_embedding(wide, 256);
    ASSERT_EQ(shorter.size(), 256u);
    EXPECT_NEAR(norm_of(shorter), 1.0f, 1e-5f);
    // Truncation scales the kept elements by one common factor, so their ratios survive: here 2 /
    // -3 before and after.
    EXPECT_NEAR(shorter[5] / shorter[0], wide[5] / wide[0], 1e-6f);
    // Zero, negative, full and excessive lengths return the input as it is, without even
    // normalising it.
    for (int32_t dimensions : {0, -5, 768, 1000}) EXPECT_EQ(truncate_embedding(wide, dimensions), wide) << dimensions;
}

TEST(EmbeddingFactoryTest, CreatesOrThrowsTheReason) {
    EmbeddingModelOptions folder_options;
    folder_options.model_path = folder("gemma");
    std::unique_ptr<EmbeddingModel> model = create_embedding_model(folder_options);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->get_embeddings("").size(), static_cast<size_t>(kWidth));

    const std::string weights = read_file(file("gemma", "model_quantized.ort"));
    const std::string tokenizer = read_file(file("gemma", "tokenizer.bin"));
    EmbeddingModelOptions memory_options;
    memory_options.model_variant = "Q4";  // the variant plays no part in the memory form
    // The options hold bare pointers into the two local strings, which must therefore outlive each
    // creation that uses these options or a copy of them.
    memory_options.model_data = reinterpret_cast<const uint8_t*>(weights.data());
    memory_options.model_data_size = weights.size();
    memory_options.tokenizer_data = reinterpret_cast<const uint8_t*>(tokenizer.data());
    memory_options.tokenizer_data_size = tokenizer.size();
    // The folder model uses the q4 weights and this one the quantized file, so the check relies on
    // both fixture files giving identical vectors.
    EXPECT_EQ(create_embedding_model(memory_options)->get_embeddings("x"), model->get_embeddings("x"));

    const std::string removed =
        "The \"fp32\" embedding model variant is no longer supported. Use \"q4\" (the default) or \"q8\".";
    EmbeddingModelOptions fp32 = folder_options;
    fp32.model_variant = "fp32";
    EXPECT_EQ(error_of([&] { create_embedding_model(fp32); }), removed);
    // A removed variant is refused in the memory form too, although that form accepted the unknown
    // "Q4" above.
    fp32 = memory_options;
    fp32.model_variant = "fp32";
    EXPECT_EQ(error_of([&] { create_embedding_model(fp32); }), removed);

    EmbeddingModelOptions arch = folder_options;
    arch.model_arch = 1;
    EXPECT_EQ(error_of([&] { create_embedding_model(arch); }), "Unknown embedding model architecture");

    ::testing::internal::CaptureStderr();
    EmbeddingModelOptions upper = folder_options;
    upper.model_variant = "Q4";
    // The exception names only the folder. The actual reason, the unknown variant, goes to
    // standard error and is checked at the end from the capture.
    EXPECT_EQ(error_of([&] { create_embedding_model(upper); }), "Failed to load embedding model from: " + folder("gemma"));
    EmbeddingModelOptions no_tokenizer = memory_options;
    no_tokenizer.tokenizer_data = nullptr;
    no_tokenizer.tokenizer_data_size = 0;
    EXPECT_EQ(error_of([&] { create_embedding_model(no_tokenizer); }), "Failed to load embedding model from memory");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Unknown model variant: Q4"));
}

TEST(EmbeddingFactoryTest, RemovedVariantsHaveTheirMessage) {
    EXPECT_EQ(removed_embedding_variant_message("q4f16"),
              "The \"q4f16\" embedding model variant is no longer supported. Use \"q4\" (the default) or \"q8\".");
    // The whole string must match: other case, a trailing blank or a similar name is not a removed
    // variant. An empty result does not mean that the variant exists, as "q4f32" shows.
    for (const char* kept : {"q4", "q8", "q4f32", "FP32", "", "fp16 "})
        EXPECT_EQ(removed_embedding_variant_message(kept), "") << kept;
}

}  // namespace
