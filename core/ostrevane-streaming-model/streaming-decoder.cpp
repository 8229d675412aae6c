// Cross-attention keys and values of the memory, the decoder step graph over a
// growing self-attention cache, greedy and speculative decoding with key-term
// biasing, and the capture of cross-attention for word timing.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/keyterm-biasing/keyterm-biasing.h"
#include "core/ort-utils/ort-tensor-data.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-streaming-model/ostrevane-streaming-model.h"
#include "core/ort-utils/ort-value-list.h"
#include "core/ostrevane-utils/log-utils.h"

namespace {

// Index of the largest value; ties go to the lowest index.
int32_t choose_token(float* row, int32_t vocab_size, KeytermBiasing* biasing) {
    // Biasing changes the row in place before the search, so the logits a caller reads afterwards
    // are the biased ones. It relies on the biasing having been advanced over the tokens that come
    // before this position.
    if (biasing != nullptr) biasing->apply(row, vocab_size);
    // With one entry the answer is token 0 anyway, and with none this return keeps row[0] from
    // being read.
    if (vocab_size < 2) return 0;
    // The largest value first (a loop the compiler can vectorise), then the
    // first place that holds it; a value that is not a number never wins.
    float largest = row[0];
    for (int32_t i = 1; i < vocab_size; ++i) largest = row[i] > largest ? row[i] : largest;
    // Scanning upwards makes the lowest index win: for 0.1, 0.7, 0.7 the largest is 0.7 and the
    // result is 1.
    for (int32_t i = 0; i < vocab_size; ++i)
        if (row[i] == largest) return i;
    return 0;
}

}  // namespace

// Clears the values and the length together, because the next run builds its input tensors from
// both. The next token given then lands at position 0, while the cross cache still describes the
// same memory and need not be computed again.
void OstrevaneStreamingModel::reset_decoder(StreamingState* state) {
    if (state == nullptr) return;
    state->k_self.clear();
    state->v_self.clear();
    state->self_kv_len = 0;
}

