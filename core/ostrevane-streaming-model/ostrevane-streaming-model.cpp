/*
 * Opens the ONNX Runtime sessions of a streaming model, checks a configuration read from text and
 * creates the state for a stream. The constructor fetches the runtime handles; then either load or
 * load_from_memory may run, once. Both pass can_load, fill config, open the frontend, encoder,
 * adapter, cross K/V and decoder sessions in that order and build the tokenizer last. A frontend
 * that comes in two parts also leaves its weights in split_weights. Buffers and counters of a
 * stream live in StreamingState, which create_state sizes from config, so loading has to come
 * first.
 */
#include "core/ostrevane-streaming-model/ostrevane-streaming-model.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "core/ort-utils/ort-model-runtime.h"
#include "core/ort-utils/ort-tensor-data.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

namespace {

constexpr const char* kSpaceMarker = "\xE2\x96\x81";
constexpr double kMaxConfigBufferBytes = 1024.0 * 1024.0 * 1024.0;

// The integer after "key": in the text (spaces and tabs allowed after the
// colon), 0 when the key is missing or no digits follow. Sets *out_of_range
// when the digits do not fit 32 bits; the value is then saturated.
int32_t read_config_int(const std::string& text, const std::string& key, bool* out_of_range) {
    // This is a plain text search, so the first match counts, at whatever depth it sits. The
    // opening quote keeps "depth" from matching the tail of "encoder_depth", and a space before
    // the colon makes the key count as missing.
    const std::string needle = "\"" + key + "\":";
    const size_t at = text.find(needle);
    if (at == std::string::npos) return 0;
    size_t pos = at + needle.size();
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    bool negative = false;
    if (pos < text.size() && text[pos] == '-') {
        negative = true;
        ++pos;
    }
    int64_t value = 0;
    bool any = false;
    bool overflow = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        any = true;
        if (!overflow) {
            value = value * 10 + (text[pos] - '0');
            // Accumulation stops soon after 2^32, long before int64_t could overflow. 2147483648
            // passes this test but fails the range check below, so it comes back as 2147483647
            // with out_of_range set.
            if (value > int64_t{1} << 32) overflow = true;
        }
        ++pos;
    }
    if (!any) return 0;
    if (negative) value = -value;
    if (overflow || value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
        *out_of_range = true;
        return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

bool regular_file(const std::string& path) {
    std::error_code error;
    // The overload with an error code reports failure without throwing, so a path that is missing
    // or cannot be examined simply gives false.
    return std::filesystem::is_regular_file(ostrevane::path_from_utf8(path), error);
}

}  // namespace

// Returns a state to the start of a stream, so it can be used again. The sample and convolution
// buffers keep a set length and are filled with zeros, while the growing ones are emptied together
// with their counters; a length left behind would describe data that is gone.
void StreamingState::reset(const StreamingConfig& config) {
    sample_buffer.assign(79, 0.0f);
    sample_len = 0;
    // A negative size cast to size_t would ask for an enormous buffer, so it counts as 0. A
    // d_model_frontend of 320 gives 1280 floats.
    conv1_buffer.assign(static_cast<size_t>(std::max(0, config.d_model_frontend)) * 4, 0.0f);
    conv2_buffer.assign(static_cast<size_t>(std::max(0, config.c1)) * 4, 0.0f);
    frame_count = 0;
    features.clear();
    total_features = 0;
    encoder_frames_emitted = 0;
    pos_offset = 0;
    memory.clear();
    memory_len = 0;
    k_self.clear();
    v_self.clear();
    self_kv_len = 0;
    k_cross.clear();
    v_cross.clear();
    cross_kv_len = 0;
    // Goes with the cleared memory: a cross K/V made from earlier frames must not be taken as
    // current.
    cross_kv_valid = false;
}

// Takes over the four runtime handles, which the destructor gives back. A failed start is not
// reported here: api stays null, no allocator is made, and can_load refuses the model later.
OstrevaneStreamingModel::OstrevaneStreamingModel(bool log_ort_run, const std::vector<std::string>& ort_providers,
                                                 const std::string& coreml_cache_dir)
    : log_ort_run(log_ort_run) {
    const OrtModelRuntime runtime = ort_open_model_runtime("OstrevaneStreamingModel", ort_providers, coreml_cache_dir);
    api = runtime.api;
    env = runtime.env;
    memory_info = runtime.memory_info;
    session_options = runtime.session_options;
    if (api != nullptr) allocator = std::make_unique<OstrevaneOrtAllocator>(memory_info);
}

OstrevaneStreamingModel::~OstrevaneStreamingModel() {
    // With a null api no session can exist, since can_load turns both ways of loading down. A load
    // that stopped midway leaves some sessions null, hence the test on each one.
    if (api != nullptr)
        for (OrtSession* session :
             {frontend_session, encoder_session, adapter_session, cross_kv_session, decoder_kv_session})
            if (session != nullptr) api->ReleaseSession(session);
    // Output names were freed as they were fetched; the allocator goes before
    // the memory description it points at.
    allocator.reset();
    ort_release_model_runtime(api, env, memory_info, session_options);
}

int32_t OstrevaneStreamingModel::load_config(const char* path) {
    std::string text;
    if (path != nullptr) {
        std::ifstream in(ostrevane::path_from_utf8(path), std::ios::binary);
        if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A null path, a file that cannot be opened and an empty file all arrive here as empty text.
    if (text.empty()) {
        OSTREVANE_LOG("Failed to read config file: %s\n", path != nullptr ? path : "(null)");
        return 1;
    }
    return load_config_from_string(text);
}

int32_t OstrevaneStreamingModel::load_config_from_string(const std::string& text) {
    bool out_of_range = false;
    StreamingConfig c;
    // A missing key reads as 0 and is not an error by itself. The shared flag gathers range errors
    // from all the keys and is tested once below, where depth, decoder_dim and vocab_size must
    // also be at least 1.
    c.encoder_dim = read_config_int(text, "encoder_dim", &out_of_range);
    c.decoder_dim = read_config_int(text, "decoder_dim", &out_of_range);
    c.depth = read_config_int(text, "depth", &out_of_range);
    c.nheads = read_config_int(text, "nheads", &out_of_range);
    c.head_dim = read_config_int(text, "head_dim", &out_of_range);
    c.vocab_size = read_config_int(text, "vocab_size", &out_of_range);
    c.bos_id = read_config_int(text, "bos_id", &out_of_range);
    c.eos_id = read_config_int(text, "eos_id", &out_of_range);
    c.frame_len = read_config_int(text, "frame_len", &out_of_range);
    c.total_lookahead = read_config_int(text, "total_lookahead", &out_of_range);
    c.d_model_frontend = read_config_int(text, "d_model_frontend", &out_of_range);
    c.c1 = read_config_int(text, "c1", &out_of_range);
    c.c2 = read_config_int(text, "c2", &out_of_range);
    c.max_seq_len = read_config_int(text, "max_seq_len", &out_of_range);
    // A missing, zero or negative length becomes 448 here, before the size estimate multiplies by
    // it.
    if (c.max_seq_len <= 0) c.max_seq_len = 448;
    config = c;

    bool accepted = !out_of_range && c.depth >= 1 && c.decoder_dim >= 1 && c.vocab_size >= 1;
    // Sizes become buffer sizes; a crafted file must not ask for gigabytes.
    for (int32_t size : {c.encoder_dim, c.nheads, c.head_dim, c.total_lookahead, c.d_model_frontend, c.c1})
        if (size < 0) accepted = false;
    if (accepted) {
        const double positions = static_cast<double>(c.max_seq_len) + 1.0;
        // Computed in double because the product of several 32-bit sizes could overflow an
        // integer. Depth 6, 8 heads of 64, 4096 tokens and length 448 give 449 positions: 2758656
        // cache values plus 1839104 for the vocabulary, times 4 bytes, is about 18 MB before the
        // convolution buffers, far below the limit of 1 GiB.
        const double bytes = 4.0 * (static_cast<double>(c.d_model_frontend) * 4.0 + static_cast<double>(c.c1) * 4.0 +
                                    2.0 * c.depth * static_cast<double>(c.nheads) * c.head_dim * positions +
                                    static_cast<double>(c.vocab_size) * positions);
        if (bytes > kMaxConfigBufferBytes) accepted = false;
    }
    if (!accepted) {
        OSTREVANE_LOG("Failed to parse streaming config JSON\n");
        return 1;
    }
    return 0;
}

// Both overloads pass the code and the session through ort_checked_session under the given name,
// and callers take any result but 0 as failure.
int32_t OstrevaneStreamingModel::open_session(OrtSession** session, const char* path, const char* name) {
    const int32_t code = ort_session_from_path(api, env, session_options, path, session, nullptr, nullptr);
    return ort_checked_session(code, *session, name);
}

int32_t OstrevaneStreamingModel::open_session(OrtSession** session, const void* data, uint64_t size,
                                              const char* name) {
    const int32_t code = ort_session_from_memory(api, env, session_options, data, size, session);
    return ort_checked_session(code, *session, name);
}

bool OstrevaneStreamingModel::can_load() {
    // Sessions opened by an earlier attempt stay until destruction, so a model
    // takes one load, whatever came of it.
    if (load_attempted_) {
        OSTREVANE_LOG("Error: the model was loaded before; a model takes one load");
        return false;
    }
    // Set before the api test, so an attempt refused for a null api counts as the one load too.
    load_attempted_ = true;
    if (api == nullptr) {
        OSTREVANE_LOG("Error: ort_api is nullptr");
        return false;
    }
    return true;
}

int32_t OstrevaneStreamingModel::load(const char* model_dir, const char* tokenizer_path, int32_t model_arch) {
    // Returns before can_load and so does not use up the one load. The code is 1 here, while the
    // failures checked below return -1.
    if (model_dir == nullptr) {
        OSTREVANE_LOG("Model directory is null\n");
        return 1;
    }
    if (!can_load()) return -1;
    const std::string dir = model_dir;
    const std::string split_model = join_path(dir, "frontend.model.ort");
    const std::string split_weights_path = join_path(dir, "frontend.weights.ort");
    const std::string frontend = join_path(dir, "frontend.ort");
    const std::string encoder = join_path(dir, "encoder.ort");
    const std::string adapter = join_path(dir, "adapter.ort");
    const std::string config_path = join_path(dir, "streaming_config.json");

    int32_t code = load_config(config_path.c_str());
    if (code != 0) {
        OSTREVANE_LOG("Error: %d", code);
        return -1;
    }
    // The split form is used only when both files are there; with one of them missing,
    // frontend.ort is opened instead. Once the pair is chosen, an error in it ends the load, with
    // no second try on frontend.ort.
    if (regular_file(split_model) && regular_file(split_weights_path)) {
        if (open_session(&frontend_session, split_model.c_str(), "frontend_session") != 0) return -1;
        code = load_frontend_split_weights_from_path(split_weights_path.c_str());
        if (code != 0) {
            OSTREVANE_LOG("Error: %d", code);
            return -1;
        }
    } else if (open_session(&frontend_session, frontend.c_str(), "frontend_session") != 0) {
        return -1;
    }
    if (open_session(&encoder_session, encoder.c_str(), "encoder_session") != 0) return -1;
    if (open_session(&adapter_session, adapter.c_str(), "adapter_session") != 0) return -1;
    if (open_session(&cross_kv_session, join_path(dir, "cross_kv.ort").c_str(), "cross_kv_session") != 0) return -1;
    if (open_session(&decoder_kv_session, join_path(dir, "decoder_kv.ort").c_str(), "decoder_kv_session") != 0)
        return -1;
    // Built last, so a load that failed earlier leaves this pointer null, and text_to_tokens and
    // tokens_to_text then return empty results.
    tokenizer = std::make_unique<BinTokenizer>(tokenizer_path, kSpaceMarker, 1);
    return 0;
}

// Follows the order of load, with the configuration already parsed by the caller. The frontend
// counts as split when a weights buffer that is not null and not empty is passed; its graph is
// then frontend_data.
int32_t OstrevaneStreamingModel::load_from_memory(
    const void* frontend_data, uint64_t frontend_size, const void* encoder_data, uint64_t encoder_size,
    const void* adapter_data, uint64_t adapter_size, const void* cross_kv_data, uint64_t cross_kv_size,
    const void* decoder_kv_data, uint64_t decoder_kv_size, const void* tokenizer_data, uint64_t tokenizer_size,
    const StreamingConfig& streaming_config, int32_t model_arch, const void* frontend_weights_data,
    uint64_t frontend_weights_size) {
    if (!can_load()) return -1;
    config = streaming_config;
    if (open_session(&frontend_session, frontend_data, frontend_size, "frontend_session") != 0) return -1;
    if (frontend_weights_data != nullptr && frontend_weights_size > 0) {
        const int32_t code = load_frontend_split_weights_from_memory(frontend_weights_data, frontend_weights_size);
        if (code != 0) {
            OSTREVANE_LOG("Error: %d", code);
            return -1;
        }
    }
    if (open_session(&encoder_session, encoder_data, encoder_size, "encoder_session") != 0) return -1;
    if (open_session(&adapter_session, adapter_data, adapter_size, "adapter_session") != 0) return -1;
    if (open_session(&cross_kv_session, cross_kv_data, cross_kv_size, "cross_kv_session") != 0) return -1;
    if (open_session(&decoder_kv_session, decoder_kv_data, decoder_kv_size, "decoder_kv_session") != 0) return -1;
    // Tested after the sessions are open, so a failure here leaves them in place until the
    // destructor releases them.
    if (tokenizer_data == nullptr || tokenizer_size == 0) {
        OSTREVANE_LOG("Error: tokenizer is nullptr");
        return -1;
    }
    tokenizer = std::make_unique<BinTokenizer>(tokenizer_data, static_cast<size_t>(tokenizer_size), kSpaceMarker, 1);
    return 0;
}

int32_t OstrevaneStreamingModel::load_frontend_split_weights_from_path(const char* path) {
    OrtSession* weights = nullptr;
    if (open_session(&weights, path, "weights_session") != 0) return -1;
    const int32_t result = collect_frontend_split_weights(weights);
    // The weights have been copied into split_weights by now, so this session is needed no longer,
    // whatever the result was.
    api->ReleaseSession(weights);
    return result;
}

int32_t OstrevaneStreamingModel::load_frontend_split_weights_from_memory(const void* data, uint64_t size) {
    OrtSession* weights = nullptr;
    if (open_session(&weights, data, size, "weights_session") != 0) return -1;
    const int32_t result = collect_frontend_split_weights(weights);
    api->ReleaseSession(weights);
    return result;
}

// Runs the weights graph once, without inputs, and keeps each output under its name, in output
// order. Returns -1 when the outputs cannot be counted or named, and 1 when there are none, the
// run fails or one is not usable float data.
int32_t OstrevaneStreamingModel::collect_frontend_split_weights(OrtSession* weights_session) {
    split_weights.clear();
    size_t count = 0;
    if (OSTREVANE_ORT_REPORT(api, api->SessionGetOutputCount(weights_session, &count))) return -1;
    if (count == 0) {
        OSTREVANE_LOG("frontend weights model produced no outputs\n");
        return 1;
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (OSTREVANE_ORT_REPORT(api, api->SessionGetOutputName(weights_session, i, allocator.get(), &name)))
            return -1;
        names.emplace_back(name);
        // The string holds its own copy, so the name goes back to the allocator that supplied it.
        allocator->Free(allocator.get(), name);
    }
    // Collected in a second loop because names must be complete first: growing the vector
    // relocates its strings, and pointers taken earlier could dangle.
    std::vector<const char*> name_pointers;
    for (const std::string& name : names) name_pointers.push_back(name.c_str());
    std::vector<OrtValue*> outputs(count, nullptr);
    if (OSTREVANE_ORT_REPORT(api, ort_run(api, weights_session, nullptr, nullptr, 0, name_pointers.data(), count,
                                          outputs.data(), "weights_session", log_ort_run)))
        return 1;
    int32_t result = 0;
    for (size_t i = 0; i < count && result == 0; ++i) {
        if (ort_get_value_type(api, outputs[i]) != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            OSTREVANE_LOG("frontend split weight %s is not float32\n", names[i].c_str());
            result = 1;
            // Leaves the loop instead of the function, so that the release of all outputs below
            // still happens.
            break;
        }
        OrtTensorData data;
        const float* values = ort_float_output(api, outputs[i], 0, names[i].c_str(), &data);
        if (values == nullptr) {
            result = 1;
            break;
        }
        FrontendSplitWeight weight;
        weight.name = names[i];
        weight.shape = data.shape;
        // A copy is needed because the outputs are released below, while split_weights stays with
        // the model.
        weight.data.assign(values, values + data.count);
        split_weights.push_back(std::move(weight));
    }
    for (OrtValue* value : outputs)
        if (value != nullptr) api->ReleaseValue(value);
    // All or nothing: if the third weight is refused, the two already stored are dropped as well.
    if (result != 0) split_weights.clear();
    return result;
}

std::vector<int32_t> OstrevaneStreamingModel::text_to_tokens(const std::string& text) const {
    if (!tokenizer) return {};
    return tokenizer->text_to_tokens(text);
}

std::string OstrevaneStreamingModel::tokens_to_text(const std::vector<int32_t>& tokens) const {
    if (!tokenizer) return {};
    return tokenizer->tokens_to_text(tokens, true);
}

// The caller owns the state. Its buffers are sized from config as it stands at this moment, so a
// state made before loading does not match the loaded model until it is reset with the new config.
std::unique_ptr<StreamingState> OstrevaneStreamingModel::create_state() const {
    auto state = std::make_unique<StreamingState>();
    state->reset(config);
    return state;
}
