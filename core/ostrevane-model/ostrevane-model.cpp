#include "core/ostrevane-model/ostrevane-model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "core/ort-utils/ort-model-runtime.h"
#include "core/ort-utils/ort-tensor-data.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/ostrevane-tensor-view.h"
#include "core/ostrevane-utils/audio-utils.h"
#include "core/ostrevane-utils/debug-utils.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/string-utils.h"

namespace {

constexpr const char* kSpaceMarker = "\xE2\x96\x81";
constexpr float kSampleRate = 16000.0f;

// The names of a session's inputs or outputs, fetched through the allocator.
bool session_names(const OrtApi* api, OrtSession* session, OrtAllocator* allocator, bool inputs,
                   std::vector<std::string>* names) {
    size_t count = 0;
    if (OSTREVANE_ORT_REPORT(api, inputs ? api->SessionGetInputCount(session, &count)
                                         : api->SessionGetOutputCount(session, &count)))
        return false;
    names->clear();
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (OSTREVANE_ORT_REPORT(api, inputs ? api->SessionGetInputName(session, i, allocator, &name)
                                             : api->SessionGetOutputName(session, i, allocator, &name)))
            return false;
        names->emplace_back(name);
        allocator->Free(allocator, name);
    }
    return true;
}

std::vector<const char*> pointers(const std::vector<std::string>& names) {
    std::vector<const char*> result;
    for (const std::string& name : names) result.push_back(name.c_str());
    return result;
}

void release_all(const OrtApi* api, std::vector<OrtValue*>& values) {
    for (OrtValue*& value : values) {
        if (value != nullptr) api->ReleaseValue(value);
        value = nullptr;
    }
}

// One cache entry of the decoder, kept on the host.
struct CacheEntry {
    std::vector<int64_t> shape;
    std::vector<float> data;
};

}  // namespace

OstrevaneModel::OstrevaneModel(bool log_ort_run, float max_tokens_per_second,
                               const std::vector<std::string>& ort_providers, const std::string& coreml_cache_dir)
    : max_tokens_per_second(max_tokens_per_second), log_ort_run(log_ort_run) {
    const OrtModelRuntime runtime = ort_open_model_runtime("OstrevaneModel", ort_providers, coreml_cache_dir);
    ort_api = runtime.api;
    ort_env = runtime.env;
    memory_info = runtime.memory_info;
    session_options = runtime.session_options;
    if (ort_api != nullptr) allocator = std::make_unique<OstrevaneOrtAllocator>(memory_info);
}

OstrevaneModel::~OstrevaneModel() {
    if (ort_api != nullptr)
        for (OrtSession* session : {encoder_session, decoder_session, alignment_session})
            if (session != nullptr) ort_api->ReleaseSession(session);
    allocator.reset();
    ort_release_model_runtime(ort_api, ort_env, memory_info, session_options);
}

int32_t OstrevaneModel::set_model_options_from_arch(int32_t model_arch) {
    if (model_arch == OSTREVANE_MODEL_ARCH_TINY) {
        num_layers = 6;
        num_kv_heads = 8;
        head_dim = 36;
        return 0;
    }
    if (model_arch == OSTREVANE_MODEL_ARCH_BASE) {
        num_layers = 8;
        num_kv_heads = 8;
        head_dim = 52;
        return 0;
    }
    OSTREVANE_LOG("Invalid model architecture: %d, must be OSTREVANE_MODEL_ARCH_TINY (0) or OSTREVANE_MODEL_ARCH_BASE "
                  "(1)\n",
                  model_arch);
    return 1;
}

int32_t OstrevaneModel::begin_load(int32_t model_arch) {
    // Sessions opened by an earlier attempt stay until destruction, so a model
    // takes one load, whatever came of it.
    if (load_attempted_) {
        OSTREVANE_LOG("Error: the model was loaded before; a model takes one load");
        return -1;
    }
    if (ort_api == nullptr) return -1;
    if (const int32_t code = set_model_options_from_arch(model_arch); code != 0) {
        OSTREVANE_LOG("Error: %d", code);
        return -1;
    }
    load_attempted_ = true;
    return 0;
}