int32_t OstrevaneStreamingModel::compute_cross_kv(StreamingState* state) {
    if (state == nullptr || cross_kv_session == nullptr || state->memory_len == 0) return 1;
    const size_t width = static_cast<size_t>(std::max(0, config.decoder_dim));
    // The input tensor is laid directly over the memory vector, so a vector shorter than
    // memory_len x decoder_dim would let the graph read past its end. A longer one is accepted and
    // only its front is used.
    if (state->memory_len < 0 || state->memory.size() < static_cast<size_t>(state->memory_len) * width) {
        OSTREVANE_LOG("Error: the state holds fewer memory values than its frame count");
        return -1;
    }
    OrtValueList inputs(api);
    inputs.push_back(wrap_floats(api, memory_info, state->memory.data(),
                                 static_cast<size_t>(state->memory_len) * width,
                                 {1, state->memory_len, static_cast<int64_t>(width)}));
    if (!inputs.complete()) return -1;
    const char* input_name = "memory";
    const char* output_names[2] = {"k_cross", "v_cross"};
    // Values that one memory frame takes in each of the two caches. With 2 layers, 4 heads and a
    // head width of 8 this is 64, so 10 memory frames need 640 floats for the keys and as many for
    // the values.
    const size_t layer_values = static_cast<size_t>(config.depth) * static_cast<size_t>(config.nheads) *
                                static_cast<size_t>(config.head_dim);
    // What was learned about in-place output belongs to one graph. A different session starts
    // again with the attempt switched on.
    if (cross_kv_in_place_session_ != cross_kv_session) {
        cross_kv_in_place_session_ = cross_kv_session;
        cross_kv_in_place_ = true;
    }
    if (cross_kv_in_place_) {
        // The usual shape goes straight into the state's buffers. A graph that
        // gives another one is run again the checked way, and from then on only
        // that way.
        const size_t count = layer_values * static_cast<size_t>(state->memory_len);
        const std::vector<int64_t> shape = {config.depth, 1, config.nheads, state->memory_len, config.head_dim};
        state->k_cross.resize(count);
        state->v_cross.resize(count);
        OrtValueList outputs(api);
        outputs.push_back(wrap_floats(api, memory_info, state->k_cross.data(), count, shape));
        outputs.push_back(wrap_floats(api, memory_info, state->v_cross.data(), count, shape));
        if (outputs.complete()) {
            OrtStatus* status = ort_run(api, cross_kv_session, &input_name, inputs.inputs(), 1, output_names, 2,
                                        outputs.data(), "cross_kv_session", log_ort_run);
            if (status == nullptr) {
                // A run that succeeded in place has filled exactly memory_len frames, so the
                // length needs no look at the output tensors. The valid flag is set only once the
                // data is there.
                state->cross_kv_len = state->memory_len;
                state->cross_kv_valid = true;
                return 0;
            }
            // This first failure is dropped without a log line because the run below repeats the
            // work. If the cause was something other than the shape, the second run fails too and
            // is reported there.
            api->ReleaseStatus(status);
        }
        cross_kv_in_place_ = false;
    }
    // These two slots are not tied to any buffer, so the runtime allocates the outputs itself in
    // whatever shape the graph gives. That is why the shape is read back and checked before
    // anything is copied.
    OrtValueList outputs(api, 2);
    OrtStatus* status = ort_run(api, cross_kv_session, &input_name, inputs.inputs(), 1, output_names, 2,
                                outputs.data(), "cross_kv_session", log_ort_run);
    inputs.release();
    if (OSTREVANE_ORT_REPORT(api, status)) return 1;
    const std::vector<int64_t> shape = ort_get_value_shape(api, outputs[0]);
    if (shape.size() != 5) {
        OSTREVANE_LOG("Expected 5D cross KV tensor\n");
        return 1;
    }
    // The layout is [depth, 1, nheads, length, head_dim], so index 3 is the frame count. It is
    // taken from the graph and may differ from memory_len, which is why the cross cache has a
    // length of its own.
    const int64_t length = shape[3];
    // The range is checked before the casts: a negative length would turn into a huge size_t in
    // the count, and one above the 32-bit limit would not fit cross_kv_len.
    if (length < 0 || length > std::numeric_limits<int32_t>::max()) {
        OSTREVANE_LOG("Error: cross K/V length %lld is out of range", static_cast<long long>(length));
        return -1;
    }
    const size_t count = layer_values * static_cast<size_t>(length);
    const float* k = ort_float_output(api, outputs[0], count, "k_cross");
    const float* v = ort_float_output(api, outputs[1], count, "v_cross");
    // Both tensors are tested before either is copied, so the keys and values in the state are
    // replaced as a pair or not at all on this path.
    if (k == nullptr || v == nullptr) return -1;
    state->k_cross.assign(k, k + count);
    state->v_cross.assign(v, v + count);
    state->cross_kv_len = static_cast<int32_t>(length);
    state->cross_kv_valid = true;
    return 0;
}

// Lets several decoder calls share one cross K/V computation. The flag is trusted without
// comparing lengths, so whoever changes the state's memory must clear cross_kv_valid, or decoding
// goes on attending to the old frames.
int32_t OstrevaneStreamingModel::ensure_cross_kv(StreamingState* state) {
    if (state->cross_kv_valid) return 0;
    const int32_t status = compute_cross_kv(state);
    if (status != 0) OSTREVANE_LOG("Failed to compute cross K/V\n");
    return status;
}

const std::vector<std::string>& OstrevaneStreamingModel::decoder_output_names() {
    // An empty list counts as not fetched, so an earlier failure is tried again on the next call
    // instead of being remembered.
    if (decoder_names_session_ == decoder_kv_session && !decoder_output_names_.empty()) return decoder_output_names_;
    decoder_output_names_.clear();
    decoder_names_session_ = nullptr;
    size_t count = 0;
    if (OSTREVANE_ORT_REPORT(api, api->SessionGetOutputCount(decoder_kv_session, &count))) return decoder_output_names_;
    // Names gather in a local list and move into the member only when every one was read. A
    // failure halfway therefore returns the empty member list, which find_decoder_outputs treats
    // as an error.
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (OSTREVANE_ORT_REPORT(api, api->SessionGetOutputName(decoder_kv_session, i, allocator.get(), &name)))
            return decoder_output_names_;
        names.emplace_back(name);
        // The runtime allocated this string through the allocator passed in, so it has to go back
        // to the same allocator, after emplace_back has made its own copy.
        allocator->Free(allocator.get(), name);
    }
    decoder_output_names_ = std::move(names);
    decoder_names_session_ = decoder_kv_session;
    return decoder_output_names_;
}

