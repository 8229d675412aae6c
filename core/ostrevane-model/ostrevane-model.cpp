/*
 * Turns 16 kHz audio into text with an encoder and a decoder session of ONNX Runtime, and gives
 * the words of the last transcription their times. After its one load, a model encodes a clip once
 * and then runs the decoder token by token, feeding each token and the key/value cache into the
 * next step. A successful transcription also keeps what timing needs: the decoder's
 * cross-attention where it gives any or, with an alignment model, the encoder's output. Word
 * timing reads that stored state, so it has to follow a transcription.
 */
#include "core/ostrevane-model/ostrevane-model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "core/ort-utils/ort-model-runtime.h"
#include "core/ort-utils/ort-tensor-data.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/ort-value-list.h"
#include "core/ort-utils/ostrevane-tensor-view.h"
#include "core/ostrevane-utils/audio-utils.h"
#include "core/ostrevane-utils/debug-utils.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/string-utils.h"

namespace {

constexpr const char* kSpaceMarker = "\xE2\x96\x81";
// The step limit counts seconds at this rate and the WAV path resamples to it. transcribe takes no
// rate, so samples passed to it directly must already be at 16 kHz.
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
        // The string takes a copy, after which the name goes back to the same allocator that ONNX
        // Runtime took it from. On a failure the list may be partly filled, so callers drop it
        // when the result is false.
        names->emplace_back(name);
        allocator->Free(allocator, name);
    }
    return true;
}

// The pointers lead into the strings of `names`: they hold only while that vector lives and is not
// changed.
std::vector<const char*> pointers(const std::vector<std::string>& names) {
    std::vector<const char*> result;
    for (const std::string& name : names) result.push_back(name.c_str());
    return result;
}

// One cache entry of the decoder, kept on the host.
struct CacheEntry {
    // The shape travels with the data because the number of positions, its third dimension, may
    // differ from step to step.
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
    // Without the API no allocator is made and the object still exists; the failure shows later,
    // when the load functions return -1.
    if (ort_api != nullptr) allocator = std::make_unique<OstrevaneOrtAllocator>(memory_info);
}

OstrevaneModel::~OstrevaneModel() {
    // Sessions are raw handles and go first, while the environment and options they were opened
    // with still exist. The allocator was built on memory_info, so it is dropped before the
    // runtime is released.
    if (ort_api != nullptr)
        for (OrtSession* session : {encoder_session, decoder_session, alignment_session})
            if (session != nullptr) ort_api->ReleaseSession(session);
    allocator.reset();
    ort_release_model_runtime(ort_api, ort_env, memory_info, session_options);
}

// Sets the sizes the decoder is checked against: the layer count fixes how many inputs it must
// have, heads and head_dim the shape of each cache entry. An unknown architecture leaves the sizes
// as they were and returns 1, which begin_load turns into -1.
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
    // Set only after the runtime and architecture checks, so a call with a wrong architecture does
    // not use up the one load.
    load_attempted_ = true;
    return 0;
}

// Opens the encoder, the decoder and the tokenizer in that order and stops at the first that
// fails. A session opened before the failure stays with the object until the destructor releases
// it.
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
    // Set last: after a load that stopped halfway this is still false, and transcribe refuses to
    // run even if both sessions are open.
    loaded_ = true;
    return 0;
}

// Takes the same steps as load, with buffers in place of paths, and shares its single attempt:
// after one of the two has been tried with a valid architecture, the other is refused as well.
int32_t OstrevaneModel::load_from_memory(const void* encoder_data, size_t encoder_size, const void* decoder_data,
                                         size_t decoder_size, const void* tokenizer_data, size_t tokenizer_size,
                                         int32_t model_arch) {
    if (begin_load(model_arch) != 0) return -1;
    int32_t code = ort_session_from_memory(ort_api, ort_env, session_options, encoder_data, encoder_size,
                                           &encoder_session);
    if (ort_checked_session(code, encoder_session, "encoder_session") != 0) return -1;
    code = ort_session_from_memory(ort_api, ort_env, session_options, decoder_data, decoder_size, &decoder_session);
    if (ort_checked_session(code, decoder_session, "decoder_session") != 0) return -1;
    // An empty buffer is refused like a null one, before the tokenizer is built.
    if (tokenizer_data == nullptr || tokenizer_size == 0) {
        OSTREVANE_LOG("Error: tokenizer is nullptr");
        return -1;
    }
    tokenizer = std::make_unique<BinTokenizer>(tokenizer_data, tokenizer_size, kSpaceMarker, 0);
    loaded_ = true;
    return 0;
}

