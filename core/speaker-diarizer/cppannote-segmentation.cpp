// The engine's audio intake and chunk-level arithmetic: its resampler, chunk
// extraction, the segmentation run, the overlap-add of chunk results onto one
// global frame grid, warm-up trimming and the speaker count per frame.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/speaker-diarizer/cppannote-engine.h"

namespace ostrevane {

namespace cppannote {

// Linear interpolation between sample centres: output i sits at (i + 0.5) / count of the span,
// mapped back to input positions. With 4 samples going from 8000 to 16000 Hz, count is 8; output 1
// lands at 1.5 / 8 * 4 - 0.5 = 0.25 and mixes 0.75 of sample 0 with 0.25 of sample 1.
std::vector<float> resample(const std::vector<float>& samples, int32_t from_rate, int32_t to_rate) {
    if (from_rate == to_rate || samples.empty()) return samples;
    if (from_rate < 1 || to_rate < 1) throw std::runtime_error("resample: bad sample rate");
    const size_t n = samples.size();
    const long long m = std::llround(static_cast<double>(n) * (static_cast<double>(to_rate) / from_rate));
    // A very short input can round to zero outputs, so at least one sample is kept.
    const size_t count = static_cast<size_t>(std::max(1LL, m));
    std::vector<float> out(count);
    const double last = static_cast<double>(n - 1);
    for (size_t i = 0; i < count; ++i) {
        // The step is n / count, not the rate ratio, so the rounded output length still spans the
        // whole input.
        double p = ((static_cast<double>(i) + 0.5) / static_cast<double>(count)) * static_cast<double>(n) - 0.5;
        // The half-sample shift puts the ends outside the input when upsampling (output 0 above
        // lands at -0.25), so they hold the edge samples.
        p = std::clamp(p, 0.0, last);
        const size_t i0 = static_cast<size_t>(std::floor(p));
        const double a = p - static_cast<double>(i0);
        // At the last sample a is 0, but the index must still stay inside the input.
        const size_t i1 = std::min(i0 + 1, n - 1);
        out[i] = static_cast<float>(static_cast<double>(samples[i0]) * (1.0 - a) + static_cast<double>(samples[i1]) * a);
    }
    return out;
}

// Lays the chunk out channel after channel and gives each channel the same samples of the one
// buffer. The offset may be negative or run past the end: with 10 samples, offset 8 and length 4,
// two values are copied and two stay zero.
void extract_chunk(std::vector<float>& out, const float* buffer, int64_t buffer_length, int64_t offset,
                   int32_t chunk_length, int32_t channels) {
    out.assign(static_cast<size_t>(std::max(chunk_length, 0)) * static_cast<size_t>(std::max(channels, 0)), 0.0f);
    if (buffer == nullptr) return;
    for (int32_t channel = 0; channel < channels; ++channel) {
        float* row = out.data() + static_cast<size_t>(channel) * chunk_length;
        for (int32_t i = 0; i < chunk_length; ++i) {
            const int64_t at = offset + i;
            if (at >= 0 && at < buffer_length) row[i] = buffer[at];
        }
    }
}

// Scores are N chunks x F frames x K classes, row-major. Each chunk's frames are added at the grid
// position of its start, and a cell is then the mean of the scores that landed there, or their
// plain sum with skip_average. NaN marks a score to ignore. Cells that got no score become
// `missing`.
void aggregate(const std::vector<float>& scores, uint64_t N, int32_t F, int32_t K, double chunks_start,
               double chunk_duration, double chunk_step, double frame_duration, double frame_step, bool skip_average,
               float epsilon, float missing, std::vector<float>& out, int32_t& num_out_frames) {
    // h and chunks_start cancel in the sums below up to floating-point rounding, so grid frame 0
    // is the start of the first chunk, not time zero.
    const double h = frame_duration * 0.5;
    // N - 1 wraps for zero chunks, which the range check below turns away.
    const double frames = ((static_cast<double>(N - 1) * chunk_step) + (chunks_start + chunk_duration) + h -
                           chunks_start - h) / frame_step;
    // Tested while still a double, since converting NaN, infinity (a zero frame_step) or a value
    // beyond int32_t would be undefined or wrap. The upper limit leaves room for the + 1.
    if (N == 0 || !std::isfinite(frames) || frames + 1.0 < 0.5 ||
        frames >= static_cast<double>(std::numeric_limits<int32_t>::max() - 1)) {
        throw std::runtime_error("aggregate: non-positive num_out_frames");
    }
    // Three chunks of 10 s with a 1 s step and 0.5 s frames give (2 + 10) / 0.5 = 24, so 25
    // frames. Ties round to even in the default rounding mode.
    num_out_frames = static_cast<int32_t>(std::lrint(frames)) + 1;
    if (num_out_frames < 1) throw std::runtime_error("aggregate: non-positive num_out_frames");
    if (F < 0 || K < 0 || scores.size() < N * static_cast<uint64_t>(F) * static_cast<uint64_t>(K)) {
        throw std::runtime_error("aggregate: scores hold fewer than chunks x frames x classes values");
    }
    const size_t cells = static_cast<size_t>(num_out_frames) * static_cast<size_t>(K);
    std::vector<float> sum(cells, 0.0f), weight(cells, 0.0f), seen(cells, 0.0f);
    for (uint64_t c = 0; c < N; ++c) {
        // Each start is rounded from the chunk's own time, so errors don't build up: a 1 s step on
        // 0.3 s frames puts chunks 1 and 2 at frames 3 and 7.
        const long first = std::lrint((static_cast<double>(c) * chunk_step + chunks_start + h - chunks_start - h) /
                                      frame_step);
        for (int32_t j = 0; j < F; ++j) {
            const long t = first + j;
            // A chunk's F frames can reach past the grid through rounding; the excess is dropped.
            if (t < 0 || t >= num_out_frames) continue;
            for (int32_t k = 0; k < K; ++k) {
                float v = scores[(c * F + j) * K + k];
                float w = 1.0f;
                // The value is cleared along with its weight because NaN times 0 is still NaN and
                // would spoil the cell's sum.
                if (std::isnan(v)) {
                    v = 0.0f;
                    w = 0.0f;
                }
                const size_t at = static_cast<size_t>(t) * K + k;
                sum[at] += v * w;
                weight[at] += w;
                seen[at] = std::max(seen[at], w);
            }
        }
    }
    out.resize(cells);
    for (size_t i = 0; i < cells; ++i) {
        // epsilon prevents a division by zero in cells without weight, which the next step
        // overwrites with `missing`.
        out[i] = skip_average ? sum[i] : sum[i] / std::max(epsilon, weight[i]);
        if (seen[i] == 0.0f) out[i] = missing;
    }
}

// Cuts the given fractions of frames off both ends of each chunk and updates F and the timing to
// match. 100 frames of a 10 s chunk with 0.1 on each side leave frames 10 to 89, a start 1 s later
// and a duration of 8 s. The scores must hold at least N * F * K values; this is not tested here.
void trim(std::vector<float>& scores, uint64_t N, uint64_t& F, uint64_t K, double warm_up_left,
          double warm_up_right, double& chunks_start, double& chunk_duration) {
    const long left = std::lrint(static_cast<double>(F) * warm_up_left);
    const long right = std::lrint(static_cast<double>(F) * warm_up_right);
    // At least one frame must remain, so F = 0 throws even with no warm-up.
    if (left < 0 || right < 0 || static_cast<uint64_t>(left + right) >= F) {
        throw std::runtime_error("trim: warm_up removes all frames");
    }
    const uint64_t kept = F - static_cast<uint64_t>(left + right);
    std::vector<float> out;
    out.reserve(N * kept * K);
    for (uint64_t c = 0; c < N; ++c) {
        const auto begin = scores.begin() + static_cast<std::ptrdiff_t>((c * F + static_cast<uint64_t>(left)) * K);
        out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(kept * K));
    }
    scores = std::move(out);
    F = kept;
    // The shift uses the untrimmed duration, so it must come before the duration is shortened.
    chunks_start += warm_up_left * chunk_duration;
    chunk_duration *= (1.0 - warm_up_left - warm_up_right);
}

// Sums the speakers' activity per chunk frame, averages the sums over overlapping chunks and
// rounds. Chunks that see 1 and 2 speakers in one frame average 1.5, which gives 2. The
// segmentations are taken by value because trimming replaces them.
std::vector<uint8_t> speaker_count(std::vector<float> segmentations, uint64_t N, uint64_t F, uint64_t S,
                                   double& chunks_start, double chunk_step, double& chunk_duration,
                                   double frame_duration, double frame_step, int32_t& num_out_frames) {
    if (segmentations.size() < N * F * S) {
        throw std::runtime_error("speaker_count: segmentations hold fewer than chunks x frames x speakers values");
    }
    // Zero warm-up leaves the timing and frames as they are, but still rejects F = 0.
    trim(segmentations, N, F, S, 0.0, 0.0, chunks_start, chunk_duration);
    std::vector<float> sums(N * F);
    for (uint64_t i = 0; i < N * F; ++i) {
        // One NaN speaker makes the total NaN, so aggregate leaves out this chunk's vote for the
        // frame.
        float total = 0.0f;
        for (uint64_t s = 0; s < S; ++s) total += segmentations[i * S + s];
        sums[i] = total;
    }
    std::vector<float> averaged;
    aggregate(sums, N, static_cast<int32_t>(F), 1, chunks_start, chunk_duration, chunk_step, frame_duration,
              frame_step, false, 1e-12f, 0.0f, averaged, num_out_frames);
    std::vector<uint8_t> count(averaged.size());
    for (size_t t = 0; t < averaged.size(); ++t) {
        // Halves go to the even number in the default rounding mode: 0.5 gives 0 and 2.5 gives 2.
        // The clamp keeps the result within a byte.
        const double rounded = std::rint(static_cast<double>(averaged[t]));
        count[t] = static_cast<uint8_t>(std::clamp(std::isnan(rounded) ? 0.0 : rounded, 0.0, 255.0));
    }
    return count;
}

}  // namespace cppannote