// What one run of the decoder step graph works with, from its inputs to
// the outputs it leaves for the state.
struct OstrevaneStreamingModel::DecoderRun {
    explicit DecoderRun(const OrtApi* api) : inputs(api), outputs(api) {}

    // A view of one layer's cross-attention. The data pointer leads into a tensor held by outputs,
    // so a capture is usable only while its DecoderRun lives, and record_cross_attention copies it
    // before then.
    struct Capture {
        const float* data;
        int64_t heads;
        int64_t frames;
    };

    size_t n = 0;             // tokens in the run
    size_t layer_values = 0;  // depth x heads x head size: the values of one cache position
    OrtValueList inputs;
    OrtValueList outputs;
    std::map<std::string, size_t> position;  // output name to its slot
    std::vector<const char*> output_names;
    size_t logits_at = 0;
    size_t k_at = 0;
    size_t v_at = 0;
    size_t logits_count = 0;  // n x vocabulary
    int64_t grown = 0;        // the self cache's length after the run, as expected
    bool in_place = false;    // the three main outputs went straight into the buffers
    // Without in_place: the checked outputs, and the cache's new length.
    const float* logits_data = nullptr;
    const float* k_data = nullptr;
    const float* v_data = nullptr;
    int64_t new_length = 0;
    size_t new_count = 0;
    std::vector<Capture> captures;  // one per layer with a "cross_attentions.{l}" output
};

int32_t OstrevaneStreamingModel::bind_decoder_inputs(StreamingState* state, const std::vector<int64_t>& tokens,
                                                     DecoderRun& run) {
    // On the first run after a reset self_kv_len is 0, which gives tensors with a zero-length
    // fourth dimension and no values. The shape and the vectors must agree, so the vectors are
    // resized to match the length.
    const size_t self_count = run.layer_values * static_cast<size_t>(std::max(0, state->self_kv_len));
    if (state->k_self.size() != self_count || state->v_self.size() != self_count) {
        state->k_self.resize(self_count, 0.0f);
        state->v_self.resize(self_count, 0.0f);
    }
    const size_t cross_count = run.layer_values * static_cast<size_t>(state->cross_kv_len);
    if (state->k_cross.size() < cross_count || state->v_cross.size() < cross_count) {
        OSTREVANE_LOG("Error: the state holds fewer cross K/V values than its length");
        return -1;
    }
    const std::vector<int64_t> self_shape = {config.depth, 1, config.nheads, state->self_kv_len, config.head_dim};
    const std::vector<int64_t> cross_shape = {config.depth, 1, config.nheads, state->cross_kv_len, config.head_dim};
    // The inputs are bound in the order of kInputNames in run_decoder: token, self keys, self
    // values, cross keys, cross values. The tensors lie over the token vector and the state's
    // caches, so none of these may be resized or freed until the run has ended.
    run.inputs.push_back(wrap_int64s(api, memory_info, tokens.data(), run.n, {1, static_cast<int64_t>(run.n)}));
    run.inputs.push_back(wrap_floats(api, memory_info, state->k_self.data(), self_count, self_shape));
    run.inputs.push_back(wrap_floats(api, memory_info, state->v_self.data(), self_count, self_shape));
    run.inputs.push_back(wrap_floats(api, memory_info, state->k_cross.data(), cross_count, cross_shape));
    run.inputs.push_back(wrap_floats(api, memory_info, state->v_cross.data(), cross_count, cross_shape));
    return run.inputs.complete() ? 0 : -1;
}

