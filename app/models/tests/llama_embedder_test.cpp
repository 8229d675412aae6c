/*
 * Checks the embedder against small fixture models, and the two free functions beside it without
 * loading one. fit_embedding_tokens is tested on plain number lists, find_embedding_model on a
 * temporary folder tree. Constructor failures are compared by their full message, so a change of
 * wording there breaks these tests.
 */
#include "app/models/llama_embedder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <string>

#include "tests/support/in_folder.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;

fs::path tiny_embed() { return fs::path(OSTREVANE_FIXTURE_DIR) / "tiny-embed.gguf"; }

double length_of(const std::vector<float>& v) {
    double sum = 0.0;
    for (float x : v) sum += static_cast<double>(x) * x;
    return std::sqrt(sum);
}

TEST(LlamaEmbedderTest, GivesUnitVectorsThatDifferForQueriesAndDocuments) {
    LlamaEmbedder embedder(tiny_embed());
    EXPECT_EQ(embedder.dimensions(), 32);
    EXPECT_EQ(embedder.describe(), "tiny-embed.gguf, 32 dimensions");

    const auto query = embedder.embed("Where is the miller?", true);
    const auto document = embedder.embed("Where is the miller?", false);
    ASSERT_EQ(query.size(), 32u);
    ASSERT_EQ(document.size(), 32u);
    EXPECT_NEAR(length_of(query), 1.0, 1e-5);
    EXPECT_NEAR(length_of(document), 1.0, 1e-5);
    // The text is the same, so only is_query can make the difference.
    EXPECT_NE(query, document);

    // Each call starts from an empty context.
    embedder.embed("Something else entirely, said at length.", false);
    // Exact equality, not nearness: anything left over from the longer text in between could show
    // up here.
    EXPECT_EQ(embedder.embed("Where is the miller?", true), query);
}

TEST(LlamaEmbedderTest, EmbedsATextLongerThanTheContext) {
    LlamaEmbedder embedder(tiny_embed());
    std::string text;
    // Makes 3090 characters of text; embedding it must still give one vector of full size and unit
    // length.
    for (int i = 0; i < 400; ++i) text += "word" + std::to_string(i) + " ";
    const auto vector = embedder.embed(text, false);
    ASSERT_EQ(vector.size(), 32u);
    EXPECT_NEAR(length_of(vector), 1.0, 1e-5);
}

TEST(LlamaEmbedderTest, LongTokenListsKeepTheirBeginningAndTheirLastToken) {
    std::vector<int32_t> tokens(700);
    // Each token equals its index, so a value in the result tells where it came from.
    std::iota(tokens.begin(), tokens.end(), 0);
    const auto fitted = fit_embedding_tokens(tokens, 512);
    ASSERT_EQ(fitted.size(), 512u);
    EXPECT_EQ(fitted[510], 510);
    // Tokens 0 to 510 keep their places and the last one, 699, takes the final place; the 188
    // between them are dropped.
    EXPECT_EQ(fitted[511], 699);

    const std::vector<int32_t> exact(512, 7);
    // A list exactly at the limit, like a shorter one, must come back unchanged.
    EXPECT_EQ(fit_embedding_tokens(exact, 512), exact);
    EXPECT_EQ(fit_embedding_tokens({1, 2, 3}, 512), (std::vector<int32_t>{1, 2, 3}));
}

TEST(LlamaEmbedderTest, MissingWeightsAreNamed) {
    testing::TempDir dir;
    try {
        LlamaEmbedder embedder(dir / "none.gguf");
        // Without this line a constructor that throws nothing would let the test pass.
        FAIL() << "made an embedder without weights";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "no embedding model at " + (dir / "none.gguf").string());
    }
}

TEST(LlamaEmbedderTest, AChatModelIsRefused) {
    // This file is a real model, so the refusal comes from its kind and not from missing weights.
    const fs::path chat = fs::path(OSTREVANE_FIXTURE_DIR) / "tiny-chat.gguf";
    try {
        LlamaEmbedder embedder(chat);
        FAIL() << "made an embedder of a chat model";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), chat.string() + " is a chat model, not an embedding model");
    }
}

using testing::InFolder;

TEST(FindEmbeddingModel, TriesEveryFolderForOneNameBeforeTheNext) {
    testing::TempDir dir;
    fs::create_directories(dir / "work" / "models");
    // The expected paths below are relative to this folder, which is why the sibling "models"
    // appears as "../models".
    InFolder in(dir / "work");
    EXPECT_EQ(find_embedding_model(), fs::path());

    // Four bytes are enough for a find, so the search goes by file name and does not load the
    // weights.
    testing::write_file(dir / "models" / "embeddinggemma-300m-q4_k_s.gguf", "GGUF");
    EXPECT_EQ(find_embedding_model(), fs::path("../models/embeddinggemma-300m-q4_k_s.gguf"));

    testing::write_file(dir / "work" / "models" / "embeddinggemma-300m-f16.gguf", "GGUF");
    testing::write_file(dir / "work" / "embeddinggemma-300m-q8_0.gguf", "GGUF");
    // The q8_0 file wins although f16 lies in "models", a folder that is tried before ".": the
    // name counts before the folder.
    EXPECT_EQ(find_embedding_model(), fs::path("./embeddinggemma-300m-q8_0.gguf"));

    testing::write_file(dir / "work" / "models" / "embeddinggemma-300m-q8_0.gguf", "GGUF");
    // With the same name in both folders, "models" comes before the current folder.
    EXPECT_EQ(find_embedding_model(), fs::path("models/embeddinggemma-300m-q8_0.gguf"));
}

}  // namespace
}  // namespace ostrevane
