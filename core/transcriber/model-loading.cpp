/*
 * Builds the recognition and spelling models from whatever source the options offer and hands them
 * over in unique_ptrs. Each recognition loader checks the architecture, gathers the required
 * parts, makes a model object, loads it, and turns a non-zero result into an exception. A word
 * timestamp model comes last and is handled differently: by then a usable recognition model
 * exists, so a missing or rejected one costs at most a log line. The small helpers at the top keep
 * constructor arguments, path checks and asset lookups the same across the loaders.
 */
#include "core/transcriber/model-loading.h"

#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// Being noreturn, it lets each guard stand on one line: code after a guard can rely on the checked
// condition.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Converts from UTF-8 first, so non-ASCII folder names work on Windows too. This overload of
// fs::exists throws filesystem_error when the status cannot be determined; that type derives from
// std::runtime_error, so callers still catch a single type. A directory counts as existing as
// well, which is why the model folder can be checked with it.
bool exists(const std::string& path) { return fs::exists(ostrevane::path_from_utf8(path)); }

// This model takes its token rate at construction. The streaming model below gets none, because
// StreamingLineDecoder holds the rate in its own settings.
std::unique_ptr<OstrevaneModel> make_model(const TranscriberOptions& options) {
    return std::make_unique<OstrevaneModel>(options.log_ort_run, options.max_tokens_per_second, options.ort_providers,
                                            options.coreml_cache_dir);
}

std::unique_ptr<OstrevaneStreamingModel> make_streaming_model(const TranscriberOptions& options) {
    return std::make_unique<OstrevaneStreamingModel>(options.log_ort_run, options.ort_providers,
                                                     options.coreml_cache_dir);
}

std::unique_ptr<SpellingModel> make_spelling_model(const TranscriberOptions& options) {
    return std::make_unique<SpellingModel>(options.log_ort_run, options.ort_providers, options.coreml_cache_dir);
}

// A view of one asset that owns nothing: copying it copies the pointer and the length, not the
// bytes. The defaults, null and 0, stand for an absent asset.
struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The assets of the map by canonical name.
class Assets {
public:
    // Keeps a reference, not a copy, so bytes loaded through this object stay with the caller's
    // map after the object is gone.
    explicit Assets(FileInformationMap& files) : files_(files) {}
    bool has(const std::string& name) const { return files_.entries.count(name) > 0; }
    // The name is tested before anything is loaded, so the error tells exactly which asset is
    // absent.
    Bytes require(const std::string& name) {
        if (!has(name))
            fail("Required model asset '" + name + "' was not supplied to the in-memory transcriber loader");
        return optional(name);
    }
    // An absent name is no error here and gives null and 0. Callers that must tell absence from a
    // load problem ask has() first.
    Bytes optional(const std::string& name) {
        Bytes bytes;
        if (has(name)) files_.load(name, &bytes.data, &bytes.size);
        return bytes;
    }

private:
    FileInformationMap& files_;
};

}  // namespace