int32_t OstrevaneStreamingModel::find_decoder_outputs(DecoderRun& run) {
    const std::vector<std::string>& names = decoder_output_names();
    if (names.empty()) return -1;
    for (size_t i = 0; i < names.size(); ++i) {
        // The same index serves three things: the name passed to the runtime, the slot in outputs
        // and the entry in position. All outputs are requested, not just the three main ones, so
        // that any "cross_attentions.{l}" tensors arrive as well. The character pointers stay
        // owned by decoder_output_names_, which must not change during the run.
        run.position[names[i]] = i;
        run.output_names.push_back(names[i].c_str());
    }
    const auto logits_at = run.position.find("logits");
    const auto k_at = run.position.find("out_k_self");
    const auto v_at = run.position.find("out_v_self");
    if (logits_at == run.position.end() || k_at == run.position.end() || v_at == run.position.end()) {
        OSTREVANE_LOG("Error: the decoder lacks one of the outputs logits, out_k_self, out_v_self");
        return -1;
    }
    run.logits_at = logits_at->second;
    run.k_at = k_at->second;
    run.v_at = v_at->second;
    run.outputs.reset(names.size());
    return 0;
}

int32_t OstrevaneStreamingModel::run_decoder(StreamingState* state, DecoderRun& run, std::vector<float>& logits) {
    static const char* const kInputNames[5] = {"token", "k_self", "v_self", "out_k_cross", "out_v_cross"};
    run.logits_count = run.n * static_cast<size_t>(config.vocab_size);
    // The cache grows by one position per token: a cache of 5 positions and a run of 3 tokens
    // should come back with 8.
    run.grown = static_cast<int64_t>(std::max(0, state->self_kv_len)) + static_cast<int64_t>(run.n);
    if (decoder_in_place_session_ != decoder_kv_session) {
        decoder_in_place_session_ = decoder_kv_session;
        decoder_in_place_ = true;
    }
    // With the usual shapes the three main outputs go straight into buffers
    // of the model's; a graph that gives other shapes is run again the checked
    // way, and from then on only that way.
    run.in_place = decoder_in_place_;
    if (run.in_place) {
        const size_t grown_count = run.layer_values * static_cast<size_t>(run.grown);
        logits.resize(run.logits_count);
        // The new cache needs buffers of its own, because the graph is still reading the old one
        // from the state while it writes. It also means that a failed run leaves the state's cache
        // untouched.
        k_self_next_.resize(grown_count);
        v_self_next_.resize(grown_count);
        const std::vector<int64_t> grown_shape = {config.depth, 1, config.nheads, run.grown, config.head_dim};
        // Only these three slots are filled beforehand. The slots of any other outputs stay empty
        // and are allocated by the runtime, also when the run is in place.
        run.outputs.data()[run.logits_at] = wrap_floats(api, memory_info, logits.data(), run.logits_count,
                                                        {1, static_cast<int64_t>(run.n), config.vocab_size});
        run.outputs.data()[run.k_at] = wrap_floats(api, memory_info, k_self_next_.data(), grown_count, grown_shape);
        run.outputs.data()[run.v_at] = wrap_floats(api, memory_info, v_self_next_.data(), grown_count, grown_shape);
        if (run.outputs[run.logits_at] == nullptr || run.outputs[run.k_at] == nullptr ||
            run.outputs[run.v_at] == nullptr) {
            // Failing to wrap a buffer says nothing about the shapes the graph gives, so only this
            // run falls back and the next one may try in place again.
            run.outputs.release();
            run.in_place = false;
        }
    }
    OrtStatus* status = nullptr;
    if (run.in_place) {
        status = ort_run(api, decoder_kv_session, kInputNames, run.inputs.inputs(), 5, run.output_names.data(),
                         run.output_names.size(), run.outputs.data(), "decoder_kv_session", log_ort_run);
        if (status != nullptr) {
            api->ReleaseStatus(status);
            status = nullptr;
            // The slots still point at the model's buffers with the refused shapes. They are let
            // go so that the second run can allocate outputs of its own. The inputs are kept,
            // since that run needs them again.
            run.outputs.release();
            run.in_place = decoder_in_place_ = false;
        }
    }
    if (!run.in_place)
        status = ort_run(api, decoder_kv_session, kInputNames, run.inputs.inputs(), 5, run.output_names.data(),
                         run.output_names.size(), run.outputs.data(), "decoder_kv_session", log_ort_run);
    run.inputs.release();
    return OSTREVANE_ORT_REPORT(api, status) ? -1 : 0;
}

