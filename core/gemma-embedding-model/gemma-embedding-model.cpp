/*
 * Turns a text into a vector of length 1 with an ONNX Runtime session and a BinTokenizer. The
 * constructor prepares what a session needs, and one of the two loaders must then succeed before
 * embeddings can be asked for. A request passes from the prefix through tokenizing to the locked
 * inference run, which scales the output. The class logs its failures and answers with a code or
 * an empty vector, while the factory at the end turns failed loads into exceptions. The free
 * functions shorten and compare finished vectors.
 */
#include "core/gemma-embedding-model/gemma-embedding-model.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "core/bin-tokenizer/bin-tokenizer.h"
#include "core/ort-utils/ort-tensor-data.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/ostrevane-ort-allocator.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

namespace {

constexpr const char* kSpaceMarker = "\u2581";

// A session step's result as the loaders report it: "Error: %d" for a
// failing code, "Error: session_ is nullptr" for a success without session.
int32_t checked_session_step(int32_t code, const OrtSession* session, const char* function) {
    // The code is checked first, so a failed step is reported with its own number and not as a
    // missing session. The function name comes from the caller, so the log points to the loader.
    if (code != 0) {
        ostrevane_log(__FILE__, __LINE__, function, "Error: %d", code);
        return -1;
    }
    if (session == nullptr) {
        ostrevane_log(__FILE__, __LINE__, function, "Error: session_ is nullptr");
        return -1;
    }
    return 0;
}

}  // namespace

// An empty result means only that the variant is not one of the removed ones. Unknown names pass
// here too and are refused later by load.
std::string removed_embedding_variant_message(std::string_view variant) {
    if (variant != "fp32" && variant != "fp16" && variant != "q4f16") return "";
    return "The \"" + std::string(variant) +
           "\" embedding model variant is no longer supported. Use \"q4\" (the default) or \"q8\".";
}

// Does not throw when a runtime call fails: the error is reported and the object exists without
// the missing part. Callers find out when they load a model.
GemmaEmbeddingModel::GemmaEmbeddingModel() {
    api_ = ostrevane_ort_api();
    if (api_ == nullptr) {
        OSTREVANE_LOG("ORT Error: %s", "the runtime lacks API version 23");
        return;
    }
    OSTREVANE_ORT_REPORT(api_, ort_create_env(api_, ORT_LOGGING_LEVEL_WARNING, "GemmaEmbeddingModel", &env_));
    OSTREVANE_ORT_REPORT(api_, api_->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory_info_));
    allocator_ = new OstrevaneOrtAllocator(memory_info_);
    // The report macro is true on failure, so the options are adjusted only if they were created.
    if (!OSTREVANE_ORT_REPORT(api_, api_->CreateSessionOptions(&session_options_))) {
        OSTREVANE_ORT_REPORT(api_, api_->SetSessionGraphOptimizationLevel(session_options_, ORT_ENABLE_ALL));
        // One thread keeps the work inside an operator on the calling thread.
        OSTREVANE_ORT_REPORT(api_, api_->SetIntraOpNumThreads(session_options_, 1));
    }
}

// The session goes first and the environment last, since a session must not outlive the
// environment it was created in. The null checks cover an object whose construction stopped
// halfway.
GemmaEmbeddingModel::~GemmaEmbeddingModel() {
    if (api_ != nullptr) {
        if (session_ != nullptr) api_->ReleaseSession(session_);
        if (session_options_ != nullptr) api_->ReleaseSessionOptions(session_options_);
        if (memory_info_ != nullptr) api_->ReleaseMemoryInfo(memory_info_);
        if (env_ != nullptr) api_->ReleaseEnv(env_);
    }
    // Outside the block above because it needs no runtime call; deleting null does nothing.
    delete allocator_;
}