// The checks run from the general to the particular, so the message names the first real obstacle:
// null folder, architecture, folder, tokenizer, then the model files. The null test has to come
// first, because the later lines build strings from folder.
RecognitionModels load_models_from_files(const TranscriberOptions& options, const char* folder, int32_t model_arch) {
    if (folder == nullptr) fail("Model path is null");
    if (!is_valid_model_arch(model_arch)) fail("Invalid model architecture: " + std::to_string(model_arch));
    if (!exists(folder)) fail("Model directory does not exist at path '" + std::string(folder) + "'");
    const std::string tokenizer = join_path(folder, "tokenizer.bin");
    if (!exists(tokenizer)) fail("Required tokenizer file does not exist at path '" + tokenizer + "'");

    RecognitionModels models;
    // From here the two families part ways: they have different classes and file sets, and one
    // member of RecognitionModels is filled in each case.
    if (!is_streaming_model_arch(model_arch)) {
        models.model = make_model(options);
        OstrevaneModel& model = *models.model;
        const std::string encoder = join_path(folder, "encoder_model.ort");
        const std::string decoder = join_path(folder, "decoder_model_merged.ort");
        // Both files are checked before the load, so a missing one is reported by its path instead
        // of by a bare error code.
        if (!exists(encoder)) fail("Required encoder model file does not exist at path '" + encoder + "'");
        if (!exists(decoder)) fail("Required decoder model file does not exist at path '" + decoder + "'");
        const int32_t result = model.load(encoder.c_str(), decoder.c_str(), tokenizer.c_str(), model_arch);
        if (result != 0)
            fail("Failed to load Ostrevane models from " + encoder + ", " + decoder + ", " + tokenizer +
                 ". Error code: " + std::to_string(result));
        // Without word timestamps the optional files are not even looked for, so their absence
        // goes unlogged.
        if (!options.word_timestamps) return models;
        // The attention decoder is preferred; the alignment model is tried
        // only when that file is absent.
        const std::string attention = join_path(folder, "decoder_with_attention.ort");
        const std::string alignment = join_path(folder, "alignment_model.ort");
        if (exists(attention)) {
            // This replaces the decoder of a model that has already loaded, so the order matters.
            // A non-zero result is logged and the model is still returned.
            if (model.replace_decoder_from_path(attention.c_str()) != 0)
                OSTREVANE_LOG("Warning: Failed to load decoder_with_attention from %s\n", attention.c_str());
        } else if (exists(alignment)) {
            if (model.load_alignment_model(alignment.c_str()) != 0)
                OSTREVANE_LOG("Warning: Failed to load alignment model from %s\n", alignment.c_str());
        } else {
            OSTREVANE_LOG("Warning: No word timestamp model found, word timestamps disabled\n");
        }
        return models;
    }

    models.streaming_model = make_streaming_model(options);
    OstrevaneStreamingModel& model = *models.streaming_model;
    // The folder itself is passed on, not single file paths, so a missing streaming file shows up
    // as an error code. The tokenizer is the exception, having been checked above.
    const int32_t result = model.load(folder, tokenizer.c_str(), model_arch);
    if (result != 0)
        fail("Failed to load Ostrevane streaming models from " + std::string(folder) +
             ". Error code: " + std::to_string(result));
    const std::string attention = join_path(folder, "decoder_kv_with_attention.ort");
    // The conditions run left to right, so the replacement is attempted only when timestamps are
    // wanted and the file is there. The warning therefore means a failed load; an absent file
    // passes in silence, unlike in the non-streaming branch.
    if (options.word_timestamps && exists(attention) && model.replace_decoder_kv_from_path(attention.c_str()) != 0)
        OSTREVANE_LOG("Warning: Failed to load decoder_kv_with_attention from %s\n", attention.c_str());
    return models;
}

