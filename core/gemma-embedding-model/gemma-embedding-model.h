#pragma once

// Sentence vectors: a sentence in, a unit-length vector of floats out, so
// that sentences can be compared by meaning with cosine_similarity. The one
// model is EmbeddingGemma in ORT format, run on the CPU with one intra-op
// thread.
//
// Nothing here throws for a runtime, file or tokenizer failure: the loaders
// return a code and get_embeddings an empty vector, each after its line on
// standard error. Only create_embedding_model turns a failed load into an
// exception. A model is loaded once, before it is shared; get_embeddings may
// then be called from several threads (inference runs one at a time).

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class BinTokenizer;
class OstrevaneOrtAllocator;

class EmbeddingModel {
public:
    virtual ~EmbeddingModel() = default;
    // The unit-length vector of the text; empty on any failure.
    virtual std::vector<float> get_embeddings(const std::string& text) = 0;
};

// Fixed by the model; only max_seq_length, bos_token_id and eos_token_id are
// read (a result is as wide as the model's output, and one sequence is run
// at a time, so nothing is padded).
struct GemmaEmbeddingConfig {
    int32_t embedding_dim = 768;
    int32_t max_seq_length = 2048;  // ids run at most, the special ids included
    int32_t vocab_size = 262144;
    int32_t bos_token_id = 2;
    int32_t eos_token_id = 1;
    int32_t pad_token_id = 0;
};

// What create_embedding_model builds from: a folder, or the bytes of the
// weight file and of "tokenizer.bin" in the caller's memory (read during the
// creation only; the model keeps no pointer to them).
struct EmbeddingModelOptions {
    std::string model_path;
    int32_t model_arch = 0;  // 0, the Gemma architecture, is the only one
    std::string model_variant = "q4";
    const uint8_t* model_data = nullptr;
    uint64_t model_data_size = 0;
    const uint8_t* tokenizer_data = nullptr;
    uint64_t tokenizer_data_size = 0;
};

// The search task prefixes of the model (the blank at the end is theirs).
constexpr const char* kEmbeddingQueryPrefix = "task: search result | query: ";
constexpr const char* kEmbeddingDocumentPrefix = "title: none | text: ";

class GemmaEmbeddingModel : public EmbeddingModel {
public:
    // Never throws for a runtime failure; a model whose runtime objects could
    // not be made fails to load.
    GemmaEmbeddingModel();
    ~GemmaEmbeddingModel() override;
    GemmaEmbeddingModel(const GemmaEmbeddingModel&) = delete;
    GemmaEmbeddingModel& operator=(const GemmaEmbeddingModel&) = delete;

    // The folder's "model_q4.ort" (variant null or "q4") or
    // "model_quantized.ort" ("q8" or "quantized"), and its "tokenizer.bin".
    // 0 loaded; 1 refused (null folder, removed or unknown variant, only an
    // ONNX file there); -1 the runtime or the tokenizer failed.
    int32_t load(const char* model_dir, const char* variant);
    // The bytes are read during the call only. 0; 1 for no model bytes; -1.
    int32_t load_from_memory(const void* model_data, size_t model_size, const void* tokenizer_data,
                             size_t tokenizer_size);
    // 0, or 1 with the reason on standard error.
    int32_t load_tokenizer(const char* path);
    int32_t load_tokenizer_from_memory(const void* data, size_t size);

    // 2, the text's ids, 1; a longer sequence than max_seq_length is cut to
    // it and ends in 1. Empty without a tokenizer.
    std::vector<int64_t> tokenize(const std::string& text) const;
    // The model's output for ids of one length, normalised; empty on failure.
    std::vector<float> run_inference(std::vector<int64_t>& input_ids, std::vector<int64_t>& attention_mask);

    std::vector<float> get_embeddings(const std::string& text) override;
    std::vector<float> get_query_embedding(const std::string& text);
    std::vector<float> get_document_embedding(const std::string& text);

    const GemmaEmbeddingConfig& config() const { return config_; }
    bool is_loaded() const { return session_ != nullptr; }

private:
    const OrtApi* api_ = nullptr;
    OrtEnv* env_ = nullptr;
    OrtSessionOptions* session_options_ = nullptr;
    OrtMemoryInfo* memory_info_ = nullptr;
    OstrevaneOrtAllocator* allocator_ = nullptr;
    OrtSession* session_ = nullptr;
    const void* model_data_ = nullptr;
    size_t model_data_size_ = 0;
    const GemmaEmbeddingConfig config_;
    std::unique_ptr<BinTokenizer> tokenizer_;
    std::mutex inference_mutex_;
};

// Divides by the Euclidean norm (summed in single precision, in index order)
// when it is above 0; zeros and an empty vector stay as they are.
void normalize_embedding(std::vector<float>& embedding);
// The first dimensions elements, normalised, when dimensions lies strictly
// between 0 and the length; otherwise an unchanged copy.
std::vector<float> truncate_embedding(const std::vector<float>& embedding, int32_t dimensions);
// In [-1, 1] for any finite vectors, however large or small their values;
// 0 for vectors of different or no length, when either is all zeros, or
// when either holds a value that is not finite.
float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b);

// The refusal of a variant that is no longer published ("fp32", "fp16",
// "q4f16", exact case), or empty for any other.
std::string removed_embedding_variant_message(std::string_view variant);

// A loaded model, or std::runtime_error: the removed-variant message,
// "Unknown embedding model architecture", "Failed to load embedding model
// from memory" or "Failed to load embedding model from: <path>".
std::unique_ptr<EmbeddingModel> create_embedding_model(const EmbeddingModelOptions& options);