// Returns 0 on success, 1 for arguments or a directory it refuses, and -1 if the session or the
// tokenizer fails. Only a null variant selects "q4"; an empty string is an unknown variant and
// gives 1.
int32_t GemmaEmbeddingModel::load(const char* model_dir, const char* variant) {
    if (model_dir == nullptr) {
        OSTREVANE_LOG("Model directory is null");
        return 1;
    }
    const std::string chosen = variant != nullptr ? variant : "q4";
    // Asked before the names are matched, so that a removed variant gets advice on what to use and
    // not just "unknown".
    if (const std::string removed = removed_embedding_variant_message(chosen); !removed.empty()) {
        OSTREVANE_LOG("%s", removed.c_str());
        return 1;
    }
    std::string base_name;
    if (chosen == "q8" || chosen == "quantized") {
        base_name = "model_quantized";
    } else if (chosen == "q4") {
        base_name = "model_q4";
    } else {
        OSTREVANE_LOG("Unknown model variant: %s", chosen.c_str());
        return 1;
    }
    const std::string model_path = join_path(model_dir, base_name + ".ort");
    const std::string onnx_path = join_path(model_dir, base_name + ".onnx");
    // With an error code passed in, exists returns false on a file system error and does not throw
    // out of this function.
    std::error_code error;
    if (!std::filesystem::exists(ostrevane::path_from_utf8(model_path), error) &&
        std::filesystem::exists(ostrevane::path_from_utf8(onnx_path), error)) {
        OSTREVANE_LOG("Found %s but Ostrevane loads ORT-format models only. Re-download this model directory to get %s.",
                      onnx_path.c_str(), (base_name + ".ort").c_str());
        return 1;
    }
    // A folder with neither file goes on: the session step reports the
    // missing file.
    model_data_ = nullptr;
    model_data_size_ = 0;
    const int32_t code = ort_session_from_path(api_, env_, session_options_, model_path.c_str(), &session_,
                                               &model_data_, &model_data_size_);
    if (checked_session_step(code, session_, __func__) != 0) return -1;
    if (const int32_t result = load_tokenizer(join_path(model_dir, "tokenizer.bin").c_str()); result != 0) {
        OSTREVANE_LOG("Error: %d", result);
        return -1;
    }
    return 0;
}

// Takes the same two steps as load, but the caller has already chosen the model, so there is no
// variant. Missing model data gives 1; missing tokenizer data is noticed only after the session
// exists and gives -1.
int32_t GemmaEmbeddingModel::load_from_memory(const void* model_data, size_t model_size, const void* tokenizer_data,
                                              size_t tokenizer_size) {
    if (model_data == nullptr || model_size == 0) {
        OSTREVANE_LOG("Model data is null or empty");
        return 1;
    }
    const int32_t code = ort_session_from_memory(api_, env_, session_options_, model_data, model_size, &session_);
    if (checked_session_step(code, session_, __func__) != 0) return -1;
    if (const int32_t result = load_tokenizer_from_memory(tokenizer_data, tokenizer_size); result != 0) {
        OSTREVANE_LOG("Error: %d", result);
        return -1;
    }
    return 0;
}

// Turns the constructor's exceptions into code 1. The new tokenizer is complete before it is
// assigned, so a failed attempt leaves an earlier one in place.
int32_t GemmaEmbeddingModel::load_tokenizer(const char* path) {
    try {
        // The 0 is only the default encoding; a header in the file overrides it.
        tokenizer_ = std::make_unique<BinTokenizer>(path, kSpaceMarker, 0);
    } catch (const std::exception& error) {
        OSTREVANE_LOG("Failed to load tokenizer: %s", error.what());
        return 1;
    }
    return 0;
}

int32_t GemmaEmbeddingModel::load_tokenizer_from_memory(const void* data, size_t size) {
    if (data == nullptr || size == 0) {
        OSTREVANE_LOG("Tokenizer data is null or empty");
        return 1;
    }
    try {
        tokenizer_ = std::make_unique<BinTokenizer>(data, size, kSpaceMarker, 0);
    } catch (const std::exception& error) {
        OSTREVANE_LOG("Failed to load tokenizer from memory: %s", error.what());
        return 1;
    }
    return 0;
}

// Puts the text's ids between the begin and end ids and cuts the result to max_seq_length, which
// must be at least 1 because the last element is overwritten. With a limit of 4 and three text
// ids, the five ids shrink to begin, first, second, end. An exception from the encoder, such as
// text without a match, goes through to the caller.
std::vector<int64_t> GemmaEmbeddingModel::tokenize(const std::string& text) const {
    if (!tokenizer_) {
        OSTREVANE_LOG("Tokenizer not loaded");
        return {};
    }
    const TokenIds text_ids = tokenizer_->text_to_tokens(text);
    std::vector<int64_t> ids;
    ids.reserve(text_ids.size() + 2);
    ids.push_back(config_.bos_token_id);
    ids.insert(ids.end(), text_ids.begin(), text_ids.end());
    ids.push_back(config_.eos_token_id);
    const size_t limit = static_cast<size_t>(config_.max_seq_length);
    if (ids.size() > limit) {
        ids.resize(limit);
        // The cut has removed the end id, so it replaces the last text id that was kept.
        ids.back() = config_.eos_token_id;
    }
    return ids;
}

