/*
 * Turns a span of audio into mean-centred log mel features and runs the embedding model on them
 * through the ONNX Runtime C API. The feature step feeds a fresh StreamingFbank for each span, so
 * nothing carries over between calls. The model run keeps its runtime objects in RunResources,
 * which releases them on every exit and turns error statuses into exceptions. The search for the
 * shortest usable span chains both steps on a synthetic signal, while the frame counter uses the
 * feature step alone.
 */
#include "core/speaker-diarizer/embedding-frontend.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"
#include "core/speaker-diarizer/feature-streaming.h"

namespace ostrevane {

namespace {

// The fixed half of the feature setup; only rate, bin count and framing vary. These values decide
// the numbers the model sees, so changing one changes its embeddings.
FbankOptions embedding_fbank_options(float sample_rate, int32_t num_mel_bins, float frame_length_ms,
                                     float frame_shift_ms) {
    FbankOptions o;
    o.frame_opts.samp_freq = sample_rate;
    o.frame_opts.frame_length_ms = frame_length_ms;
    o.frame_opts.frame_shift_ms = frame_shift_ms;
    // Without dither the same samples give the same features, which keeps the span search
    // repeatable.
    o.frame_opts.dither = 0.0f;
    o.frame_opts.preemph_coeff = 0.97f;
    o.frame_opts.remove_dc_offset = true;
    o.frame_opts.window_type = "hamming";
    o.frame_opts.round_to_power_of_two = true;
    o.frame_opts.blackman_coeff = 0.42f;
    o.frame_opts.snip_edges = true;
    o.mel_opts = MelOptions{};
    o.mel_opts.num_bins = num_mel_bins;
    o.mel_opts.low_freq = 20.0f;
    // Zero means up to the Nyquist frequency: the mel bank builders add a non-positive limit to
    // it.
    o.mel_opts.high_freq = 0.0f;
    // With no energy column, each row is exactly num_mel_bins wide.
    o.use_energy = false;
    o.energy_floor = 0.0f;
    o.raw_energy = true;
    o.htk_compat = false;
    o.use_log_fbank = true;
    o.use_power = true;
    return o;
}

// Callers use the result without a null test.
const OrtApi* api_or_throw() {
    const OrtApi* api = ostrevane_ort_api();
    if (api == nullptr) throw std::runtime_error("embedding model: ONNX Runtime API version 23 is not available");
    return api;
}

// Releases what one run holds, also when it fails.
struct RunResources {
    // Each pointer stays null until its object exists, so the destructor releases just what was
    // made before a failure. Names 0 and 1 are the inputs, 2 the output; they come from
    // `allocator` and must go back to it. Releasing an input value leaves the caller's wrapped
    // buffer alone.
    const OrtApi* api;
    OrtAllocator* allocator;
    char* names[3] = {nullptr, nullptr, nullptr};
    OrtValue* inputs[2] = {nullptr, nullptr};
    OrtValue* output = nullptr;

    ~RunResources() {
        if (output != nullptr) api->ReleaseValue(output);
        for (OrtValue* v : inputs) {
            if (v != nullptr) api->ReleaseValue(v);
        }
        for (char* n : names) {
            if (n != nullptr) allocator->Free(allocator, n);
        }
    }