int32_t OstrevaneStreamingModel::check_decoder_outputs(DecoderRun& run) {
    run.new_length = run.grown;
    run.new_count = run.layer_values * static_cast<size_t>(run.grown);
    // In place, the run has already succeeded with outputs of exactly the expected shapes, so the
    // expected length and count hold and the data pointers stay null. commit_decoder_run looks at
    // the same flag before it uses them.
    if (run.in_place) return 0;
    run.logits_data = ort_float_output(api, run.outputs[run.logits_at], run.logits_count, "logits");
    if (run.logits_data == nullptr) return -1;
    OrtValue* k_value = run.outputs[run.k_at];
    const std::vector<int64_t> k_shape = ort_get_value_shape(api, k_value);
    if (k_shape.size() != 5 || k_shape[3] < 0 || k_shape[3] > std::numeric_limits<int32_t>::max()) {
        OSTREVANE_LOG("Error: out_k_self does not have five dimensions");
        return -1;
    }
    // The length the graph reports replaces the expected one, and out_v_self must then hold the
    // same number of values as out_k_self.
    run.new_length = k_shape[3];
    run.new_count = run.layer_values * static_cast<size_t>(run.new_length);
    run.k_data = ort_float_output(api, k_value, run.new_count, "out_k_self");
    run.v_data = ort_float_output(api, run.outputs[run.v_at], run.new_count, "out_v_self");
    return run.k_data == nullptr || run.v_data == nullptr ? -1 : 0;
}

int32_t OstrevaneStreamingModel::collect_cross_attention(StreamingState* state, DecoderRun& run) {
    for (int32_t layer = 0; layer < config.depth; ++layer) {
        const std::string name = "cross_attentions." + std::to_string(layer);
        const auto found = run.position.find(name);
        // Layers are looked up from 0 and the search ends at the first gap: with outputs for
        // layers 0, 1 and 3, only 0 and 1 are captured. A decoder without such outputs leaves
        // captures empty, which is not an error.
        if (found == run.position.end()) break;
        OrtTensorData data;
        if (ort_float_output(api, run.outputs[found->second], 0, name.c_str(), &data) == nullptr) return -1;
        const std::vector<int64_t>& shape = data.shape;
        const int64_t heads = shape.size() >= 2 ? shape[1] : config.nheads;
        const int64_t frames = shape.size() >= 4 ? shape[3] : shape.size() == 3 ? shape[2] : state->cross_kv_len;
        // The value count must match the dimensions, because record_cross_attention indexes the
        // tensor by head, token and frame. For a shape of [1, 8, 3, 50] and a run of 3 tokens that
        // is 8 x 50 x 3 = 1200 values.
        if (heads < 1 || frames < 1 || data.count != static_cast<size_t>(heads * frames) * run.n) {
            OSTREVANE_LOG("Error: %s holds %zu values, expected %lld heads x %zu tokens x %lld frames", name.c_str(),
                          data.count, static_cast<long long>(heads), run.n, static_cast<long long>(frames));
            return -1;
        }
        run.captures.push_back({static_cast<const float*>(data.data), heads, frames});
    }
    return 0;
}

void OstrevaneStreamingModel::commit_decoder_run(StreamingState* state, DecoderRun& run, std::vector<float>& logits) {
    if (run.in_place) {
        // Swapping avoids copying the whole cache at every token. The state's old storage becomes
        // the model's scratch space for the next run, which run_decoder resizes before use.
        state->k_self.swap(k_self_next_);
        state->v_self.swap(v_self_next_);
    } else {
        logits.assign(run.logits_data, run.logits_data + run.logits_count);
        state->k_self.assign(run.k_data, run.k_data + run.new_count);
        state->v_self.assign(run.v_data, run.v_data + run.new_count);
    }
    state->self_kv_len = static_cast<int32_t>(run.new_length);
}