// Runs one chunk as a batch of 1. `chunk` must hold num_channels * chunk_num_samples floats,
// channel after channel as extract_chunk writes them.
void run_segmentation_ort_single(CppAnnoteEngine& engine, std::vector<float>& out, const float* chunk) {
    const int64_t shape[3] = {1, engine.num_channels, engine.chunk_num_samples};
    const size_t count = static_cast<size_t>(std::max(engine.num_channels, 0)) *
                         static_cast<size_t>(std::max(engine.chunk_num_samples, 0));
    // The tensor wraps the caller's memory, which must outlive the run; the API takes a mutable
    // pointer, hence the cast.
    Ort::Value input = Ort::Value::CreateTensor<float>(engine.memory_info, const_cast<float*>(chunk), count, shape, 3);
    const char* input_names[1] = {engine.segmentation_input_name.get()};
    const char* output_names[1] = {engine.segmentation_output_name.get()};
    std::vector<Ort::Value> outputs =
        engine.segmentation_session->Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);
    if (outputs.empty() || !outputs[0].IsTensor()) throw std::runtime_error("unexpected ORT output rank");
    const Ort::TensorTypeAndShapeInfo info = outputs[0].GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> dims = info.GetShape();
    if (dims.size() != 3 || dims[0] != 1) throw std::runtime_error("unexpected ORT output rank");
    if (dims[1] < 1 || dims[2] < 1 || dims[1] > std::numeric_limits<int32_t>::max() ||
        dims[2] > std::numeric_limits<int32_t>::max()) {
        throw std::runtime_error("segmentation model: output '" + std::string(output_names[0]) +
                                 "' has an empty or oversized frame or speaker dimension");
    }
    // The values are read as floats: a model with any other element type, or
    // fewer values than its shape claims, is refused before the read.
    const ONNXTensorElementDataType type = info.GetElementType();
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        throw std::runtime_error("segmentation model: output '" + std::string(output_names[0]) +
                                 "' is not a float tensor (element type " + std::to_string(type) + ")");
    }
    const int32_t F = static_cast<int32_t>(dims[1]);
    const int32_t S = static_cast<int32_t>(dims[2]);
    const size_t values = static_cast<size_t>(F) * static_cast<size_t>(S);
    if (info.GetElementCount() < values) {
        throw std::runtime_error("segmentation model: output '" + std::string(output_names[0]) + "' holds " +
                                 std::to_string(info.GetElementCount()) + " values, fewer than its shape's " +
                                 std::to_string(values));
    }
    // The first run fixes the output shape in the engine; later runs must match it, so that all
    // chunks' results can share one layout.
    if (engine.num_frames == 0) {
        engine.num_frames = F;
        engine.num_local_speakers = S;
    } else if (F != engine.num_frames || S != engine.num_local_speakers) {
        throw std::runtime_error("ORT output shape changed across chunks");
    }
    const float* data = outputs[0].GetTensorData<float>();
    // Copied because the output tensor is released on return.
    out.assign(data, data + values);
}

}  // namespace ostrevane