int32_t OstrevaneModel::load(const char* encoder_path, const char* decoder_path, const char* tokenizer_path,
                             int32_t model_arch) {
    if (begin_load(model_arch) != 0) return -1;
    int32_t code = ort_session_from_path(ort_api, ort_env, session_options, encoder_path, &encoder_session, nullptr,
                                         nullptr);
    if (ort_checked_session(code, encoder_session, "encoder_session") != 0) return -1;
    code = ort_session_from_path(ort_api, ort_env, session_options, decoder_path, &decoder_session, nullptr, nullptr);
    if (ort_checked_session(code, decoder_session, "decoder_session") != 0) return -1;
    if (tokenizer_path == nullptr) {
        OSTREVANE_LOG("Error: tokenizer is nullptr");
        return -1;
    }
    tokenizer = std::make_unique<BinTokenizer>(tokenizer_path, kSpaceMarker, 0);
    loaded_ = true;
    return 0;
}

int32_t OstrevaneModel::load_from_memory(const void* encoder_data, size_t encoder_size, const void* decoder_data,
                                         size_t decoder_size, const void* tokenizer_data, size_t tokenizer_size,
                                         int32_t model_arch) {
    if (begin_load(model_arch) != 0) return -1;
    int32_t code = ort_session_from_memory(ort_api, ort_env, session_options, encoder_data, encoder_size,
                                           &encoder_session);
    if (ort_checked_session(code, encoder_session, "encoder_session") != 0) return -1;
    code = ort_session_from_memory(ort_api, ort_env, session_options, decoder_data, decoder_size, &decoder_session);
    if (ort_checked_session(code, decoder_session, "decoder_session") != 0) return -1;
    if (tokenizer_data == nullptr || tokenizer_size == 0) {
        OSTREVANE_LOG("Error: tokenizer is nullptr");
        return -1;
    }
    tokenizer = std::make_unique<BinTokenizer>(tokenizer_data, tokenizer_size, kSpaceMarker, 0);
    loaded_ = true;
    return 0;
}

int32_t OstrevaneModel::load_alignment_model(const char* path) {
    if (ort_api == nullptr) return -1;
    if (alignment_session != nullptr) ort_api->ReleaseSession(alignment_session);
    alignment_session = nullptr;
    const int32_t code =
        ort_session_from_path(ort_api, ort_env, session_options, path, &alignment_session, nullptr, nullptr);
    return ort_checked_session(code, alignment_session, "alignment_session");
}

int32_t OstrevaneModel::load_alignment_model_from_memory(const void* data, size_t size) {
    if (ort_api == nullptr) return -1;
    if (alignment_session != nullptr) ort_api->ReleaseSession(alignment_session);
    alignment_session = nullptr;
    const int32_t code = ort_session_from_memory(ort_api, ort_env, session_options, data, size, &alignment_session);
    return ort_checked_session(code, alignment_session, "alignment_session");
}

int32_t OstrevaneModel::replace_decoder_from_path(const char* path) {
    if (ort_api == nullptr) return -1;
    OrtSession* session = nullptr;
    const int32_t code = ort_session_from_path(ort_api, ort_env, session_options, path, &session, nullptr, nullptr);
    if (ort_checked_session(code, session, "decoder_session") != 0) return -1;
    if (decoder_session != nullptr) ort_api->ReleaseSession(decoder_session);
    decoder_session = session;
    return 0;
}