void OstrevaneStreamingModel::record_cross_attention(const DecoderRun& run) {
    if (run.captures.empty()) return;
    // The first run after the caller has emptied the capture sets the entry size. Later runs must
    // match it, since the weights are one flat array that can only be divided into entries of
    // equal size.
    if (cross_attention_count == 0) {
        cross_attention_heads = static_cast<int32_t>(run.captures[0].heads);
        cross_attention_frames = static_cast<int32_t>(run.captures[0].frames);
    }
    for (const DecoderRun::Capture& capture : run.captures)
        if (capture.heads != cross_attention_heads || capture.frames != cross_attention_frames) {
            OSTREVANE_LOG("Error: cross-attention of %d heads x %d frames was captured before; this run is not "
                          "recorded",
                          cross_attention_heads, cross_attention_frames);
            // All layers are compared before any is appended, so a run is recorded whole or left
            // out whole. The decoding itself is unaffected: the state was already updated and the
            // run still counts as a success.
            return;
        }
    // The tensors are [heads][tokens][frames]; entries go token by token,
    // layer by layer within a token.
    const size_t heads = static_cast<size_t>(cross_attention_heads);
    const size_t frames = static_cast<size_t>(cross_attention_frames);
    for (size_t t = 0; t < run.n; ++t) {
        for (const DecoderRun::Capture& capture : run.captures) {
            for (size_t h = 0; h < heads; ++h) {
                // Finds the row of one head and token. With 3 tokens and 4 frames, head 1 and
                // token 2 start at (1 x 3 + 2) x 4 = 20.
                const float* row = capture.data + (h * run.n + t) * frames;
                cross_attention_weights.insert(cross_attention_weights.end(), row, row + frames);
            }
            ++cross_attention_count;
        }
    }
}

// Appends the tokens to whatever the self cache already holds, so row i of the logits is the
// prediction for the position after tokens[i], given everything before it. Callers use the logits
// only when 0 is returned, since a failed run may have resized or overwritten them.
int32_t OstrevaneStreamingModel::run_decoder_with_cross_kv(StreamingState* state, const std::vector<int64_t>& tokens,
                                                           std::vector<float>& logits) {
    if (state == nullptr || decoder_kv_session == nullptr) return 1;
    if (!state->cross_kv_valid || state->cross_kv_len == 0) {
        OSTREVANE_LOG("Cross K/V not valid, call compute_cross_kv first\n");
        return 1;
    }
    if (tokens.empty()) return 1;
    DecoderRun run(api);
    run.n = tokens.size();
    run.layer_values = static_cast<size_t>(config.depth) * static_cast<size_t>(config.nheads) *
                       static_cast<size_t>(config.head_dim);
    if (bind_decoder_inputs(state, tokens, run) != 0 || find_decoder_outputs(run) != 0 ||
        run_decoder(state, run, logits) != 0)
        return -1;
    // Everything is checked before the state changes, so a refused run leaves
    // the caches as they were.
    if (check_decoder_outputs(run) != 0 || collect_cross_attention(state, run) != 0) return -1;
    commit_decoder_run(state, run, logits);
    record_cross_attention(run);
    return 0;
}

int32_t OstrevaneStreamingModel::decode_step(StreamingState* state, int32_t token, float* logits) {
    if (state == nullptr) {
        OSTREVANE_LOG("State is null\n");
        return 1;
    }
    if (logits == nullptr) {
        OSTREVANE_LOG("Logits output is null\n");
        return 1;
    }
    // The token parameter serves as an array of one. The lock is taken in decode_tokens, so it
    // must not be taken here as well: std::mutex cannot be locked twice by one thread.
    return decode_tokens(state, &token, 1, logits);
}