    void check(OrtStatus* status) const {
        if (status == nullptr) return;
        // The message belongs to the status, so it is copied before the status is released.
        std::string message = api->GetErrorMessage(status);
        api->ReleaseStatus(status);
        throw std::runtime_error("embedding model: " + message);
    }
};

}  // namespace

void compute_embedding_fbank(float sample_rate, int32_t num_mel_bins, float frame_length_ms, float frame_shift_ms,
                             const float* samples, int32_t count, std::vector<float>& out, int32_t& out_frames,
                             int32_t& out_dim) {
    // Handled up front because the frame computer rejects fewer than one bin with an exception,
    // while here it means an empty result.
    if (num_mel_bins < 1) {
        out.clear();
        out_frames = 0;
        out_dim = 0;
        return;
    }
    const FbankOptions opts = embedding_fbank_options(sample_rate, num_mel_bins, frame_length_ms, frame_shift_ms);
    StreamingFbank fbank(opts);
    if (count > 0) {
        std::vector<float> scaled(samples, samples + count);
        // Brings samples to the 16-bit integer range, so 0.01 becomes 327.68. The caller's samples
        // are const, hence the copy.
        for (float& s : scaled) s *= 32768.0f;
        fbank.accept_waveform(sample_rate, scaled.data(), count);
    }
    fbank.input_finished();
    out_frames = fbank.num_frames_ready();
    out_dim = opts.mel_opts.num_bins + (opts.use_energy ? 1 : 0);
    if (out_frames < 1 || out_dim < 1) {
        out.clear();
        out_frames = 0;
        out_dim = 0;
        return;
    }
    const size_t dim = static_cast<size_t>(out_dim);
    out.resize(static_cast<size_t>(out_frames) * dim);
    for (int32_t f = 0; f < out_frames; ++f) std::memcpy(out.data() + f * dim, fbank.get_frame(f), dim * sizeof(float));
    // Since the features are logarithms, a constant gain adds the same amount to each frame and
    // drops out here, except where the log floor took effect. A column of 3 and 5 becomes -1 and
    // 1; a single frame becomes all zeros. Summing in double limits rounding error on long spans.
    for (size_t c = 0; c < dim; ++c) {
        double sum = 0.0;
        for (int32_t f = 0; f < out_frames; ++f) sum += out[f * dim + c];
        const float mean = static_cast<float>(sum / std::max(out_frames, 1));
        for (int32_t f = 0; f < out_frames; ++f) out[f * dim + c] -= mean;
    }
}

// Runs the real feature code on a constant signal instead of using a formula, so the count can't
// drift from the framing. It costs a full feature pass, and framing errors propagate.
int32_t count_embedding_fbank_frames(int32_t sample_rate, int32_t num_mel_bins, float frame_length_ms,
                                     float frame_shift_ms, int32_t count) {
    if (count < 1) return 0;
    std::vector<float> samples(static_cast<size_t>(count), 0.01f);
    std::vector<float> out;
    int32_t frames = 0;
    int32_t dim = 0;
    compute_embedding_fbank(static_cast<float>(sample_rate), num_mel_bins, frame_length_ms, frame_shift_ms,
                            samples.data(), count, out, frames, dim);
    return frames;
}

void run_embedding_session(OrtSession* session, const OrtMemoryInfo* memory_info, OrtAllocator* allocator,
                           bool fbank_first, const float* fbank, int32_t frames, int32_t dim, const float* weights,
                           int32_t weight_count, float* out, int32_t out_count) {
    if (session == nullptr || memory_info == nullptr || allocator == nullptr) {
        throw std::invalid_argument("embedding model: no session");
    }
    // Tested before the sizes are cast to size_t, where a negative one would become huge.
    if (frames < 0 || dim < 0 || weight_count < 0 || out_count < 0) {
        throw std::invalid_argument("embedding model: negative tensor size");
    }
    RunResources r{api_or_throw(), allocator};
    const OrtApi* api = r.api;
    // Names are read by position, and the values below are placed by the same positions, so name i
    // and value i belong together whatever the model calls them.
    r.check(api->SessionGetInputName(session, 0, allocator, &r.names[0]));
    r.check(api->SessionGetInputName(session, 1, allocator, &r.names[1]));
    r.check(api->SessionGetOutputName(session, 0, allocator, &r.names[2]));

    const int64_t fbank_shape[3] = {1, frames, dim};
    const int64_t weight_shape[2] = {1, weight_count};
    OrtValue* fbank_value = nullptr;
    OrtValue* weight_value = nullptr;
    // The runtime takes mutable data pointers, hence the casts. Both buffers must stay alive until
    // the run is over.
    r.check(api->CreateTensorWithDataAsOrtValue(memory_info, const_cast<float*>(fbank),
                                                static_cast<size_t>(frames) * dim * sizeof(float), fbank_shape, 3,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &fbank_value));
    // Stored right after creation, so that a failure in a later call still releases it. With
    // fbank_first false the features go to slot 1 and the weights to slot 0.
    r.inputs[fbank_first ? 0 : 1] = fbank_value;
    r.check(api->CreateTensorWithDataAsOrtValue(memory_info, const_cast<float*>(weights),
                                                static_cast<size_t>(weight_count) * sizeof(float), weight_shape, 2,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &weight_value));
    r.inputs[fbank_first ? 1 : 0] = weight_value;

    const char* input_names[2] = {r.names[0], r.names[1]};
    const char* output_names[1] = {r.names[2]};
    // The output starts null, which makes the runtime allocate it; r then owns it.
    r.check(api->Run(session, nullptr, input_names, r.inputs, 2, output_names, 1, &r.output));

    OrtTensorTypeAndShapeInfo* info = nullptr;
    r.check(api->GetTensorTypeAndShape(r.output, &info));
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t elements = 0;
    // The status is kept and checked only after the shape info is released, since RunResources
    // does not hold that object and a throw here would leak it.
    OrtStatus* status = api->GetTensorElementType(info, &type);
    if (status == nullptr) status = api->GetTensorShapeElementCount(info, &elements);
    api->ReleaseTensorTypeAndShapeInfo(info);
    r.check(status);
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        throw std::runtime_error("embedding model: output '" + std::string(r.names[2]) +
                                 "' is not a float tensor (element type " + std::to_string(type) + ")");
    }
    // A larger output is accepted; its first out_count values are used.
    if (elements < static_cast<size_t>(out_count)) {
        throw std::runtime_error("embedding model: output '" + std::string(r.names[2]) + "' holds " +
                                 std::to_string(elements) + " values, fewer than the embedding dimension " +
                                 std::to_string(out_count));
    }
    float* data = nullptr;
    r.check(api->GetTensorMutableData(r.output, reinterpret_cast<void**>(&data)));
    // The data lies inside the output value, which is released when r goes out of scope.
    if (out_count > 0) std::memcpy(out, data, static_cast<size_t>(out_count) * sizeof(float));
}