// The counterpart of load_models_from_files for named buffers. The options are not const because
// fetching an asset goes through their file map, which may change as it loads.
RecognitionModels load_models_from_memory_files(TranscriberOptions& options, int32_t model_arch) {
    if (!is_valid_model_arch(model_arch)) fail("Invalid model architecture: " + std::to_string(model_arch));
    Assets assets(options.files);
    // Both families need the tokenizer, so it is fetched before the branch.
    const Bytes tokenizer = assets.require("tokenizer.bin");

    RecognitionModels models;
    if (!is_streaming_model_arch(model_arch)) {
        // The required buffers are fetched before the model is made, so a missing asset fails
        // before any model is constructed.
        const Bytes encoder = assets.require("encoder_model.ort");
        const Bytes decoder = assets.require("decoder_model_merged.ort");
        models.model = make_model(options);
        OstrevaneModel& model = *models.model;
        const int32_t result = model.load_from_memory(encoder.data, encoder.size, decoder.data, decoder.size,
                                                      tokenizer.data, tokenizer.size, model_arch);
        if (result != 0) fail("Failed to load Ostrevane models from memory. Error code: " + std::to_string(result));
        if (!options.word_timestamps) return models;
        // The same preference as with files, decided by whether the name is in the map. If the
        // attention decoder is supplied but does not load, the alignment model is not tried in its
        // place.
        if (assets.has("decoder_with_attention.ort")) {
            const Bytes attention = assets.optional("decoder_with_attention.ort");
            if (replace_decoder_from_memory(model, attention.data, attention.size) != 0)
                OSTREVANE_LOG("Warning: Failed to load %s from memory\n", "decoder_with_attention.ort");
        } else if (assets.has("alignment_model.ort")) {
            const Bytes alignment = assets.optional("alignment_model.ort");
            if (model.load_alignment_model_from_memory(alignment.data, alignment.size) != 0)
                OSTREVANE_LOG("Warning: Failed to load alignment model from memory\n");
        } else {
            OSTREVANE_LOG("Warning: No word timestamp model supplied in memory, word timestamps disabled\n");
        }
        return models;
    }

    // The split pair is used only whole; otherwise the single front end.
    Bytes frontend, weights;
    // With frontend.model.ort supplied but not frontend.weights.ort, the test fails and
    // frontend.ort is required, so the error would name frontend.ort. In the single case weights
    // keeps null and 0, and these are passed to the load as they are.
    if (assets.has("frontend.model.ort") && assets.has("frontend.weights.ort")) {
        frontend = assets.require("frontend.model.ort");
        weights = assets.require("frontend.weights.ort");
    } else {
        frontend = assets.require("frontend.ort");
    }
    const Bytes encoder = assets.require("encoder.ort");
    const Bytes adapter = assets.require("adapter.ort");
    const Bytes cross_kv = assets.require("cross_kv.ort");
    const Bytes decoder_kv = assets.require("decoder_kv.ort");
    // Last of the required assets. All of them are in hand before the streaming model is
    // constructed.
    const Bytes config = assets.require("streaming_config.json");

    models.streaming_model = make_streaming_model(options);
    OstrevaneStreamingModel& model = *models.streaming_model;
    // The configuration must be parsed before load_from_memory, which receives model.config as an
    // argument. The string is built from pointer and length because an asset buffer need not end
    // in a zero byte.
    int32_t result =
        model.load_config_from_string(std::string(reinterpret_cast<const char*>(config.data), config.size));
    if (result != 0) fail("Failed to parse streaming_config.json from memory. Error code: " + std::to_string(result));
    result = model.load_from_memory(frontend.data, frontend.size, encoder.data, encoder.size, adapter.data,
                                    adapter.size, cross_kv.data, cross_kv.size, decoder_kv.data, decoder_kv.size,
                                    tokenizer.data, tokenizer.size, model.config, model_arch, weights.data,
                                    weights.size);
    if (result != 0)
        fail("Failed to load Ostrevane streaming models from memory. Error code: " + std::to_string(result));
    // Tried after the main load, since it replaces a decoder that must already be there. Absence
    // is not logged; a failed replacement is, and the model is returned either way.
    if (options.word_timestamps && assets.has("decoder_kv_with_attention.ort")) {
        const Bytes attention = assets.optional("decoder_kv_with_attention.ort");
        if (replace_decoder_kv_from_memory(model, attention.data, attention.size) != 0)
            OSTREVANE_LOG("Warning: Failed to load %s from memory\n", "decoder_kv_with_attention.ort");
    }
    return models;
}

// The legacy options carry three buffers: encoder, decoder and tokenizer. A streaming model also
// needs a front end, an adapter, cross_kv and a configuration, so those architectures are refused
// before anything is made. No word timestamp model is looked for on this path.
RecognitionModels load_models_from_memory(const TranscriberOptions& options, int32_t model_arch) {
    if (is_streaming_model_arch(model_arch))
        fail("Streaming models cannot be loaded from memory with the current API. Use load_from_files instead.");
    RecognitionModels models;
    models.model = make_model(options);
    const int32_t result =
        models.model->load_from_memory(options.encoder_data, options.encoder_size, options.decoder_data,
                                       options.decoder_size, options.tokenizer_data, options.tokenizer_size,
                                       model_arch);
    if (result != 0) fail("Failed to load Ostrevane models from memory. Error code: " + std::to_string(result));
    return models;
}

// Sources are tried in a fixed order: the explicit buffer, then the spelling_cnn.ort asset, then
// the path. The first that yields bytes wins, so a path is ignored while a buffer is present.
std::unique_ptr<SpellingModel> load_spelling_model(TranscriberOptions& options) {
    const uint8_t* data = options.spelling_model_data;
    size_t size = options.spelling_model_size;
    // A pointer without a size, or a size without a pointer, counts as no buffer and lets the
    // asset step in. The asset overwrites both locals, so the test below treats the two memory
    // sources alike.
    if ((data == nullptr || size == 0) && options.files.entries.count("spelling_cnn.ort") > 0)
        options.files.load("spelling_cnn.ort", &data, &size);
    std::unique_ptr<SpellingModel> model;
    // Stays 0 when no source is found, so the check at the end passes and the null model is
    // returned as a valid answer.
    int32_t result = 0;
    if (data != nullptr && size > 0) {
        model = make_spelling_model(options);
        result = model->load_from_memory(data, size);
    } else if (!options.spelling_model_path.empty()) {
        model = make_spelling_model(options);
        result = model->load(options.spelling_model_path.c_str());
    }
    if (result != 0) fail("Failed to load spelling model. Error code: " + std::to_string(result));
    return model;
}
