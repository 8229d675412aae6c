/*
 * Turns a text into a vector of unit length with an embedding model run in process on the CPU. The
 * constructor loads the weights, refuses other kinds of model and makes one context, which every
 * later call to embed reuses. A call puts a prefix before the text, tokenises it, cuts it to the
 * context, decodes it in a single batch and scales the pooled result. Since each call clears and
 * refills the same context, calls on one object must not overlap.
 */
#include "app/models/llama_embedder.h"

#include "app/models/llama_llm.h"
#include "app/models/processor_load.h"

#include <llama.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <iostream>
#include <stdexcept>

namespace ostrevane {

namespace {

constexpr uint32_t kEmbedContext = 512;
// A question and a stored text get different prefixes, so the same words give different input in
// the two roles; the flag passed to embed has to match the role.
constexpr std::string_view kQueryPrefix = "task: search result | query: ";
constexpr std::string_view kDocumentPrefix = "title: none | text: ";

void embedder_log_errors(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
    // Through std::cerr, so that the --log tee keeps a copy.
    std::cerr << "embedder: " << text << std::flush;
}

// Frees the batch on every way out, including the throw after a failed decode.
struct BatchFree {
    llama_batch batch;
    ~BatchFree() { llama_batch_free(batch); }
};

}  // namespace

void init_embedder_llama_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The log callback is set before the backend starts, so that errors during start-up
        // already pass through it. It is global to the process, as is the backend.
        llama_log_set(embedder_log_errors, nullptr);
        llama_backend_init();
    });
}

struct LlamaEmbedder::Impl {
    std::filesystem::path model_path;
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    const llama_vocab* vocab = nullptr;
    int32_t n_embd = 0;
    int32_t n_ctx = 0;
    // Read from the start, so that the first text seldom waits for it.
    ThreadsBesideLoad load{default_thread_count(), LoadProbe{}};
    // Freed after the context, by the members' destruction.
    std::optional<LlamaWorkers> workers;

    ~Impl() {
        // The context refers to the model, so it goes first. Either may still be null when the
        // constructor threw halfway.
        if (ctx != nullptr) llama_free(ctx);
        if (model != nullptr) llama_model_free(model);
    }
};

LlamaEmbedder::LlamaEmbedder(const std::filesystem::path& weights)
    : impl_(std::make_unique<Impl>()) {
    init_embedder_llama_once();
    impl_->model_path = weights;
    const std::string path_text = weights.string();
    std::error_code error;
    if (!std::filesystem::exists(weights, error)) {
        throw std::runtime_error("no embedding model at " + path_text);
    }

    // A list holding only its null end means no devices at all; with no list given, llama.cpp
    // would choose from those it finds.
    static ggml_backend_dev_t no_devices[] = {nullptr};
    llama_model_params model_params = llama_model_default_params();
    model_params.devices = no_devices;
    model_params.n_gpu_layers = 0;
    model_params.use_extra_bufts = false;
    impl_->model = llama_model_load_from_file(path_text.c_str(), model_params);
    if (impl_->model == nullptr) throw std::runtime_error("llama.cpp could not load " + path_text);
    // A throw from here on leaks nothing: impl_ is already built, so its destructor frees the
    // model just loaded.
    switch (weights_kind(impl_->model)) {
        case WeightsKind::chat: throw std::runtime_error(path_text + " is a chat model, not an embedding model");
        case WeightsKind::diffusion: throw std::runtime_error(path_text + " is a diffusion model, not an embedding model");
        case WeightsKind::embedding: break;
    }
    impl_->vocab = llama_model_get_vocab(impl_->model);
    impl_->n_embd = llama_model_n_embd(impl_->model);

    llama_context_params context_params = llama_context_default_params();
    context_params.n_ctx = kEmbedContext;
    context_params.n_batch = kEmbedContext;
    // Logical and physical batch are both as large as the context, so a text that fits the context
    // is evaluated in one piece, and the mean is taken over all its tokens together.
    context_params.n_ubatch = kEmbedContext;
    context_params.embeddings = true;
    context_params.pooling_type = LLAMA_POOLING_TYPE_MEAN;
    context_params.op_offload = false;
    const int32_t threads = default_thread_count();
    context_params.n_threads = threads;
    context_params.n_threads_batch = threads;
    impl_->workers.emplace(threads);
    impl_->ctx = llama_init_from_model(impl_->model, context_params);
    if (impl_->ctx == nullptr) {
        throw std::runtime_error("llama.cpp could not make an embedding context for " + path_text);
    }
    impl_->workers->serve(impl_->ctx);
    // The size is read back because llama.cpp may round what was asked for; texts are cut to this
    // value.
    impl_->n_ctx = static_cast<int32_t>(llama_n_ctx(impl_->ctx));
}

