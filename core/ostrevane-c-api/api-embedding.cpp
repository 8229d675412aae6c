// The sentence-embedding functions: models from a folder or from buffers,
// vectors of sentences, the similarity of two vectors, and the catalogue of
// published embedding models with the files each needs. Every call on a
// model holds its own reference to it and the model's lock.

#include "core/gemma-embedding-model/gemma-embedding-model.h"
#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/api-options.h"
#include "core/ostrevane-c-api/dependency-json.h"
#include "core/ostrevane-c-api/dependency-manifests.h"
#include "core/ostrevane-c-api/model-catalog.h"
#include "core/ostrevane-utils/string-utils.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace ostrevane_api;

namespace ostrevane_api {

// The model is built in the initializer, so if create_embedding_model throws, no wrapper exists
// and nothing can be registered.
LockedEmbeddingModel::LockedEmbeddingModel(const EmbeddingModelOptions& options)
    : model_(create_embedding_model(options)) {}

// Takes over a model that is already built. A null pointer is accepted here, which is why the
// methods that use model_ test it first.
LockedEmbeddingModel::LockedEmbeddingModel(std::unique_ptr<EmbeddingModel> model) : model_(std::move(model)) {}

// Defined here and not in the header, because the header only forward-declares EmbeddingModel and
// deleting through unique_ptr needs the complete type.
LockedEmbeddingModel::~LockedEmbeddingModel() = default;

// The lock covers the whole computation, so concurrent calls on one model run one after another,
// while different models have different mutexes. An empty vector stands for a missing model as
// well as for a failed one; ostrevane_calculate_embedding turns it into an error code.
std::vector<float> LockedEmbeddingModel::calculate_embedding(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!model_) return {};
    return model_->get_embeddings(text);
}

// Works from the two vectors alone: the model lends its mutex but not its width, so nothing here
// ties the vectors to this model.
float LockedEmbeddingModel::calculate_distance(const std::vector<float>& a, const std::vector<float>& b) {
    std::lock_guard<std::mutex> lock(mutex_);
    return cosine_similarity(a, b);
}

// The width is measured, not stored: each call embeds the empty text under the lock and counts the
// elements. Without a model the answer is 0.
size_t LockedEmbeddingModel::embedding_size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->get_embeddings("").size() : 0;
}

}  // namespace ostrevane_api