int32_t OstrevaneModel::transcribe(const float* samples, size_t count, const char** out_text) {
    if (out_text != nullptr) *out_text = nullptr;
    if (samples == nullptr || count == 0) {
        OSTREVANE_LOG("Audio data is nullptr or empty");
        return 1;
    }
    if (!loaded_ || encoder_session == nullptr || decoder_session == nullptr || !tokenizer) {
        OSTREVANE_LOG("Error: the model is not loaded");
        return -1;
    }
    const OrtApi* api = ort_api;

    // Encoder.
    std::vector<std::string> encoder_inputs, encoder_outputs;
    if (!session_names(api, encoder_session, allocator.get(), true, &encoder_inputs) ||
        !session_names(api, encoder_session, allocator.get(), false, &encoder_outputs))
        return -1;
    if (encoder_inputs.empty() || encoder_outputs.empty()) {
        OSTREVANE_LOG("Error: the encoder has no inputs or no outputs");
        return 1;
    }
    std::vector<int64_t> input_shape = ort_get_input_shape(api, encoder_session, 0);
    if (input_shape.size() != 2) {
        OSTREVANE_LOG("Error: the encoder's first input has %zu dimensions, expected 2", input_shape.size());
        return 1;
    }
    input_shape[0] = 1;
    input_shape[1] = static_cast<int64_t>(count);
    const int runtime_type = ort_get_input_type(api, encoder_session, 0);
    if (runtime_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        OSTREVANE_LOG("Error: the encoder's first input has element type %d, expected float32", runtime_type);
        return 1;
    }
    OstrevaneTensorView input_view(input_shape, from_ort_type(runtime_type), samples, "encoder_input_tensor");
    OstrevaneTensorView mask_view;
    const bool with_mask = encoder_inputs.size() >= 2;
    if (with_mask) {
        mask_view = OstrevaneTensorView({1, static_cast<int64_t>(count)}, OSTREVANE_TENSOR_INT64, nullptr,
                                        "encoder_attention_mask");
        if (int64_t* mask = mask_view.int64_data()) std::fill(mask, mask + count, int64_t{1});
    }
    std::vector<OrtValue*> inputs = {input_view.create_ort_value(api, memory_info)};
    if (with_mask) inputs.push_back(mask_view.create_ort_value(api, memory_info));
    if (std::find(inputs.begin(), inputs.end(), nullptr) != inputs.end()) {
        release_all(api, inputs);
        return -1;
    }
    std::vector<const char*> encoder_input_names = pointers(encoder_inputs);
    encoder_input_names.resize(inputs.size());
    const char* encoder_output_name = encoder_outputs[0].c_str();
    std::vector<OrtValue*> encoder_result(1, nullptr);
    OrtStatus* status = ort_run(api, encoder_session, encoder_input_names.data(), inputs.data(), inputs.size(),
                                &encoder_output_name, 1, encoder_result.data(), "encoder_session", log_ort_run);
    release_all(api, inputs);
    if (OSTREVANE_ORT_REPORT(api, status)) return -1;
    OrtTensorData hidden_info;
    const float* hidden = ort_float_output(api, encoder_result[0], 1, encoder_outputs[0].c_str(), &hidden_info);
    if (hidden == nullptr || hidden_info.shape.size() != 3 || hidden_info.shape[0] != 1 ||
        hidden_info.shape[1] < 1 || hidden_info.shape[2] < 1) {
        if (hidden != nullptr) OSTREVANE_LOG("Error: the encoder output is not [1, frames, width]");
        release_all(api, encoder_result);
        return -1;
    }
    const std::vector<int64_t> hidden_shape = hidden_info.shape;
    std::vector<float> hidden_states(hidden, hidden + hidden_info.count);
    release_all(api, encoder_result);
    const int32_t frames = static_cast<int32_t>(hidden_shape[1]);

    // Decoder inputs and outputs.
    std::vector<std::string> decoder_inputs, decoder_outputs;
    if (!session_names(api, decoder_session, allocator.get(), true, &decoder_inputs) ||
        !session_names(api, decoder_session, allocator.get(), false, &decoder_outputs))
        return -1;
    const size_t plain_count = 4 * static_cast<size_t>(num_layers) + 3;
    if (decoder_inputs.size() != plain_count && decoder_inputs.size() != plain_count + 1) {
        OSTREVANE_LOG("Expected decoder input count to be %zu or %zu, but got %zu. This often indicates you're "
                      "specifying the wrong model architecture (for example tiny instead of base).\n",
                      plain_count, plain_count + 1, decoder_inputs.size());
        return 1;
    }
    if (decoder_outputs.empty()) {
        OSTREVANE_LOG("Error: the decoder has no outputs");
        return 1;
    }
    const std::map<std::string, size_t> input_index = build_name_index(pointers(decoder_inputs));
    const std::map<std::string, size_t> output_index = build_name_index(pointers(decoder_outputs));
    const std::vector<const char*> input_names = pointers(decoder_inputs);
    const std::vector<const char*> output_names = pointers(decoder_outputs);

    // Length limit.
    const float limit = std::ceil(static_cast<float>(count) / kSampleRate * max_tokens_per_second);
    const int32_t max_tokens =
        !(limit >= 1.0f) ? 0
                         : limit >= static_cast<float>(std::numeric_limits<int32_t>::max())
                               ? std::numeric_limits<int32_t>::max()
                               : static_cast<int32_t>(limit);

    // An empty cache: one position of zeros for every entry.
    std::vector<std::string> suffixes;
    std::map<std::string, CacheEntry> cache;
    for (int32_t layer = 0; layer < num_layers; ++layer)
        for (const char* kind : {"decoder", "encoder"})
            for (const char* part : {"key", "value"}) {
                const std::string suffix = std::to_string(layer) + "." + kind + "." + part;
                suffixes.push_back(suffix);
                CacheEntry entry;
                entry.shape = {1, num_kv_heads, 1, head_dim};
                entry.data.assign(static_cast<size_t>(num_kv_heads) * static_cast<size_t>(head_dim), 0.0f);
                cache["past_key_values." + suffix] = std::move(entry);
            }

    std::vector<int64_t> tokens = {kStartToken};
    int64_t step_input = kStartToken;
    std::vector<float> capture;
    uint32_t capture_heads = 0;
    uint32_t capture_frames = 0;
    int32_t capture_count = 0;
    const bool capturing = alignment_session == nullptr;

    for (int32_t step = 0; step < max_tokens;) {
        std::vector<OrtValue*> values(decoder_inputs.size(), nullptr);
        auto fail = [&](int32_t code) {
            release_all(api, values);
            return code;
        };
        auto bind = [&](const std::string& name, OrtValue* value) -> int32_t {
            if (value == nullptr) return -1;
            auto found = input_index.find(name);
            if (found == input_index.end()) {
                api->ReleaseValue(value);
                return 0;
            }
            if (values[found->second] != nullptr) {
                api->ReleaseValue(value);
                OSTREVANE_LOG("Decoder input data for key %s is not nullptr\n", name.c_str());
                return 1;
            }
            values[found->second] = value;
            return 0;
        };
        bool use_cache = step > 0;
        int32_t code = bind("input_ids", wrap_value(&step_input, sizeof step_input, {1, 1},
                                                    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64));
        if (code == 0)
            code = bind("encoder_hidden_states", wrap_value(hidden_states.data(), hidden_states.size() * sizeof(float),
                                                            hidden_shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
        if (code == 0 && with_mask && input_index.count("encoder_attention_mask") > 0)
            code = bind("encoder_attention_mask", mask_view.create_ort_value(api, memory_info));
        if (code == 0)
            code = bind("use_cache_branch",
                        wrap_value(&use_cache, sizeof use_cache, {1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL));
        if (code != 0) return fail(code);
        for (const std::string& suffix : suffixes) {
            const std::string key = "past_key_values." + suffix;
            if (input_index.find(key) == input_index.end()) {
                OSTREVANE_LOG("Error: decoder_input_name_to_index.find(key) != decoder_input_name_to_index.end() is "
                              "false");
                return fail(-1);
            }
            CacheEntry& entry = cache[key];
            code = bind(key, wrap_value(entry.data.data(), entry.data.size() * sizeof(float), entry.shape,
                                        ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
            if (code != 0) return fail(code);
        }
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i] == nullptr) {
                OSTREVANE_LOG("Decoder input %s is nullptr\n", decoder_inputs[i].c_str());
                return fail(1);
            }

        std::vector<OrtValue*> outputs(decoder_outputs.size(), nullptr);
        status = ort_run(api, decoder_session, input_names.data(), values.data(), values.size(), output_names.data(),
                         output_names.size(), outputs.data(), "decoder_session", log_ort_run);
        release_all(api, values);
        if (OSTREVANE_ORT_REPORT(api, status)) return -1;
        auto fail_outputs = [&](int32_t result) {
            release_all(api, outputs);
            return result;
        };

        int64_t next = 0;
        try {
            OstrevaneTensorView logits(api, outputs[0], "logits_tensor");
            if (logits.type() != OSTREVANE_TENSOR_FLOAT32 || logits.num_elements() == 0) {
                OSTREVANE_LOG("Error: the decoder's logits are not float32 values");
                return fail_outputs(-1);
            }
            next = static_cast<int64_t>(logits.argmax());
        } catch (const std::exception& error) {
            OSTREVANE_LOG("Error: %s", error.what());
            return fail_outputs(-1);
        }
        // Every present output is checked before the cache changes.
        std::vector<std::pair<CacheEntry*, CacheEntry>> updates;
        for (const std::string& suffix : suffixes) {
            if (step > 0 && suffix.find("decoder") == std::string::npos) continue;
            const std::string name = "present." + suffix;
            auto found = output_index.find(name);
            if (found == output_index.end()) {
                OSTREVANE_LOG("Error: the decoder has no output %s", name.c_str());
                return fail_outputs(-1);
            }
            OrtTensorData present;
            const float* data = ort_float_output(api, outputs[found->second], 0, name.c_str(), &present);
            if (data == nullptr) return fail_outputs(-1);
            if (present.shape.size() != 4 || present.shape[0] != 1 || present.shape[1] != num_kv_heads ||
                present.shape[3] != head_dim || present.shape[2] < 1) {
                OSTREVANE_LOG("Error: %s is not [1, %d, positions, %d]", name.c_str(), num_kv_heads, head_dim);
                return fail_outputs(-1);
            }
            updates.emplace_back(&cache["past_key_values." + suffix],
                                 CacheEntry{present.shape, std::vector<float>(data, data + present.count)});
        }
        std::vector<float> step_capture;
        int32_t step_count = 0;
        if (capturing) {
            for (int32_t layer = 0; layer < num_layers; ++layer) {
                const std::string name = "cross_attentions." + std::to_string(layer);
                auto found = output_index.find(name);
                if (found == output_index.end()) continue;
                OrtTensorData attention;
                const float* data = ort_float_output(api, outputs[found->second], 1, name.c_str(), &attention);
                if (data == nullptr) return fail_outputs(-1);
                if (attention.shape.size() < 4 || attention.shape[1] < 1 || attention.shape[3] < 1) {
                    OSTREVANE_LOG("Error: %s is not [1, heads, 1, frames]", name.c_str());
                    return fail_outputs(-1);
                }
                if (capture_count == 0 && step_count == 0) {
                    capture_heads = static_cast<uint32_t>(attention.shape[1]);
                    capture_frames = static_cast<uint32_t>(attention.shape[3]);
                }
                if (attention.count != static_cast<size_t>(capture_heads) * capture_frames) {
                    OSTREVANE_LOG("Error: %s holds %zu values, expected %u heads x %u frames", name.c_str(),
                                  attention.count, capture_heads, capture_frames);
                    return fail_outputs(-1);
                }
                step_capture.insert(step_capture.end(), data, data + attention.count);
                ++step_count;
            }
        }
        release_all(api, outputs);
        for (auto& [entry, value] : updates) *entry = std::move(value);
        capture.insert(capture.end(), step_capture.begin(), step_capture.end());
        capture_count += step_count;

        tokens.push_back(next);
        if (next == kEndToken) break;
        step_input = next;
        ++step;
    }

    std::string text;
    try {
        text = tokenizer->tokens_to_text(tokens, true);
    } catch (const std::exception& error) {
        OSTREVANE_LOG("Error: %s", error.what());
        return -1;
    }
    if (alignment_session != nullptr) {
        encoder_frames = frames;
        encoder_hidden_size = static_cast<int32_t>(hidden_shape[2]);
        encoder_hidden_states = std::move(hidden_states);
    }
    if (capture_count >= 1 || alignment_session != nullptr) last_tokens = tokens;
    if (capture_count >= 1) {
        cross_attention_weights = std::move(capture);
        cross_attention_heads = capture_heads;
        cross_attention_frames = capture_frames;
        cross_attention_count = capture_count;
    }
    last_text = std::move(text);
    if (out_text != nullptr) *out_text = last_text.c_str();
    return 0;
}

OrtValue* OstrevaneModel::wrap_value(void* data, size_t bytes, const std::vector<int64_t>& shape,
                                     ONNXTensorElementDataType type) const {
    OrtValue* value = nullptr;
    if (OSTREVANE_ORT_REPORT(ort_api, ort_api->CreateTensorWithDataAsOrtValue(memory_info, data, bytes, shape.data(),
                                                                              shape.size(), type, &value)))
        return nullptr;
    return value;
}

int32_t OstrevaneModel::transcribe_wav(const char* path, const char** out_text) {
    if (out_text != nullptr) *out_text = nullptr;
    if (path == nullptr) {
        OSTREVANE_LOG("WAV path is nullptr\n");
        return 1;
    }
    float* samples = nullptr;
    size_t count = 0;
    uint32_t rate = 0;
    if (!load_wav_data(path, &samples, &count, &rate)) {
        OSTREVANE_LOG("Failed to load WAV file '%s'\n", path);
        return 1;
    }
    std::vector<float> audio(samples, samples + count);
    std::free(samples);
    // The recogniser hears 16 kHz; other rates are converted on entry.
    if (rate != 16000) {
        try {
            audio = resample_audio(audio, static_cast<float>(rate), kSampleRate);
        } catch (const std::exception& error) {
            OSTREVANE_LOG("Failed to load WAV file '%s': %s\n", path, error.what());
            return 1;
        }
    }
    return transcribe(audio.data(), audio.size(), out_text);
}

int32_t OstrevaneModel::compute_word_timestamps(float duration_seconds, std::vector<WordTiming>& out_words) {
    out_words.clear();
    if (last_tokens.size() < 2 || !tokenizer) return 1;
    const std::vector<int32_t> tokens(last_tokens.begin(), last_tokens.end());

    if (!cross_attention_weights.empty() && cross_attention_count >= 1) {
        const size_t heads = cross_attention_heads;
        const size_t frames = cross_attention_frames;
        const size_t layers = static_cast<size_t>(std::max(0, num_layers));
        const size_t entries = static_cast<size_t>(cross_attention_count);
        // The capture is consumed whatever comes of it.
        std::vector<float> capture = std::move(cross_attention_weights);
        cross_attention_weights.clear();
        cross_attention_count = 0;
        if (layers == 0 || entries % layers != 0 || heads == 0 || frames == 0 ||
            capture.size() != entries * heads * frames) {
            OSTREVANE_LOG("Error: %zu captured tensors of %zu values do not make whole steps of %zu layers", entries,
                          capture.size(), layers);
            return 1;
        }
        const size_t steps = entries / layers;
        // [steps][layers][heads][frames] to [layers][heads][steps][frames].
        std::vector<float> arranged(capture.size());
        for (size_t s = 0; s < steps; ++s)
            for (size_t l = 0; l < layers; ++l)
                for (size_t h = 0; h < heads; ++h)
                    std::copy_n(capture.begin() + static_cast<std::ptrdiff_t>(((s * layers + l) * heads + h) * frames),
                                frames,
                                arranged.begin() + static_cast<std::ptrdiff_t>(((l * heads + h) * steps + s) * frames));
        const float seconds_per_frame = duration_seconds / static_cast<float>(frames);
        out_words = align_words_from_cross_attention(arranged.data(), static_cast<int32_t>(layers),
                                                     static_cast<int32_t>(heads), static_cast<int32_t>(steps),
                                                     static_cast<int32_t>(frames), tokens, seconds_per_frame,
                                                     *tokenizer, static_cast<int32_t>(kEndToken));
        return 0;
    }

    if (alignment_session == nullptr || encoder_hidden_states.empty()) return 1;
    const OrtApi* api = ort_api;
    std::vector<OrtValue*> inputs = {
        wrap_value(last_tokens.data(), last_tokens.size() * sizeof(int64_t),
                   {1, static_cast<int64_t>(last_tokens.size())}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64),
        wrap_value(encoder_hidden_states.data(), encoder_hidden_states.size() * sizeof(float),
                   {1, encoder_frames, encoder_hidden_size}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)};
    if (inputs[0] == nullptr || inputs[1] == nullptr) {
        release_all(api, inputs);
        return -1;
    }
    std::vector<std::string> names;
    if (!session_names(api, alignment_session, allocator.get(), false, &names)) {
        release_all(api, inputs);
        return -1;
    }
    const char* input_names[2] = {"input_ids", "encoder_hidden_states"};
    const std::vector<const char*> output_names = pointers(names);
    std::vector<OrtValue*> outputs(names.size(), nullptr);
    OrtStatus* status = ort_run(api, alignment_session, input_names, inputs.data(), 2, output_names.data(),
                                output_names.size(), outputs.data(), "alignment_session", log_ort_run);
    release_all(api, inputs);
    if (OSTREVANE_ORT_REPORT(api, status)) {
        release_all(api, outputs);
        return 1;
    }
    const int64_t layers = static_cast<int64_t>(names.size()) - 1;
    if (layers <= 0) {
        release_all(api, outputs);
        return 1;
    }
    OrtTensorData first;
    if (ort_float_output(api, outputs[1], 1, names[1].c_str(), &first) == nullptr || first.shape.size() != 4 ||
        first.shape[1] < 1 || first.shape[2] < 1 || first.shape[3] < 1) {
        if (first.data != nullptr) OSTREVANE_LOG("Error: %s is not [1, heads, tokens, frames]", names[1].c_str());
        release_all(api, outputs);
        return -1;
    }
    const int64_t heads = first.shape[1];
    const int64_t rows = first.shape[2];
    const int64_t frames = first.shape[3];
    const size_t per_layer = static_cast<size_t>(heads * rows * frames);
    std::vector<float> attention;
    attention.reserve(per_layer * static_cast<size_t>(layers));
    for (int64_t l = 1; l <= layers; ++l) {
        const float* data = ort_float_output(api, outputs[static_cast<size_t>(l)], per_layer,
                                             names[static_cast<size_t>(l)].c_str());
        if (data == nullptr) {
            release_all(api, outputs);
            return -1;
        }
        attention.insert(attention.end(), data, data + per_layer);
    }
    release_all(api, outputs);
    const float seconds_per_frame = duration_seconds / static_cast<float>(frames);
    out_words = align_words_from_cross_attention(attention.data(), static_cast<int32_t>(layers),
                                                 static_cast<int32_t>(heads), static_cast<int32_t>(rows),
                                                 static_cast<int32_t>(frames), tokens, seconds_per_frame, *tokenizer,
                                                 static_cast<int32_t>(kEndToken));
    return 0;
}
