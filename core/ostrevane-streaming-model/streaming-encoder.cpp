// The frontend (audio pieces to feature frames) and the sliding-window
// encoder with its adapter (stable feature frames to memory frames).

#include <algorithm>
#include <limits>

#include "core/ort-utils/ort-tensor-data.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-streaming-model/ostrevane-streaming-model.h"
#include "core/ort-utils/ort-value-list.h"
#include "core/ostrevane-utils/log-utils.h"

namespace {

// The first six values pushed in process_audio_chunk must keep this order, since name and value
// are paired by index.
const char* const kFrontendInputs[6] = {"audio_chunk", "sample_buffer", "sample_len",
                                        "conv1_buffer", "conv2_buffer", "frame_count"};
const char* const kFrontendOutputs[6] = {"features", "sample_buffer_out", "sample_len_out",
                                         "conv1_buffer_out", "conv2_buffer_out", "frame_count_out"};
constexpr size_t kSampleBuffer = 79;

}  // namespace

// Runs one piece through the frontend graph and appends the finished frames to the state. What
// falls short of a frame travels on in the carried buffers. Returns 0 on success, 1 for a null
// argument and -1 for a failed check or run.
int32_t OstrevaneStreamingModel::process_audio_chunk(StreamingState* state, const float* samples, uint64_t chunk_len,
                                                     int32_t* out_frames) {
    if (state == nullptr) {
        OSTREVANE_LOG("State is null\n");
        return 1;
    }
    // Tested before samples, so a null pointer with length 0 is a valid call.
    if (chunk_len == 0) {
        if (out_frames != nullptr) *out_frames = 0;
        return 0;
    }
    if (samples == nullptr) {
        OSTREVANE_LOG("Audio chunk is null but chunk_len > 0\n");
        return 1;
    }
    if (frontend_session == nullptr || memory_info == nullptr) {
        OSTREVANE_LOG("ORT Error: %s", "frontend_session is not loaded");
        return -1;
    }
    // Four values per channel: d_model_frontend 3 gives 12. The clamp keeps a negative setting
    // from becoming a huge size_t.
    const size_t conv1_count = static_cast<size_t>(std::max(0, config.d_model_frontend)) * 4;
    const size_t conv2_count = static_cast<size_t>(std::max(0, config.c1)) * 4;
    // The tensors below are laid over these vectors with the configured sizes; a smaller vector
    // would be read past its end.
    if (state->sample_buffer.size() != kSampleBuffer || state->conv1_buffer.size() != conv1_count ||
        state->conv2_buffer.size() != conv2_count) {
        OSTREVANE_LOG("Error: the state was not reset with this model's configuration");
        return -1;
    }
    const size_t width = static_cast<size_t>(std::max(0, config.encoder_dim));
    std::lock_guard<std::mutex> lock(mutex);

    std::vector<float> chunk(samples, samples + chunk_len);
    OrtValueList inputs(api);
    inputs.push_back(wrap_floats(api, memory_info, chunk.data(), chunk.size(), {1, static_cast<int64_t>(chunk_len)}));
    inputs.push_back(wrap_floats(api, memory_info, state->sample_buffer.data(), kSampleBuffer, {1, 79}));
    inputs.push_back(wrap_int64s(api, memory_info, &state->sample_len, 1, {1}));
    inputs.push_back(wrap_floats(api, memory_info, state->conv1_buffer.data(), conv1_count,
                                 {1, config.d_model_frontend, 4}));
    inputs.push_back(wrap_floats(api, memory_info, state->conv2_buffer.data(), conv2_count, {1, config.c1, 4}));
    inputs.push_back(wrap_int64s(api, memory_info, &state->frame_count, 1, {1}));
    std::vector<const char*> names(std::begin(kFrontendInputs), std::end(kFrontendInputs));
    // Weights of a split frontend follow as extra inputs, name and value together so that the
    // indices stay aligned. A single frontend has none.
    for (const FrontendSplitWeight& weight : split_weights) {
        inputs.push_back(wrap_floats(api, memory_info, weight.data.data(), weight.data.size(), weight.shape));
        names.push_back(weight.name.c_str());
    }
    if (!inputs.complete()) return -1;

    OrtValueList outputs(api, 6);
    OrtStatus* status = ort_run(api, frontend_session, names.data(), inputs.inputs(), inputs.size(), kFrontendOutputs,
                                6, outputs.data(), "frontend_session", log_ort_run);
    inputs.release();
    if (OSTREVANE_ORT_REPORT(api, status)) return -1;

    // Every output is checked before the state changes.
    OrtTensorData features;
    if (ort_float_output(api, outputs[0], 0, "features", &features) == nullptr) return -1;
    // With width 8, 4 frames must come as [1, 4, 8] and 32 values.
    if (features.shape.size() != 3 || features.shape[0] != 1 || static_cast<size_t>(features.shape[2]) != width ||
        features.shape[1] < 0 || features.count != static_cast<size_t>(features.shape[1]) * width) {
        OSTREVANE_LOG("Error: frontend features do not have the shape [1, frames, %d]", config.encoder_dim);
        return -1;
    }
    const int64_t frames = features.shape[1];
    // A subtraction, because total_features + frames could overflow. It also keeps the casts to
    // int32_t below exact.
    if (frames > std::numeric_limits<int32_t>::max() - state->total_features) {
        OSTREVANE_LOG("Error: the utterance holds too many feature frames");
        return -1;
    }
    const float* sample_buffer = ort_float_output(api, outputs[1], kSampleBuffer, "sample_buffer_out");
    const int64_t* sample_len = ort_int64_output(api, outputs[2], 1, "sample_len_out");
    const float* conv1 = ort_float_output(api, outputs[3], conv1_count, "conv1_buffer_out");
    const float* conv2 = ort_float_output(api, outputs[4], conv2_count, "conv2_buffer_out");
    const int64_t* frame_count = ort_int64_output(api, outputs[5], 1, "frame_count_out");
    if (sample_buffer == nullptr || sample_len == nullptr || conv1 == nullptr || conv2 == nullptr ||
        frame_count == nullptr)
        return -1;

    // A short piece may finish no frame; the carried buffers below are still taken over, or its
    // samples would be lost.
    if (frames >= 1) {
        const float* data = static_cast<const float*>(features.data);
        state->features.insert(state->features.end(), data, data + features.count);
        state->total_features += static_cast<int32_t>(frames);
    }
    std::copy(sample_buffer, sample_buffer + kSampleBuffer, state->sample_buffer.begin());
    state->sample_len = *sample_len;
    std::copy(conv1, conv1 + conv1_count, state->conv1_buffer.begin());
    std::copy(conv2, conv2 + conv2_count, state->conv2_buffer.begin());
    state->frame_count = *frame_count;
    if (out_frames != nullptr) *out_frames = static_cast<int32_t>(frames);
    return 0;
}