int32_t OstrevaneStreamingModel::decode_tokens(StreamingState* state, const int32_t* tokens, int32_t count,
                                               float* logits) {
    if (state == nullptr) {
        OSTREVANE_LOG("State is null\n");
        return 1;
    }
    if (tokens == nullptr || count < 1) {
        OSTREVANE_LOG("Tokens is null or empty\n");
        return 1;
    }
    if (logits == nullptr) {
        OSTREVANE_LOG("Logits output is null\n");
        return 1;
    }
    const size_t vocab = static_cast<size_t>(std::max(0, config.vocab_size));
    // Without memory there is nothing to attend to, so the graph is skipped and each row gets a
    // single 1 at eos_id, which makes a greedy caller stop. With a vocabulary of 5, eos_id 2 and
    // two tokens, positions 2 and 7 are set.
    if (state->memory_len == 0) {
        std::fill(logits, logits + vocab * static_cast<size_t>(count), 0.0f);
        if (config.eos_id >= 0 && config.eos_id < config.vocab_size)
            for (int32_t i = 0; i < count; ++i) logits[static_cast<size_t>(i) * vocab + config.eos_id] = 1.0f;
        return 0;
    }
    // Held across both steps below, because they use the model's shared buffers and expect the
    // caller to have the mutex.
    std::lock_guard<std::mutex> lock(mutex);
    if (const int32_t status = ensure_cross_kv(state); status != 0) return status;
    std::vector<float> out;
    const int32_t status = run_decoder_with_cross_kv(state, std::vector<int64_t>(tokens, tokens + count), out);
    // The caller's buffer is written only after success and receives count x vocab_size values,
    // without biasing.
    if (status == 0) std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(vocab * count), logits);
    return status;
}