// A plain text search, not a JSON parse: it compares where the two quoted names first appear after
// the key. ["weights", "fbank"] gives false.
bool embedding_inputs_fbank_first(const std::string& text) {
    // 13 is the length of the quoted key itself.
    if (text.size() < 13) return true;
    const size_t at = text.find("\"input_names\"");
    if (at == std::string::npos) return true;
    const size_t fbank = text.find("\"fbank\"", at);
    const size_t weights = text.find("\"weights\"", at);
    if (fbank == std::string::npos || weights == std::string::npos) return true;
    return fbank < weights;
}

bool has_non_finite(const float* values, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return true;
    }
    return false;
}

// lo is a length taken as too short, hi one taken as long enough, and each trial moves one of them
// to the middle. At 16000 Hz hi starts at 8000 and the first trial is 2 + 7998 / 2 = 4001 samples;
// about 13 trials settle it. The starting bounds are not tried themselves, so if every trial fails
// the result is sample_rate / 2.
int32_t probe_min_embedding_samples(OrtSession* session, const OrtMemoryInfo* memory_info, OrtAllocator* allocator,
                                    bool fbank_first, int32_t sample_rate, int32_t num_mel_bins,
                                    float frame_length_ms, float frame_shift_ms, int32_t embedding_dim) {
    int32_t lo = 2;
    int32_t hi = std::max(sample_rate / 2, 3);
    // With hi at 3 no length lies between the bounds, so the answer needs no model run.
    if (hi < 4) return hi;
    std::vector<float> signal;
    std::vector<float> features;
    std::vector<float> weights;
    std::vector<float> embedding;
    for (;;) {
        const int32_t mid = lo + (hi - lo) / 2;
        signal.resize(static_cast<size_t>(mid));
        for (int32_t i = 0; i < mid; ++i) {
            // A fixed pattern that steps through all 13 residues, giving values from -0.06 to 0.06
            // that sum to zero over 13 samples. The product is 64-bit because it would pass
            // int32_t beyond i = 271181.
            const int64_t k = (static_cast<int64_t>(i) * 7919) % 13;
            signal[i] = (static_cast<float>(k) - 6.0f) * 0.01f;
        }
        int32_t frames = 0;
        int32_t dim = 0;
        compute_embedding_fbank(static_cast<float>(sample_rate), num_mel_bins, frame_length_ms, frame_shift_ms,
                                signal.data(), mid, features, frames, dim);
        // Too short for even one frame counts as a failure, without running the model on an empty
        // tensor.
        if (frames < 1 || dim < 1) {
            lo = mid;
        } else {
            // Weight 1 for each frame, so the whole signal counts.
            weights.assign(static_cast<size_t>(frames), 1.0f);
            embedding.assign(static_cast<size_t>(std::max(embedding_dim, 0)), 0.0f);
            run_embedding_session(session, memory_info, allocator, fbank_first, features.data(), frames, dim,
                                  weights.data(), frames, embedding.data(), embedding_dim);
            if (has_non_finite(embedding.data(), embedding_dim)) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        // Adjacent bounds leave nothing to try. Until then the middle lies strictly between them,
        // so each round shrinks the interval.
        if (lo + 1 >= hi) return hi;
    }
}

}  // namespace ostrevane