// May be called again, and does not need load first. The old session is released before the new
// one is opened, so after a failure there is no alignment model and transcribe goes back to
// capturing the decoder's cross-attention.
int32_t OstrevaneModel::load_alignment_model(const char* path) {
    if (ort_api == nullptr) return -1;
    if (alignment_session != nullptr) ort_api->ReleaseSession(alignment_session);
    alignment_session = nullptr;
    const int32_t code =
        ort_session_from_path(ort_api, ort_env, session_options, path, &alignment_session, nullptr, nullptr);
    return ort_checked_session(code, alignment_session, "alignment_session");
}

// Same replacement rule as the path version: a failed call leaves no alignment session behind.
int32_t OstrevaneModel::load_alignment_model_from_memory(const void* data, size_t size) {
    if (ort_api == nullptr) return -1;
    if (alignment_session != nullptr) ort_api->ReleaseSession(alignment_session);
    alignment_session = nullptr;
    const int32_t code = ort_session_from_memory(ort_api, ort_env, session_options, data, size, &alignment_session);
    return ort_checked_session(code, alignment_session, "alignment_session");
}

// Opens the new decoder before letting the old one go, so a failure leaves the working decoder in
// place. It does not mark the model as loaded. The new decoder's names are read at the next
// transcribe, where its input count must still fit the architecture chosen at load.
int32_t OstrevaneModel::replace_decoder_from_path(const char* path) {
    if (ort_api == nullptr) return -1;
    OrtSession* session = nullptr;
    const int32_t code = ort_session_from_path(ort_api, ort_env, session_options, path, &session, nullptr, nullptr);
    if (ort_checked_session(code, session, "decoder_session") != 0) return -1;
    if (decoder_session != nullptr) ort_api->ReleaseSession(decoder_session);
    decoder_session = session;
    return 0;
}

