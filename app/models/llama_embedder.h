#pragma once

// Sentence vectors from an embedding model in GGUF form, run through llama.cpp.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/llm.h"

namespace ostrevane {

// Always on the CPU. Every embed starts from an empty context.
class LlamaEmbedder : public Embedder {
public:
    // Throws std::runtime_error with a sentence for the user.
    explicit LlamaEmbedder(const std::filesystem::path& weights);
    ~LlamaEmbedder() override;
    LlamaEmbedder(const LlamaEmbedder&) = delete;
    LlamaEmbedder& operator=(const LlamaEmbedder&) = delete;

    // A vector of dimensions() values of length 1 (or all zero). Queries and
    // documents get different task prefixes.
    std::vector<float> embed(std::string_view text, bool is_query) override;
    int32_t dimensions() const override;
    // "<file name>, <dimensions> dimensions"
    std::string describe() const override;
    int32_t context_size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Cuts a token list longer than n_ctx to its first n_ctx - 1 tokens and its last.
std::vector<int32_t> fit_embedding_tokens(std::vector<int32_t> tokens, int32_t n_ctx);

// The first EmbeddingGemma weights file found under "models", ".", "../models"
// or "../../models" of the working folder; an empty path when there is none.
std::filesystem::path find_embedding_model();

// The embedder's own process-wide llama.cpp set-up.
void init_embedder_llama_once();

}  // namespace ostrevane