std::vector<float> GemmaEmbeddingModel::get_embeddings(const std::string& text) {
    if (session_ == nullptr) {
        OSTREVANE_LOG("Model not loaded");
        return {};
    }
    std::vector<int64_t> input_ids = tokenize(text);
    // There is no padding, so the mask is 1 for every id.
    std::vector<int64_t> attention_mask(input_ids.size(), 1);
    return run_inference(input_ids, attention_mask);
}

// Queries and documents carry different prefixes, so a text's vector depends on which of the two
// methods made it. The prefix counts towards the length limit, and a cut takes the end of the
// text, not the prefix.
std::vector<float> GemmaEmbeddingModel::get_query_embedding(const std::string& text) {
    return get_embeddings(kEmbeddingQueryPrefix + text);
}

std::vector<float> GemmaEmbeddingModel::get_document_embedding(const std::string& text) {
    return get_embeddings(kEmbeddingDocumentPrefix + text);
}

// Runs one sequence and returns its vector at length 1, or an empty vector on failure. The input
// tensors use the memory of the two vectors without copying it, so both must stay alive and
// unchanged until the tensors are released.
std::vector<float> GemmaEmbeddingModel::run_inference(std::vector<int64_t>& input_ids,
                                                      std::vector<int64_t>& attention_mask) {
    // Held until the return, so one model handles one run at a time, reading the output included.
    std::lock_guard<std::mutex> lock(inference_mutex_);
    if (session_ == nullptr) {
        OSTREVANE_LOG("Model not loaded");
        return {};
    }
    if (input_ids.size() != attention_mask.size()) {
        OSTREVANE_LOG("input_ids holds %zu ids but attention_mask %zu", input_ids.size(), attention_mask.size());
        return {};
    }
    // A batch of one sequence; both inputs share this shape, which is why their sizes have to
    // agree.
    const int64_t shape[2] = {1, static_cast<int64_t>(input_ids.size())};
    OrtValue* inputs[2] = {nullptr, nullptr};
    OrtValue* output = nullptr;
    // Skips what is null, so it can be called at whatever point the method gives up.
    auto release = [&] {
        for (OrtValue* value : inputs)
            if (value != nullptr) api_->ReleaseValue(value);
        if (output != nullptr) api_->ReleaseValue(output);
    };
    // Sizes are in bytes. If the first tensor fails, the second is not attempted and stays null.
    if (OSTREVANE_ORT_REPORT(api_, api_->CreateTensorWithDataAsOrtValue(
                                       memory_info_, input_ids.data(), input_ids.size() * sizeof(int64_t), shape, 2,
                                       ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[0])) ||
        OSTREVANE_ORT_REPORT(api_, api_->CreateTensorWithDataAsOrtValue(
                                       memory_info_, attention_mask.data(), attention_mask.size() * sizeof(int64_t),
                                       shape, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[1]))) {
        release();
        return {};
    }
    // Names and values are paired by position, so this order must match that of inputs.
    const char* input_names[2] = {"input_ids", "attention_mask"};
    const char* output_names[1] = {"sentence_embedding"};
    // The output pointer goes in as null, which makes the runtime allocate the tensor; releasing
    // it is then up to this method.
    const bool failed = OSTREVANE_ORT_REPORT(
        api_, api_->Run(session_, nullptr, input_names, inputs, 2, output_names, 1, &output));
    // The inputs are done with whether or not the run succeeded. Setting them to null through the
    // reference keeps release from freeing them a second time.
    for (OrtValue*& value : inputs) {
        api_->ReleaseValue(value);
        value = nullptr;
    }
    if (failed) {
        release();
        return {};
    }
    OrtTensorData info;
    const float* data = ort_float_output(api_, output, 0, "sentence_embedding", &info);
    // Normalised straight out of the output tensor: the same sum and the same
    // divisions as normalize_embedding on a copy.
    std::vector<float> embedding;
    if (data != nullptr) {
        float sum = 0.0f;
        for (size_t i = 0; i < info.count; ++i) sum += data[i] * data[i];
        const float norm = std::sqrt(sum);
        embedding.resize(info.count);
        // An output of zeros has no direction and is copied as it is, since dividing by 0 would
        // give NaN.
        for (size_t i = 0; i < info.count; ++i) embedding[i] = norm > 0.0f ? data[i] / norm : data[i];
    }
    // Comes after the loop because data points into the output tensor.
    release();
    return embedding;
}

