#pragma once

// What stands between the diarization engine and its speaker-embedding
// model: the model's log fbank features of a span of audio, one run of the
// model, the order of its two inputs, and the shortest span it embeds
// finitely.

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrevane {

// Features of `count` samples (nominal range +-1, scaled by 32768): Hamming
// window, no dither, snipped edges, `num_mel_bins` Kaldi-style log mel bins,
// each column's mean over the span removed. Fewer samples than one window
// (or no mel bins) give an empty matrix and both counts 0. Row-major
// out_frames x out_dim. Framing that makes no sense (a shift or length below
// one sample) throws std::invalid_argument.
void compute_embedding_fbank(float sample_rate, int32_t num_mel_bins, float frame_length_ms, float frame_shift_ms,
                             const float* samples, int32_t count, std::vector<float>& out, int32_t& out_frames,
                             int32_t& out_dim);

// The number of frames compute_embedding_fbank gives for `count` samples.
int32_t count_embedding_fbank_frames(int32_t sample_rate, int32_t num_mel_bins, float frame_length_ms,
                                     float frame_shift_ms, int32_t count);

// Runs the embedding model on features (1, frames, dim) and weights
// (1, weight_count), bound to inputs 0 and 1 in that order when fbank_first,
// else the other way round, and copies out_count floats of output 0 into out.
// The caller's buffers are wrapped, not copied. Throws std::runtime_error
// with the runtime's message on failure, and when output 0 is not float or
// holds fewer than out_count values.
void run_embedding_session(OrtSession* session, const OrtMemoryInfo* memory_info, OrtAllocator* allocator,
                           bool fbank_first, const float* fbank, int32_t frames, int32_t dim, const float* weights,
                           int32_t weight_count, float* out, int32_t out_count);

// From the model's JSON configuration text: whether "fbank" comes before
// "weights" in its "input_names"; true when the text does not say.
bool embedding_inputs_fbank_first(const std::string& config_text);

// The shortest span in (2, sample_rate / 2] that gives at least one frame and
// an all-finite embedding of a fixed test signal, by binary search (longer
// spans are assumed to stay finite). Errors of the model run propagate.
int32_t probe_min_embedding_samples(OrtSession* session, const OrtMemoryInfo* memory_info, OrtAllocator* allocator,
                                    bool fbank_first, int32_t sample_rate, int32_t num_mel_bins,
                                    float frame_length_ms, float frame_shift_ms, int32_t embedding_dim);

// True when any of the values is NaN or infinite; false for count < 1.
bool has_non_finite(const float* values, int32_t count);

}  // namespace ostrevane