namespace {

// A variant that is no longer published is refused with its message; null
// counts as empty.
bool reject_removed_embedding_variant(const char* variant) {
    // A std::string must not be built from a null pointer, hence the replacement by "". An empty
    // message means that the variant is accepted.
    const std::string message = ::removed_embedding_variant_message(variant != nullptr ? variant : "");
    if (message.empty()) return false;
    OSTREVANE_LOG("%s", message.c_str());
    return true;
}

// Stands in when ostrevane_get_embedding_dependencies gets no name. embedding_dependency_groups
// must know it, or the call without a name ends in the unknown-model error.
constexpr const char* kDefaultEmbeddingModel = "embeddinggemma-300m";

// The handle's model, or empty after the invalid-handle line.
std::shared_ptr<LockedEmbeddingModel> model_or_report(CallSite site, int32_t handle) {
    // Negative handles are never issued, so they skip the registry and its lock. The returned
    // reference keeps the model alive until the caller drops it, even if another thread frees the
    // handle meanwhile.
    std::shared_ptr<LockedEmbeddingModel> model = handle < 0 ? nullptr : get_embedding_model(handle);
    if (!model) report_invalid_embedding_model(site, handle);
    return model;
}

// A vector with a NaN or an infinity has no direction to compare.
void check_finite_elements(const char* argument, const float* values, uint64_t count) {
    // Stops at the first bad element and names it: for embedding_a = {0.5, infinity} the text is
    // "embedding_a[1] is inf, not a finite number". run_guarded turns the exception into the
    // invalid-argument code.
    for (uint64_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            throw ArgumentRefused(std::string(argument) + "[" + std::to_string(i) + "] is " +
                                  std::to_string(values[i]) + ", not a finite number");
}

}  // namespace

extern "C" {

// Gives a handle, where 0 is a valid one, or a negative error code. The model is built completely
// before it is registered, so a failing build uses up no handle number.
int32_t ostrevane_create_embedding_model(const char* model_path, int32_t model_arch, const char* model_variant) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // Only null selects "q4"; an empty string is passed on as it is.
    const char* variant = model_variant != nullptr ? model_variant : "q4";
    trace_call(site, "ostrevane_create_embedding_model(model_path=%s, model_arch=%d, model_variant=%s)",
               text_or_null(model_path), model_arch, variant);
    if (model_path == nullptr) {
        write_line(site, "Invalid model_path: nullptr");
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    }
    // Tests the caller's own value and not the default put in for it, so a null variant is checked
    // as empty text.
    if (reject_removed_embedding_variant(model_variant)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    return run_guarded(site, "Failed to create embedding model: %s", [&] {
        EmbeddingModelOptions options;
        options.model_path = model_path;
        options.model_arch = model_arch;
        options.model_variant = variant;
        return register_embedding_model(std::make_shared<LockedEmbeddingModel>(options));
    });
}

int32_t ostrevane_create_embedding_model_from_memory(int32_t model_arch, const char* model_variant,
                                                     const char* const* filenames, size_t filenames_count,
                                                     const uint8_t* const* memory, const size_t* memory_sizes) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // The arrays are parallel and are read up to filenames_count, so all three must exist before
    // trace_files and the loop below index them.
    if (filenames_count == 0 || filenames == nullptr || memory == nullptr || memory_sizes == nullptr)
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    if (reject_removed_embedding_variant(model_variant)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    const char* variant = model_variant != nullptr ? model_variant : "q4";
    trace_call(site, "ostrevane_create_embedding_model_from_memory(model_arch=%d, model_variant=%s, filenames_count=%llu)",
               model_arch, variant, static_cast<unsigned long long>(filenames_count));
    trace_files(site, filenames, memory_sizes, filenames_count);
    return run_guarded(site, "Failed to create embedding model from memory: %s", [&]() -> int32_t {
        EmbeddingModelOptions options;
        options.model_arch = model_arch;
        options.model_variant = variant;
        // Sorts the buffers by name into one vocabulary and one set of weights. A null name
        // refuses the whole call, whatever was collected before it.
        for (size_t i = 0; i < filenames_count; ++i) {
            if (filenames[i] == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
            // Only the whole name tells the vocabulary from the weights.
            if (std::strcmp(filenames[i], "tokenizer.bin") == 0) {
                options.tokenizer_data = memory[i];
                options.tokenizer_data_size = memory_sizes[i];
            } else if (memory[i] != nullptr && memory_sizes[i] != 0) {
                // Empty buffers are passed over, and a later usable buffer replaces an earlier
                // one. With the names "tokenizer.bin", "a" and "b", all filled, the weights are
                // those of "b".
                options.model_data = memory[i];
                options.model_data_size = memory_sizes[i];
            }
        }
        // Only the weights are required at this point; a missing vocabulary is left for the
        // construction of the model to judge.
        if (options.model_data == nullptr) {
            write_line(site, "No embedding model buffer supplied");
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        }
        return register_embedding_model(std::make_shared<LockedEmbeddingModel>(options));
    });
}

int32_t ostrevane_calculate_embedding(int32_t handle, const char* sentence, float** out_embedding,
                                      uint64_t* out_embedding_size, const char* model_name) {
    const CallSite site = OSTREVANE_CALL_SITE;
    trace_call(site,
               "ostrevane_calculate_embedding(handle=%d, sentence=%s, out_embedding=%p, out_embedding_size=%p, "
               "model_name=%s)",
               handle, text_or_null(sentence), static_cast<void*>(out_embedding),
               static_cast<void*>(out_embedding_size), text_or_null(model_name));
    // These checks come before the outputs are cleared, because clearing writes through both
    // pointers. From then on every failure leaves the caller with null and 0.
    if (sentence == nullptr || out_embedding == nullptr || out_embedding_size == nullptr)
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_embedding = nullptr;
    *out_embedding_size = 0;
    return run_guarded(site, "Failed to calculate embedding: %s", [&]() -> int32_t {
        const std::shared_ptr<LockedEmbeddingModel> model = model_or_report(site, handle);
        if (!model) return OSTREVANE_ERROR_INVALID_HANDLE;
        const std::vector<float> embedding = model->calculate_embedding(sentence);
        // The model has already written why; an empty vector is no answer.
        if (embedding.empty()) {
            write_line(site, "Failed to calculate embedding: %s", "the model gave no vector");
            return OSTREVANE_ERROR_UNKNOWN;
        }
        // The vector dies with this call, so the caller gets a malloc block, to be given back
        // through ostrevane_free_embedding, which calls free. The size handed out counts floats,
        // not bytes: 768 elements take 3072 bytes but are reported as 768.
        float* block = static_cast<float*>(std::malloc(embedding.size() * sizeof(float)));
        if (block == nullptr) return OSTREVANE_ERROR_UNKNOWN;
        std::memcpy(block, embedding.data(), embedding.size() * sizeof(float));
        *out_embedding = block;
        *out_embedding_size = embedding.size();
        return OSTREVANE_ERROR_NONE;
    });
}

int32_t ostrevane_calculate_embedding_distance(int32_t handle, const float* embedding_a, const float* embedding_b,
                                               uint64_t embedding_size, float* out_similarity) {
    const CallSite site = OSTREVANE_CALL_SITE;
    trace_call(site,
               "ostrevane_calculate_embedding_distance(handle=%d, embedding_a=%p, embedding_b=%p, "
               "embedding_size=%llu, out_similarity=%p)",
               handle, static_cast<const void*>(embedding_a), static_cast<const void*>(embedding_b),
               static_cast<unsigned long long>(embedding_size), static_cast<void*>(out_similarity));
    // One size serves both vectors, so they cannot differ in length, and a size of 0 is refused
    // because there would be nothing to compare.
    if (embedding_a == nullptr || embedding_b == nullptr || out_similarity == nullptr || embedding_size == 0)
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    return run_guarded(site, "Failed to calculate embedding distance: %s", [&]() -> int32_t {
        // The elements are checked before the handle is looked up, so a NaN together with an
        // unknown handle gives the invalid-argument code and not the invalid-handle one.
        check_finite_elements("embedding_a", embedding_a, embedding_size);
        check_finite_elements("embedding_b", embedding_b, embedding_size);
        const std::shared_ptr<LockedEmbeddingModel> model = model_or_report(site, handle);
        if (!model) return OSTREVANE_ERROR_INVALID_HANDLE;
        const std::vector<float> a(embedding_a, embedding_a + embedding_size);
        const std::vector<float> b(embedding_b, embedding_b + embedding_size);
        *out_similarity = model->calculate_distance(a, b);
        return OSTREVANE_ERROR_NONE;
    });
}

void ostrevane_free_embedding_model(int32_t handle) {
    trace_call(OSTREVANE_CALL_SITE, "ostrevane_free_embedding_model(handle=%d)", handle);
    try {
        // A calculation still running on this model holds its own reference and finishes normally;
        // the model is then destroyed when that call ends. No exception may leave through the C
        // interface, and there is no return code to carry one.
        release_embedding_model_handle(handle);
    } catch (...) {
        // Only the mutex can fail here; the handle then stays.
    }
}

int32_t ostrevane_get_embedding_catalog(char** out_json) {
    const CallSite site = OSTREVANE_CALL_SITE;
    if (out_json == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_json = nullptr;
    return run_guarded(site, "ostrevane_get_embedding_catalog failed: %s", [&]() -> int32_t {
        std::string json = "{\"models\":[";
        // Empty before the first row and a comma after it, so two rows give [{...},{...}] and an
        // empty catalogue gives {"models":[]}.
        const char* separator = "";
        for (const EmbeddingModelInfo& row : embedding_catalog_copy()) {
            json += separator;
            // No quotes are added around the values here, so json_escape has to return each text
            // with its quotes.
            json += "{\"name\":" + json_escape(row.name) + ",\"english_name\":" + json_escape(row.english_name) +
                    ",\"download_url\":" + json_escape(row.download_url) +
                    ",\"variants\":" + write_string_array(row.variants) +
                    ",\"default_variant\":" + json_escape(row.default_variant) + "}";
            separator = ",";
        }
        json += "]}";
        return hand_out_text(json, out_json);
    });
}

int32_t ostrevane_get_embedding_dependencies(const char* model, const ApiOption* options, size_t options_count,
                                             char** out_json) {
    const CallSite site = OSTREVANE_CALL_SITE;
    if (out_json == nullptr || (options_count > 0 && options == nullptr)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_json = nullptr;
    return run_guarded(site, "ostrevane_get_embedding_dependencies failed: %s", [&]() -> int32_t {
        // A null name, an empty one and one of only spaces or tabs all lead to the default model.
        std::string name = trim(model != nullptr ? model : "", " \t");
        if (name.empty()) name = kDefaultEmbeddingModel;
        const std::string variant = parse_embedding_dependency_options(options, options_count);
        // Comes before the lookup so that a withdrawn variant is answered with its own message and
        // not with the general "unknown model or variant" line.
        if (const std::string removed = ::removed_embedding_variant_message(variant); !removed.empty()) {
            write_line(site, "%s", removed.c_str());
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        }
        // Empty when either the name or the variant is unknown; the result does not tell which, so
        // the line below prints both.
        const std::optional<DependencyManifest> manifest = embedding_dependency_groups(name, variant);
        if (!manifest) {
            write_line(site, "ostrevane_get_embedding_dependencies: unknown model \"%s\" or variant \"%s\"",
                       name.c_str(), variant.c_str());
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        }
        return hand_out_text(write_dependency_manifest(*manifest), out_json);
    });
}

}  // extern "C"