// Greedy decoding with an optional shortcut: a hypothesis is checked in a single run, its matching
// prefix is kept, and the rest is decoded token by token. The self cache is not emptied on entry,
// so it should be empty beforehand, as bos_id is appended to what is there.
int32_t OstrevaneStreamingModel::decode_full(StreamingState* state, const int32_t* hypothesis,
                                             int32_t hypothesis_count, int32_t** out_tokens, int32_t* out_count,
                                             KeytermBiasing* biasing) {
    if (state == nullptr) {
        OSTREVANE_LOG("State is null\n");
        return 1;
    }
    if (out_tokens == nullptr || out_count == nullptr) {
        OSTREVANE_LOG("Output pointers are null\n");
        return 1;
    }
    if (state->memory_len == 0) {
        *out_tokens = nullptr;
        *out_count = 0;
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // The audio length bounds the output: each memory frame counts as 0.02 seconds and each second
    // allows 6.5 tokens, rounded up. For 30 frames that is 0.6 seconds, 3.9 tokens, so a limit of
    // 4, unless max_seq_len is smaller.
    const float seconds = static_cast<float>(state->memory_len) * 0.02f;
    const int64_t frame_limit = static_cast<int64_t>(std::ceil(static_cast<double>(seconds) * 6.5));
    const size_t limit = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(config.max_seq_len, frame_limit)));
    const int32_t vocab = config.vocab_size;
    if (biasing != nullptr) biasing->reset_state();
    if (const int32_t status = ensure_cross_kv(state); status != 0) return status;

    std::vector<int32_t> output;
    std::vector<float>& logits = logits_scratch_;
    int32_t next = 0;
    if (hypothesis == nullptr || hypothesis_count < 1) {
        const int32_t status = run_decoder_with_cross_kv(state, {config.bos_id}, logits);
        if (status != 0) return status;
        next = choose_token(logits.data(), vocab, biasing);
    } else {
        const size_t n = static_cast<size_t>(hypothesis_count);
        // Remembers where the capture stood, so that a rejected check run can be cut off again
        // without losing what was recorded before this call.
        const size_t captured_values = cross_attention_weights.size();
        const int32_t captured_count = cross_attention_count;
        std::vector<int64_t> run = {config.bos_id};
        // With bos_id in front, n hypothesis tokens make a run of n + 1 and give n + 1 rows. Row i
        // predicts hypothesis[i], and row n predicts the token after the last one.
        run.insert(run.end(), hypothesis, hypothesis + n);
        int32_t status = run_decoder_with_cross_kv(state, run, logits);
        if (status != 0) return status;
        std::vector<int32_t> chosen(n + 1);
        for (size_t i = 0; i <= n; ++i) {
            chosen[i] = choose_token(logits.data() + i * static_cast<size_t>(vocab), vocab, biasing);
            // Biasing follows the hypothesis, not the chosen token, because the decoder was fed
            // the hypothesis too. After the last row there is no token to advance over, so the
            // biasing ends up having seen exactly the n tokens.
            if (biasing != nullptr && i + 1 <= n) biasing->advance(hypothesis[i]);
        }
        size_t k = 0;
        while (k < n && chosen[k] == hypothesis[k]) ++k;
        // Keeps the tokens before the first mismatch. For the hypothesis 7, 9, 4 and the choices
        // 7, 9, 5, 2, k is 2: the output starts as 7, 9 and the final choice 2 is ignored, since
        // it was made after the rejected 4.
        output.assign(hypothesis, hypothesis + k);
        if (k == n) {
            next = chosen[n];
        } else {
            // The self cache now contains positions for the rejected tokens, which would influence
            // every later step. It is emptied and rebuilt from bos_id and the k accepted tokens.
            reset_decoder(state);
            // What the discarded run captured goes with it, so that entry t of
            // every layer stays with output token t.
            cross_attention_weights.resize(captured_values);
            cross_attention_count = captured_count;
            run.resize(k + 1);
            status = run_decoder_with_cross_kv(state, run, logits);
            if (status != 0) return status;
            if (biasing != nullptr) {
                // The biasing was advanced over the whole hypothesis, so it is set back and
                // replayed over the accepted tokens only. Otherwise a rejected token could count
                // towards a key term.
                biasing->reset_state();
                for (size_t j = 0; j < k; ++j) biasing->advance(hypothesis[j]);
            }
            // The shortened run has k + 1 rows, and the last one, row k, predicts the token that
            // follows the accepted prefix.
            next = choose_token(logits.data() + k * static_cast<size_t>(vocab), vocab, biasing);
        }
    }
    // At each pass the self cache covers bos_id and all of output, and next is chosen but not yet
    // stored. The end token is tested before storing, so it stays out of the result.
    while (next != config.eos_id && output.size() < limit) {
        output.push_back(next);
        if (biasing != nullptr) biasing->advance(next);
        // Only the new token is fed in, as the self cache carries the earlier ones. If the run
        // fails, decoding stops and the tokens gathered so far, this one included, are still
        // returned.
        if (run_decoder_with_cross_kv(state, {next}, logits) != 0) break;
        next = choose_token(logits.data(), vocab, biasing);
    }

    *out_count = static_cast<int32_t>(output.size());
    if (output.empty()) {
        *out_tokens = nullptr;
        return 0;
    }
    // Allocated with malloc because the caller releases it with free. An empty output has already
    // returned above, so the size is not zero here.
    auto* tokens = static_cast<int32_t*>(std::malloc(output.size() * sizeof(int32_t)));
    if (tokens == nullptr) {
        *out_tokens = nullptr;
        return 1;
    }
    std::memcpy(tokens, output.data(), output.size() * sizeof(int32_t));
    *out_tokens = tokens;
    return 0;
}

int32_t OstrevaneStreamingModel::replace_decoder_kv_from_path(const char* path) {
    OrtSession* session = nullptr;
    const int32_t code = ort_session_from_path(api, env, session_options, path, &session, nullptr, nullptr);
    if (code != 0) {
        OSTREVANE_LOG("Error: %d", code);
        return -1;
    }
    if (session == nullptr) {
        OSTREVANE_LOG("Error: decoder_kv_session is nullptr");
        return -1;
    }
    // The old session is released only now that its replacement exists, so that the returns above
    // leave the current decoder working.
    if (decoder_kv_session != nullptr) api->ReleaseSession(decoder_kv_session);
    decoder_kv_session = session;
    // The names belong to the graph just released. Clearing them makes the next run ask the new
    // session, whose outputs may differ in number and order.
    decoder_output_names_.clear();
    decoder_names_session_ = nullptr;
    return 0;
}