// Turns the features that have become stable into memory frames, each emitted once. A window of
// earlier frames plus all later ones is encoded again, and only the new part goes to the adapter.
// With depth 2, lookahead 4, T = 90 and E = 56: S = 86, N = 30, W = 24, window_size = 66 and
// start_idx = 32.
int32_t OstrevaneStreamingModel::encode(StreamingState* state, bool is_final, int32_t* out_new_frames) {
    if (state == nullptr) {
        OSTREVANE_LOG("State is null\n");
        return 1;
    }
    const int32_t T = state->total_features;
    const int32_t E = state->encoder_frames_emitted;
    if (log_ort_run)
        OSTREVANE_LOG("streaming encode: total_features=%d, encoder_frames_emitted=%d, memory_len=%d, is_final=%d", T,
                      E, state->memory_len, is_final ? 1 : 0);
    // Zeroed first, so that early returns and failures report no new frames.
    if (out_new_frames != nullptr) *out_new_frames = 0;
    if (T == 0) return 0;
    // The last total_lookahead frames still lack right context and wait; the final call releases
    // them. With 3 frames and lookahead 4, S is 0.
    const int32_t S = is_final ? T : std::max(0, T - config.total_lookahead);
    const int32_t N = S - E;
    if (log_ort_run) OSTREVANE_LOG("streaming encode: stable_count=%d, new_frames=%d", S, N);
    if (N <= 0) return 0;
    // The left context is 16 frames per layer, cut short at the start of the utterance.
    const int32_t W = std::max(0, E - 16 * config.depth);
    const int32_t window_size = T - W;
    const int32_t start_idx = E - W;
    if (log_ort_run) OSTREVANE_LOG("streaming encode: window_start=%d, window_size=%d", W, window_size);

    const size_t width = static_cast<size_t>(std::max(0, config.encoder_dim));
    const size_t memory_width = static_cast<size_t>(std::max(0, config.decoder_dim));
    // T * width values must be present, as the window reaches to the last feature frame.
    if (E < 0 || state->features.size() < static_cast<size_t>(T) * width) {
        OSTREVANE_LOG("Error: the state holds fewer feature values than its frame count");
        return -1;
    }
    if (encoder_session == nullptr || adapter_session == nullptr || memory_info == nullptr) {
        OSTREVANE_LOG("ORT Error: %s", "encoder_session or adapter_session is not loaded");
        return -1;
    }
    // The same mutex as in process_audio_chunk, so runs on one model take turns.
    std::lock_guard<std::mutex> lock(mutex);

    OrtValueList window(api);
    window.push_back(wrap_floats(api, memory_info, state->features.data() + static_cast<size_t>(W) * width,
                                 static_cast<size_t>(window_size) * width,
                                 {1, window_size, static_cast<int64_t>(width)}));
    if (!window.complete()) return -1;
    const char* encoder_input = "features";
    const char* encoder_output = "encoded";
    OrtValueList encoded(api, 1);
    OrtStatus* status = ort_run(api, encoder_session, &encoder_input, window.inputs(), 1, &encoder_output, 1,
                                encoded.data(), "encoder_session", log_ort_run);
    window.release();
    if (OSTREVANE_ORT_REPORT(api, status)) return -1;
    OrtTensorData encoded_data;
    const float* encoded_values = ort_float_output(api, encoded[0], 0, "encoded", &encoded_data);
    if (encoded_values == nullptr) return -1;
    if (encoded_data.shape.size() != 3 || static_cast<size_t>(encoded_data.shape[2]) != width ||
        encoded_data.shape[1] < 0 || encoded_data.count != static_cast<size_t>(encoded_data.shape[1]) * width) {
        OSTREVANE_LOG("Error: encoder output does not have the shape [1, frames, %d]", config.encoder_dim);
        return -1;
    }
    const int64_t encoded_frames = encoded_data.shape[1];
    // start_idx counts input frames, so it fits the output only if the encoder returns one frame
    // per input frame. Ten in and nine out fails here on a final call, as 0 + 10 > 9.
    if (start_idx < 0 || start_idx + static_cast<int64_t>(N) > encoded_frames) {
        OSTREVANE_LOG("Encoder window misaligned: start_idx=%d, new_frames=%d, total=%d", start_idx, N,
                      static_cast<int32_t>(encoded_frames));
        return -1;
    }
    // Context before start_idx and the unstable tail are dropped; the tail is encoded again in a
    // later call. The copy lets the encoder output be released before the adapter runs.
    std::vector<float> fresh(encoded_values + static_cast<size_t>(start_idx) * width,
                             encoded_values + static_cast<size_t>(start_idx + N) * width);
    encoded.release();

    OrtValueList adapter_inputs(api);
    adapter_inputs.push_back(wrap_floats(api, memory_info, fresh.data(), fresh.size(),
                                         {1, N, static_cast<int64_t>(width)}));
    // The position of the first new frame; it advances only once the adapter's output is accepted,
    // so a failed call can be repeated.
    adapter_inputs.push_back(wrap_int64s(api, memory_info, &state->pos_offset, 1, {1}));
    if (!adapter_inputs.complete()) return -1;
    const char* adapter_names[2] = {"encoded", "pos_offset"};
    const char* adapter_output = "memory";
    OrtValueList memory(api, 1);
    status = ort_run(api, adapter_session, adapter_names, adapter_inputs.inputs(), 2, &adapter_output, 1,
                     memory.data(), "adapter_session", log_ort_run);
    adapter_inputs.release();
    if (OSTREVANE_ORT_REPORT(api, status)) return -1;
    const size_t memory_count = static_cast<size_t>(N) * memory_width;
    const float* memory_values = ort_float_output(api, memory[0], memory_count, "memory");
    if (memory_values == nullptr) return -1;
    // The last check is behind, so memory, its length, the emitted count and the position move
    // forward together.
    state->memory.insert(state->memory.end(), memory_values, memory_values + memory_count);
    state->memory_len += N;
    if (log_ort_run) OSTREVANE_LOG("streaming encode: memory_len_after=%d", state->memory_len);
    // Cross K/V computed from the shorter memory does not cover the new frames.
    state->cross_kv_valid = false;
    // S, not T: the withheld frames must count as new next time.
    state->encoder_frames_emitted = S;
    state->pos_offset += N;
    if (out_new_frames != nullptr) *out_new_frames = N;
    return 0;
}