LlamaEmbedder::~LlamaEmbedder() = default;

// Keeps the first n_ctx - 1 tokens and the very last one, so that an end token added by the
// tokeniser survives the cut. With n_ctx 4, the tokens 1 2 3 4 5 6 become 1 2 3 6. A list that
// fits, or a limit below 1, changes nothing.
std::vector<int32_t> fit_embedding_tokens(std::vector<int32_t> tokens, int32_t n_ctx) {
    if (n_ctx < 1 || tokens.size() <= static_cast<std::size_t>(n_ctx)) return tokens;
    const int32_t last = tokens.back();
    tokens.resize(static_cast<std::size_t>(n_ctx));
    tokens.back() = last;
    return tokens;
}

std::vector<float> LlamaEmbedder::embed(std::string_view text, bool is_query) {
    Impl& s = *impl_;
    std::string input(is_query ? kQueryPrefix : kDocumentPrefix);
    input += text;

    const auto length = static_cast<int32_t>(input.size());
    // Given no room, llama_tokenize returns the needed count negated, such as -12 for 12 tokens,
    // so the second call gets a buffer of exactly that size.
    const int32_t needed = llama_tokenize(s.vocab, input.data(), length, nullptr, 0, true, false);
    const int32_t count = needed < 0 ? -needed : needed;
    std::vector<llama_token> tokens(static_cast<std::size_t>(count));
    if (needed == INT32_MIN ||
        (count > 0 && llama_tokenize(s.vocab, input.data(), length, tokens.data(), count, true, false) < 0)) {
        throw std::runtime_error("llama.cpp could not tokenise the text to embed");
    }
    tokens = fit_embedding_tokens(std::move(tokens), s.n_ctx);

    // Positions start at 0 for every text, so the previous one has to leave the memory first.
    llama_memory_clear(llama_get_memory(s.ctx), true);
    // Stays in scope until the function returns, so it covers the decode below.
    const ThreadsBesideLoad::Call call(&s.load, [&](int32_t n) { llama_set_n_threads(s.ctx, n, n); });
    if (!tokens.empty()) {
        BatchFree holder{llama_batch_init(static_cast<int32_t>(tokens.size()), 0, 1)};
        llama_batch& batch = holder.batch;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            batch.token[i] = tokens[i];
            batch.pos[i] = static_cast<llama_pos>(i);
            batch.n_seq_id[i] = 1;
            batch.seq_id[i][0] = 0;
            // Every token is marked as an output, because the mean is pooled over all of them.
            batch.logits[i] = 1;
        }
        // llama_batch_init only reserves room and leaves the count at zero.
        batch.n_tokens = static_cast<int32_t>(tokens.size());
        if (llama_decode(s.ctx, batch) != 0) {
            throw std::runtime_error("llama.cpp could not run the embedding model");
        }
    }
    // The pooled vector belongs to the context and the next decode may overwrite it, hence the
    // copy below.
    const float* pooled = tokens.empty() ? nullptr : llama_get_embeddings_seq(s.ctx, 0);
    if (pooled == nullptr) throw std::runtime_error("the embedding model returned no pooled vector");

    std::vector<float> vector(pooled, pooled + s.n_embd);
    double sum = 0.0;
    for (float v : vector) sum += static_cast<double>(v) * v;
    // Divides by the length, so that a dot product of two results is their cosine: 3 and 4 have
    // length 5 and become 0.6 and 0.8. An all-zero vector stays as it is, which avoids dividing by
    // zero.
    const double norm = std::sqrt(sum);
    if (norm > 0.0) {
        for (float& v : vector) v = static_cast<float>(static_cast<double>(v) / norm);
    }
    return vector;
}

int32_t LlamaEmbedder::dimensions() const { return impl_->n_embd; }

int32_t LlamaEmbedder::context_size() const { return impl_->n_ctx; }

std::string LlamaEmbedder::describe() const {
    return impl_->model_path.filename().string() + ", " + std::to_string(impl_->n_embd) +
           " dimensions";
}

// Names are the outer loop, so the order of files outranks the order of folders: the q8_0 file in
// ../../models wins over the q4_k_s file in models. Folders are relative to the working directory,
// one that can't be read counts as a miss, and an empty path means nothing was found.
std::filesystem::path find_embedding_model() {
    static const char* const names[] = {"embeddinggemma-300m-q8_0.gguf",
                                        "embeddinggemma-300m-q4_k_s.gguf",
                                        "embeddinggemma-300m-f16.gguf"};
    static const char* const folders[] = {"models", ".", "../models", "../../models"};
    for (const char* name : names) {
        for (const char* folder : folders) {
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            std::error_code error;
            if (std::filesystem::exists(candidate, error)) return candidate;
        }
    }
    return {};
}

}  // namespace ostrevane