// Scales in place to length 1: {3, 4} has length 5 and becomes {0.6, 0.8}. A vector of zeros stays
// unchanged.
void normalize_embedding(std::vector<float>& embedding) {
    float sum = 0.0f;
    for (float value : embedding) sum += value * value;
    const float norm = std::sqrt(sum);
    if (norm > 0.0f)
        for (float& value : embedding) value /= norm;
}

// Keeps the leading values and scales them again, since a part of a unit vector is shorter than 1:
// {0.6, 0, 0.8} cut to two is {0.6, 0} and becomes {1, 0}. A size of zero or less, or one not
// below the present size, returns the vector as it is, without scaling.
std::vector<float> truncate_embedding(const std::vector<float>& embedding, int32_t dimensions) {
    if (dimensions <= 0 || static_cast<size_t>(dimensions) >= embedding.size()) return embedding;
    std::vector<float> shorter(embedding.begin(), embedding.begin() + dimensions);
    normalize_embedding(shorter);
    return shorter;
}

// Returns 0 for vectors that cannot be compared: different sizes, empty, all zeros, or holding an
// infinity or NaN. For {3, 4} and {4, 3} both are divided by 4, the dot product is 1.5 and each
// sum of squares 1.5625, which gives 0.96. The inputs need not be normalised.
float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return 0.0f;
    // Each vector is scaled by its largest magnitude first, so neither the
    // squares of large values overflow nor those of tiny ones vanish.
    double largest_a = 0.0;
    double largest_b = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!std::isfinite(a[i]) || !std::isfinite(b[i])) return 0.0f;
        largest_a = std::max(largest_a, std::fabs(static_cast<double>(a[i])));
        largest_b = std::max(largest_b, std::fabs(static_cast<double>(b[i])));
    }
    // Also prevents the divisions by these values below from dividing by zero.
    if (largest_a == 0.0 || largest_b == 0.0) return 0.0f;
    double dot = 0.0;
    double sum_a = 0.0;
    double sum_b = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double x = a[i] / largest_a;
        const double y = b[i] / largest_b;
        dot += x * y;
        sum_a += x * x;
        sum_b += y * y;
    }
    const double similarity = dot / (std::sqrt(sum_a) * std::sqrt(sum_b));
    // Rounding can push the quotient of parallel vectors slightly past 1, so it is held within the
    // range a cosine can have.
    return static_cast<float>(std::clamp(similarity, -1.0, 1.0));
}

// Refuses a removed variant or an architecture other than 0 before building anything. Model data
// in memory takes precedence over the path, and the path is used if the data is null or its size
// 0. The exceptions stay general; the cause of a failed load is in the log.
std::unique_ptr<EmbeddingModel> create_embedding_model(const EmbeddingModelOptions& options) {
    if (const std::string removed = removed_embedding_variant_message(options.model_variant); !removed.empty())
        throw std::runtime_error(removed);
    if (options.model_arch != 0) throw std::runtime_error("Unknown embedding model architecture");
    auto model = std::make_unique<GemmaEmbeddingModel>();
    if (options.model_data != nullptr && options.model_data_size != 0) {
        if (model->load_from_memory(options.model_data, static_cast<size_t>(options.model_data_size),
                                    options.tokenizer_data, static_cast<size_t>(options.tokenizer_data_size)) != 0)
            throw std::runtime_error("Failed to load embedding model from memory");
    } else if (model->load(options.model_path.c_str(), options.model_variant.c_str()) != 0) {
        throw std::runtime_error("Failed to load embedding model from: " + options.model_path);
    }
    return model;
}