namespace {

// The encoder's output, and the mask the decoder may be given too.
struct EncodedAudio {
    std::vector<int64_t> shape;  // [1, frames, width]
    std::vector<float> hidden_states;
    OstrevaneTensorView mask;  // [1, samples] of ones, only with_mask
    // Follows the encoder's input count, not the decoder's: the decoder may still have no input
    // for the mask, and then it is simply not bound.
    bool with_mask = false;
};

// The decoder's inputs and outputs, by name and by position.
struct DecoderLayout {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    // A position found here is also the slot in the step's value list, because values and names
    // are passed to the run in the same order.
    std::map<std::string, size_t> input_index;
    std::map<std::string, size_t> output_index;
    // These point into `inputs` and `outputs` above, so a copied layout would still refer to the
    // strings of the original.
    std::vector<const char*> input_names;
    std::vector<const char*> output_names;
};

// The key/value cache on the host: one entry per suffix ("0.decoder.key",
// "0.decoder.value", "0.encoder.key", ...), under "past_key_values." + suffix.
struct DecoderCache {
    // Fixes the order in which entries are bound and read back; the map is only for lookup by full
    // name.
    std::vector<std::string> suffixes;
    std::map<std::string, CacheEntry> entries;
};

// Cross-attention of the decoder steps: step order, layer order within a
// step, each tensor heads x 1 x frames values.
struct AttentionCapture {
    std::vector<float> weights;
    uint32_t heads = 0;
    uint32_t frames = 0;
    // Counts tensors, not steps: five steps of a decoder that gives all six layers make 30. The
    // weights then hold count x heads x frames values.
    int32_t count = 0;
};

// Puts the value the factory makes into the slot of the input name: 0 when
// bound or when the decoder has no such input (nothing is made then), 1
// when the slot is taken, -1 when no value could be made.
template <typename MakeValue>
int32_t bind_input(const DecoderLayout& layout, OrtValueList& values, const std::string& name, MakeValue make) {
    const auto found = layout.input_index.find(name);
    // A name the decoder lacks is no error here, which makes the mask optional. Callers that need
    // an input must look for it themselves.
    if (found == layout.input_index.end()) return 0;
    if (values[found->second] != nullptr) {
        OSTREVANE_LOG("Decoder input data for key %s is not nullptr\n", name.c_str());
        return 1;
    }
    OrtValue* value = make();
    if (value == nullptr) return -1;
    values.data()[found->second] = value;
    return 0;
}

// Runs the encoder over the samples. 0, 1 for an encoder that does not fit,
// -1 for a runtime failure.
int32_t encode(OstrevaneModel& model, const float* samples, size_t count, EncodedAudio& out) {
    const OrtApi* api = model.ort_api;
    std::vector<std::string> input_names, output_names;
    if (!session_names(api, model.encoder_session, model.allocator.get(), true, &input_names) ||
        !session_names(api, model.encoder_session, model.allocator.get(), false, &output_names))
        return -1;
    if (input_names.empty() || output_names.empty()) {
        OSTREVANE_LOG("Error: the encoder has no inputs or no outputs");
        return 1;
    }
    // Only the rank of the declared shape matters; both dimensions are overwritten below with one
    // clip of `count` samples.
    std::vector<int64_t> input_shape = ort_get_input_shape(api, model.encoder_session, 0);
    if (input_shape.size() != 2) {
        OSTREVANE_LOG("Error: the encoder's first input has %zu dimensions, expected 2", input_shape.size());
        return 1;
    }
    input_shape[0] = 1;
    input_shape[1] = static_cast<int64_t>(count);
    const int runtime_type = ort_get_input_type(api, model.encoder_session, 0);
    // The samples are handed over as float32 without conversion, so an encoder of another element
    // type cannot be fed.
    if (runtime_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        OSTREVANE_LOG("Error: the encoder's first input has element type %d, expected float32", runtime_type);
        return 1;
    }
    OstrevaneTensorView input_view(input_shape, from_ort_type(runtime_type), samples, "encoder_input_tensor");
    // The encoder's inputs are taken by position: the first is the audio, a second is treated as
    // the mask.
    out.with_mask = input_names.size() >= 2;
    if (out.with_mask) {
        out.mask = OstrevaneTensorView({1, static_cast<int64_t>(count)}, OSTREVANE_TENSOR_INT64, nullptr,
                                       "encoder_attention_mask");
        // One clip is run alone and without padding, so the mask marks each sample as real.
        if (int64_t* mask = out.mask.int64_data()) std::fill(mask, mask + count, int64_t{1});
    }
    OrtValueList inputs(api);
    inputs.push_back(input_view.create_ort_value(api, model.memory_info));
    if (out.with_mask) inputs.push_back(out.mask.create_ort_value(api, model.memory_info));
    if (!inputs.complete()) return -1;
    std::vector<const char*> names = pointers(input_names);
    // Names and values must be equally many. An encoder with three inputs has two values bound
    // here, so its third name is dropped.
    names.resize(inputs.size());
    const char* output_name = output_names[0].c_str();
    OrtValueList result(api, 1);
    OrtStatus* status = ort_run(api, model.encoder_session, names.data(), inputs.inputs(), inputs.size(), &output_name,
                                1, result.data(), "encoder_session", model.log_ort_run);
    inputs.release();
    if (OSTREVANE_ORT_REPORT(api, status)) return -1;
    OrtTensorData hidden_info;
    const float* hidden = ort_float_output(api, result[0], 1, output_names[0].c_str(), &hidden_info);
    // The decoder gets this shape unchanged and the frame count later divides the duration, so a
    // batch other than one and empty dimensions are refused here.
    if (hidden == nullptr || hidden_info.shape.size() != 3 || hidden_info.shape[0] != 1 || hidden_info.shape[1] < 1 ||
        hidden_info.shape[2] < 1) {
        if (hidden != nullptr) OSTREVANE_LOG("Error: the encoder output is not [1, frames, width]");
        return -1;
    }
    out.shape = hidden_info.shape;
    // Copied because the decoder reads these values at each step and the alignment model perhaps
    // later still, long after the local result list is gone.
    out.hidden_states.assign(hidden, hidden + hidden_info.count);
    return 0;
}

// The decoder's names, checked against the architecture: 0, 1 for a
// decoder that does not fit, -1 for a runtime failure.
int32_t read_decoder_layout(OstrevaneModel& model, DecoderLayout& layout) {
    const OrtApi* api = model.ort_api;
    if (!session_names(api, model.decoder_session, model.allocator.get(), true, &layout.inputs) ||
        !session_names(api, model.decoder_session, model.allocator.get(), false, &layout.outputs))
        return -1;
    // Four cache inputs per layer (key and value, for decoder and encoder) plus the token, the
    // encoder output and the cache switch; one more when there is a mask. Six layers make 27 or
    // 28, eight make 35 or 36, so a mixed-up architecture is caught here.
    const size_t plain_count = 4 * static_cast<size_t>(model.num_layers) + 3;
    if (layout.inputs.size() != plain_count && layout.inputs.size() != plain_count + 1) {
        OSTREVANE_LOG("Expected decoder input count to be %zu or %zu, but got %zu. This often indicates you're "
                      "specifying the wrong model architecture (for example tiny instead of base).\n",
                      plain_count, plain_count + 1, layout.inputs.size());
        return 1;
    }
    if (layout.outputs.empty()) {
        OSTREVANE_LOG("Error: the decoder has no outputs");
        return 1;
    }
    // Taken only now that the name lists are complete, as adding a name could move the strings
    // these pointers lead to.
    layout.input_names = pointers(layout.inputs);
    layout.output_names = pointers(layout.outputs);
    layout.input_index = build_name_index(layout.input_names);
    layout.output_index = build_name_index(layout.output_names);
    return 0;
}

// The stop rule of length: ceil(samples / 16000 x tokens per second)
// decoder steps at most, computed in float32.
int32_t max_decoder_steps(size_t count, float max_tokens_per_second) {
    // One second at 6.5 tokens per second gives ceil(6.5) = 7 steps.
    const float limit = std::ceil(static_cast<float>(count) / kSampleRate * max_tokens_per_second);
    // Written as a negation so that NaN ends here too, along with zero and negative limits. No
    // step is run then.
    if (!(limit >= 1.0f)) return 0;
    // As a float the int32 maximum rounds up to 2147483648, so what gets past this line fits the
    // cast.
    if (limit >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(limit);
}

// One position of zeros for every cache entry.
DecoderCache empty_cache(const OstrevaneModel& model) {
    DecoderCache cache;
    for (int32_t layer = 0; layer < model.num_layers; ++layer)
        for (const char* kind : {"decoder", "encoder"})
            for (const char* part : {"key", "value"}) {
                const std::string suffix = std::to_string(layer) + "." + kind + "." + part;
                cache.suffixes.push_back(suffix);
                CacheEntry entry;
                entry.shape = {1, model.num_kv_heads, 1, model.head_dim};
                entry.data.assign(static_cast<size_t>(model.num_kv_heads) * static_cast<size_t>(model.head_dim), 0.0f);
                cache.entries["past_key_values." + suffix] = std::move(entry);
            }
    return cache;
}

// The inputs of one decoder step: the step's token, the encoder output,
// its mask when both sides have one, the cache branch and every cache entry.
int32_t bind_step_inputs(OstrevaneModel& model, const DecoderLayout& layout, EncodedAudio& audio,
                         int64_t& step_input, bool& use_cache, DecoderCache& cache, OrtValueList& values) {
    const OrtApi* api = model.ort_api;
    auto wrap = [&](void* data, size_t bytes, const std::vector<int64_t>& shape, ONNXTensorElementDataType type) {
        return wrap_tensor(api, model.memory_info, data, bytes, shape, type);
    };
    int32_t code = bind_input(layout, values, "input_ids", [&] {
        return wrap(&step_input, sizeof step_input, {1, 1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    });
    if (code == 0)
        code = bind_input(layout, values, "encoder_hidden_states", [&] {
            return wrap(audio.hidden_states.data(), audio.hidden_states.size() * sizeof(float), audio.shape,
                        ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        });
    // Needs a mask from the encoder side; bind_input then sees to the decoder side.
    if (code == 0 && audio.with_mask)
        code = bind_input(layout, values, "encoder_attention_mask",
                          [&] { return audio.mask.create_ort_value(api, model.memory_info); });
    if (code == 0)
        code = bind_input(layout, values, "use_cache_branch", [&] {
            return wrap(&use_cache, sizeof use_cache, {1}, ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL);
        });
    if (code != 0) return code;
    for (const std::string& suffix : cache.suffixes) {
        const std::string key = "past_key_values." + suffix;
        // bind_input would pass over a missing name without a word, but a decoder that lacks a
        // cache input would lose its past, so these names are required.
        if (layout.input_index.find(key) == layout.input_index.end()) {
            OSTREVANE_LOG("Error: decoder_input_name_to_index.find(key) != decoder_input_name_to_index.end() is "
                          "false");
            return -1;
        }
        CacheEntry& entry = cache.entries[key];
        code = bind_input(layout, values, key, [&] {
            return wrap(entry.data.data(), entry.data.size() * sizeof(float), entry.shape,
                        ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        });
        if (code != 0) return code;
    }
    // Catches inputs nothing was bound to: an unknown name, or a mask input when the encoder made
    // no mask. The run is not started with an empty slot.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == nullptr) {
            OSTREVANE_LOG("Decoder input %s is nullptr\n", layout.inputs[i].c_str());
            return 1;
        }
    return 0;
}

// The cache's new entries from the step's "present." outputs (at later
// steps only the decoder side), every one checked before any is used.
int32_t read_present(const OstrevaneModel& model, const DecoderLayout& layout, OrtValueList& outputs, int32_t step,
                     DecoderCache& cache, std::vector<std::pair<CacheEntry*, CacheEntry>>& updates) {
    for (const std::string& suffix : cache.suffixes) {
        // The encoder side depends on the audio alone, so its entries from step 0 serve the whole
        // clip. The test works on names like "3.encoder.key", in which "decoder" does not occur.
        if (step > 0 && suffix.find("decoder") == std::string::npos) continue;
        const std::string name = "present." + suffix;
        const auto found = layout.output_index.find(name);
        if (found == layout.output_index.end()) {
            OSTREVANE_LOG("Error: the decoder has no output %s", name.c_str());
            return -1;
        }
        OrtTensorData present;
        const float* data = ort_float_output(model.ort_api, outputs[found->second], 0, name.c_str(), &present);
        if (data == nullptr) return -1;
        // The position count is left free apart from being at least one; heads and head size must
        // match the architecture.
        if (present.shape.size() != 4 || present.shape[0] != 1 || present.shape[1] != model.num_kv_heads ||
            present.shape[3] != model.head_dim || present.shape[2] < 1) {
            OSTREVANE_LOG("Error: %s is not [1, %d, positions, %d]", name.c_str(), model.num_kv_heads,
                          model.head_dim);
            return -1;
        }
        // Collected, not stored, so a bad tensor later in the loop leaves the cache whole. The
        // pointers stay valid because the map already holds these keys from empty_cache and its
        // elements do not move.
        updates.emplace_back(&cache.entries["past_key_values." + suffix],
                             CacheEntry{present.shape, std::vector<float>(data, data + present.count)});
    }
    return 0;
}

// The step's "cross_attentions.{layer}" outputs, layer by layer, appended
// to `step` (heads and frames noted from the first tensor of the capture).
int32_t read_cross_attention(const OstrevaneModel& model, const DecoderLayout& layout, OrtValueList& outputs,
                             const AttentionCapture& capture, AttentionCapture& step) {
    for (int32_t layer = 0; layer < model.num_layers; ++layer) {
        const std::string name = "cross_attentions." + std::to_string(layer);
        const auto found = layout.output_index.find(name);
        // A decoder without these outputs is accepted: nothing is counted, and transcription works
        // without material for timing.
        if (found == layout.output_index.end()) continue;
        OrtTensorData attention;
        const float* data = ort_float_output(model.ort_api, outputs[found->second], 1, name.c_str(), &attention);
        if (data == nullptr) return -1;
        if (attention.shape.size() < 4 || attention.shape[1] < 1 || attention.shape[3] < 1) {
            OSTREVANE_LOG("Error: %s is not [1, heads, 1, frames]", name.c_str());
            return -1;
        }
        // Happens once per transcription, at the first tensor; later steps start from the sizes
        // already in the capture.
        if (capture.count == 0 && step.count == 0) {
            step.heads = static_cast<uint32_t>(attention.shape[1]);
            step.frames = static_cast<uint32_t>(attention.shape[3]);
        }
        // Holds the tensor to one row per head. A shape of [1, 8, 2, 40] has 640 values where 8 x
        // 40 = 320 are expected, and is refused.
        if (attention.count != static_cast<size_t>(step.heads) * step.frames) {
            OSTREVANE_LOG("Error: %s holds %zu values, expected %u heads x %u frames", name.c_str(), attention.count,
                          step.heads, step.frames);
            return -1;
        }
        step.weights.insert(step.weights.end(), data, data + attention.count);
        ++step.count;
    }
    return 0;
}

// One decoder step: runs the decoder on the step's token and, only when
// everything it gave was usable, takes the next token, refreshes the cache
// and adds the step's cross-attention to the capture (when capturing).
int32_t decoder_step(OstrevaneModel& model, const DecoderLayout& layout, EncodedAudio& audio, int32_t step,
                     int64_t step_input, DecoderCache& cache, AttentionCapture* capture, int64_t& next) {
    const OrtApi* api = model.ort_api;
    // The first step runs without the cache, later ones with it.
    bool use_cache = step > 0;
    OrtValueList values(api, layout.inputs.size());
    if (const int32_t code = bind_step_inputs(model, layout, audio, step_input, use_cache, cache, values); code != 0)
        return code;
    OrtValueList outputs(api, layout.outputs.size());
    OrtStatus* status =
        ort_run(api, model.decoder_session, layout.input_names.data(), values.inputs(), values.size(),
                layout.output_names.data(), layout.output_names.size(), outputs.data(), "decoder_session",
                model.log_ort_run);
    values.release();
    if (OSTREVANE_ORT_REPORT(api, status)) return -1;

    try {
        // The first output is taken to be the logits, whatever its name. An exception from reading
        // them becomes -1, so none leaves the step.
        OstrevaneTensorView logits(api, outputs[0], "logits_tensor");
        if (logits.type() != OSTREVANE_TENSOR_FLOAT32 || logits.num_elements() == 0) {
            OSTREVANE_LOG("Error: the decoder's logits are not float32 values");
            return -1;
        }
        // The index serves directly as the token id, since one token goes in per step and one row
        // of scores comes out.
        next = static_cast<int64_t>(logits.argmax());
    } catch (const std::exception& error) {
        OSTREVANE_LOG("Error: %s", error.what());
        return -1;
    }
    std::vector<std::pair<CacheEntry*, CacheEntry>> updates;
    if (read_present(model, layout, outputs, step, cache, updates) != 0) return -1;
    AttentionCapture step_capture;
    if (capture != nullptr) {
        // Hands the capture's sizes on, so this step's tensors are measured against those of the
        // first.
        step_capture.heads = capture->heads;
        step_capture.frames = capture->frames;
        if (read_cross_attention(model, layout, outputs, *capture, step_capture) != 0) return -1;
    }
    // Both readers have copied what they need by now; their pointers into the outputs must not be
    // used after this.
    outputs.release();
    // Cache and capture change only from here on, past the last check that can return, so a failed
    // step leaves neither half updated.
    for (auto& [entry, value] : updates) *entry = std::move(value);
    if (capture != nullptr && step_capture.count > 0) {
        capture->heads = step_capture.heads;
        capture->frames = step_capture.frames;
        capture->weights.insert(capture->weights.end(), step_capture.weights.begin(), step_capture.weights.end());
        capture->count += step_capture.count;
    }
    return 0;
}

}  // namespace

int32_t OstrevaneModel::transcribe(const float* samples, size_t count, const char** out_text) {
    // Cleared first, so that a call that fails cannot leave the caller with an old pointer.
    if (out_text != nullptr) *out_text = nullptr;
    if (samples == nullptr || count == 0) {
        OSTREVANE_LOG("Audio data is nullptr or empty");
        return 1;
    }
    if (!loaded_ || encoder_session == nullptr || decoder_session == nullptr || !tokenizer) {
        OSTREVANE_LOG("Error: the model is not loaded");
        return -1;
    }
    EncodedAudio audio;
    if (const int32_t code = encode(*this, samples, count, audio); code != 0) return code;
    DecoderLayout layout;
    if (const int32_t code = read_decoder_layout(*this, layout); code != 0) return code;

    // Greedy decoding until the end token or the length limit.
    const int32_t max_tokens = max_decoder_steps(count, max_tokens_per_second);
    DecoderCache cache = empty_cache(*this);
    AttentionCapture capture;
    // With an alignment model the attention is computed afterwards from the whole token list, so
    // there is no need to collect it step by step.
    AttentionCapture* capturing = alignment_session == nullptr ? &capture : nullptr;
    std::vector<int64_t> tokens = {kStartToken};
    int64_t step_input = kStartToken;
    for (int32_t step = 0; step < max_tokens; ++step) {
        int64_t next = 0;
        if (const int32_t code = decoder_step(*this, layout, audio, step, step_input, cache, capturing, next);
            code != 0)
            return code;
        // The end token is stored before the loop stops. The list is therefore the start token
        // plus one token per step, and at the length limit it has no end token.
        tokens.push_back(next);
        if (next == kEndToken) break;
        step_input = next;
    }

    std::string text;
    try {
        text = tokenizer->tokens_to_text(tokens, true);
    } catch (const std::exception& error) {
        OSTREVANE_LOG("Error: %s", error.what());
        return -1;
    }
    // Results are stored only after decoding and text conversion succeeded, so a failed call
    // leaves those of the one before.
    if (alignment_session != nullptr) {
        encoder_frames = static_cast<int32_t>(audio.shape[1]);
        encoder_hidden_size = static_cast<int32_t>(audio.shape[2]);
        // The decoder loop is over and the shape has been read, so the buffer can be moved out
        // instead of copied.
        encoder_hidden_states = std::move(audio.hidden_states);
    }
    if (capture.count >= 1 || alignment_session != nullptr) last_tokens = tokens;
    if (capture.count >= 1) {
        cross_attention_weights = std::move(capture.weights);
        cross_attention_heads = capture.heads;
        cross_attention_frames = capture.frames;
        cross_attention_count = capture.count;
    }
    last_text = std::move(text);
    // Points into last_text: the pointer holds until the next successful transcription replaces
    // the text or the model is destroyed.
    if (out_text != nullptr) *out_text = last_text.c_str();
    return 0;
}

// Loads the file, brings it to 16 kHz and passes it to transcribe, whose codes it returns. A
// missing path, an unreadable file and a failed conversion all give 1.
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
    // The loader's buffer is freed right after the copy, ahead of the resampling that may throw.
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
    // A file without samples arrives here with count 0, and transcribe refuses it with 1.
    return transcribe(audio.data(), audio.size(), out_text);
}

// Uses the captured cross-attention when there is some, otherwise runs the alignment model over
// the last tokens and the kept encoder output. The duration is that of the transcribed audio and
// sets the time scale. The word list is emptied first, so it stays empty on a failure.
int32_t OstrevaneModel::compute_word_timestamps(float duration_seconds, std::vector<WordTiming>& out_words) {
    out_words.clear();
    // The start token alone gives no words to place.
    if (last_tokens.size() < 2 || !tokenizer) return 1;
    const std::vector<int32_t> tokens(last_tokens.begin(), last_tokens.end());

    if (!cross_attention_weights.empty() && cross_attention_count >= 1) {
        const size_t heads = cross_attention_heads;
        const size_t frames = cross_attention_frames;
        const size_t layers = static_cast<size_t>(std::max(0, num_layers));
        const size_t entries = static_cast<size_t>(cross_attention_count);
        // The capture is consumed whatever comes of it.
        std::vector<float> capture = std::move(cross_attention_weights);
        // Cleared explicitly because a moved-from vector need not be empty. A second call without
        // a new transcription then takes the alignment path, or returns 1 when that has nothing
        // either.
        cross_attention_weights.clear();
        cross_attention_count = 0;
        // Reordering needs whole steps. If a decoder gave only five of six layers, four steps
        // would make 20 tensors, which six does not divide.
        if (layers == 0 || entries % layers != 0 || heads == 0 || frames == 0 ||
            capture.size() != entries * heads * frames) {
            OSTREVANE_LOG("Error: %zu captured tensors of %zu values do not make whole steps of %zu layers", entries,
                          capture.size(), layers);
            return 1;
        }
        const size_t steps = entries / layers;
        // [steps][layers][heads][frames] to [layers][heads][steps][frames].
        std::vector<float> arranged(capture.size());
        // Moves one row of frames at a time. With 6 layers, 8 heads and 5 steps, the row of step
        // 1, layer 2, head 3 goes from (1 x 6 + 2) x 8 + 3 = 67 to (2 x 8 + 3) x 5 + 1 = 96.
        for (size_t s = 0; s < steps; ++s)
            for (size_t l = 0; l < layers; ++l)
                for (size_t h = 0; h < heads; ++h)
                    std::copy_n(capture.begin() + static_cast<std::ptrdiff_t>(((s * layers + l) * heads + h) * frames),
                                frames,
                                arranged.begin() + static_cast<std::ptrdiff_t>(((l * heads + h) * steps + s) * frames));
        // Spreads the duration evenly: 10 s over 400 frames makes 0.025 s per frame.
        const float seconds_per_frame = duration_seconds / static_cast<float>(frames);
        // There is one row per decoder step, one fewer than the tokens, as the start token came
        // from no step.
        out_words = align_words_from_cross_attention(arranged.data(), static_cast<int32_t>(layers),
                                                     static_cast<int32_t>(heads), static_cast<int32_t>(steps),
                                                     static_cast<int32_t>(frames), tokens, seconds_per_frame,
                                                     *tokenizer, static_cast<int32_t>(kEndToken));
        return 0;
    }

    // Unlike the capture, the encoder output is kept, so this path can run again for the same
    // transcription.
    if (alignment_session == nullptr || encoder_hidden_states.empty()) return 1;
    const OrtApi* api = ort_api;
    OrtValueList inputs(api);
    inputs.push_back(wrap_int64s(api, memory_info, last_tokens.data(), last_tokens.size(),
                                 {1, static_cast<int64_t>(last_tokens.size())}));
    inputs.push_back(wrap_floats(api, memory_info, encoder_hidden_states.data(), encoder_hidden_states.size(),
                                 {1, encoder_frames, encoder_hidden_size}));
    if (!inputs.complete()) return -1;
    std::vector<std::string> names;
    // Only the output names are read from the session; its two inputs must bear the fixed names
    // below.
    if (!session_names(api, alignment_session, allocator.get(), false, &names)) return -1;
    const char* input_names[2] = {"input_ids", "encoder_hidden_states"};
    const std::vector<const char*> output_names = pointers(names);
    OrtValueList outputs(api, names.size());
    OrtStatus* status = ort_run(api, alignment_session, input_names, inputs.inputs(), 2, output_names.data(),
                                output_names.size(), outputs.data(), "alignment_session", log_ort_run);
    inputs.release();
    if (OSTREVANE_ORT_REPORT(api, status)) return 1;
    // Output 0 is left aside and each further one counts as a layer, so seven outputs mean six
    // layers. The architecture's own layer count is not used here.
    const int64_t layers = static_cast<int64_t>(names.size()) - 1;
    if (layers <= 0) return 1;
    OrtTensorData first;
    if (ort_float_output(api, outputs[1], 1, names[1].c_str(), &first) == nullptr || first.shape.size() != 4 ||
        first.shape[1] < 1 || first.shape[2] < 1 || first.shape[3] < 1) {
        if (first.data != nullptr) OSTREVANE_LOG("Error: %s is not [1, heads, tokens, frames]", names[1].c_str());
        return -1;
    }
    // The first layer's sizes are applied to all the others.
    const int64_t heads = first.shape[1];
    const int64_t rows = first.shape[2];
    const int64_t frames = first.shape[3];
    const size_t per_layer = static_cast<size_t>(heads * rows * frames);
    std::vector<float> attention;
    attention.reserve(per_layer * static_cast<size_t>(layers));
    for (int64_t l = 1; l <= layers; ++l) {
        const float* data = ort_float_output(api, outputs[static_cast<size_t>(l)], per_layer,
                                             names[static_cast<size_t>(l)].c_str());
        if (data == nullptr) return -1;
        // Appending layer after layer already gives [layers][heads][tokens][frames], so this path
        // needs no reordering.
        attention.insert(attention.end(), data, data + per_layer);
    }
    outputs.release();
    // Divides by the frames of the attention tensor itself, since its columns are what the aligner
    // walks through.
    const float seconds_per_frame = duration_seconds / static_cast<float>(frames);
    out_words = align_words_from_cross_attention(attention.data(), static_cast<int32_t>(layers),
                                                 static_cast<int32_t>(heads), static_cast<int32_t>(rows),
                                                 static_cast<int32_t>(frames), tokens, seconds_per_frame, *tokenizer,
                                                 static_cast<int32_t>(kEndToken));
    return 0;
}
