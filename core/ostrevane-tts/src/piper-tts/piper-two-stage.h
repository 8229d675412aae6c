#pragma once

// A Piper voice in two halves: an upstream graph from phoneme ids to a latent
// tensor [1, K, T] (plus further tensors the generator takes), and a generator
// graph from any run of latent frames to `hop` samples a frame. The upstream
// graph runs once per utterance; any range of its frames can then be
// rendered, and consecutive ranges resampled to 24000 Hz join without gap or
// overlap into the whole utterance.
//
// No lock: the engine is used under the synthesizer's mutex. The latent state
// belongs to the last utterance passed through run_upstream.

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/split-weights.h"

namespace ostrevane_tts {

constexpr int32_t kPiperOutputRate = 24000;

// The inputs every Piper graph that reads phoneme ids takes: "input" int64
// [1, N], "input_lengths" int64 [1], "scales" float32 [3] and, for a voice of
// several speakers, "sid" int64 [1] = 0. The tensors point into this object,
// which therefore neither copies nor moves.
class PiperGraphInputs {
public:
    PiperGraphInputs(const std::vector<int64_t>& ids, const std::array<float, 3>& scales, bool with_sid,
                     const OrtMemoryInfo* memory_info);
    PiperGraphInputs(const PiperGraphInputs&) = delete;
    PiperGraphInputs& operator=(const PiperGraphInputs&) = delete;

    std::vector<Ort::Value> values;
    std::vector<const char*> names;

private:
    std::vector<int64_t> ids_;
    std::array<int64_t, 2> ids_shape_;
    int64_t length_;
    std::array<float, 3> scales_;
    int64_t sid_ = 0;
};

// Checks that an output is float32 and gives its elements where they lie (as
// long as the value lives) and their count; throws "PiperTTS: ONNX output is
// not float32".
const float* piper_float_data(const Ort::Value& output, size_t* count);
// The same elements, copied.
std::vector<float> piper_float_output(const Ort::Value& output);

class PiperTwoStage {
public:
    // The two stages beside the nominal model path (folder / stem.onnx), each
    // as split weights or one file. Null when either stage is missing or the
    // generator has no latent input [1, K, dynamic] or no measurable hop;
    // runtime errors while opening are thrown.
    static std::unique_ptr<PiperTwoStage> open(Ort::Env& env, const Ort::SessionOptions& options,
                                               const std::filesystem::path& model_path, int32_t sample_rate,
                                               const OrtMemoryInfo* memory_info);

    // Runs the upstream graph (the graph inputs, then its weights) and keeps
    // its outputs; the utterance's frame count, 0 when the latent is not
    // float32 of rank 3. Throws when the latent holds fewer than K x T values.
    uint32_t run_upstream(PiperGraphInputs& inputs);
    // The generator's output, samples at the voice's rate, of frames [first,
    // last), 0 <= first < last <= T of the kept latent (read in place when
    // the range is the whole utterance).
    Ort::Value run_generator(int32_t first, int32_t last);
    // The 24000 Hz samples of frames [first, last), clamped to the utterance,
    // rendered with up to 16 frames of context on each side; no gain. Empty
    // without a kept latent or for an empty range.
    std::vector<float> render_frames(int32_t first, int32_t last);

    // The first 24000 Hz sample whose source position is at or after s.
    uint64_t output_index_for_sample(int64_t s) const;
    // Output samples [first, last) interpolated from the n samples of a piece
    // of the source that starts at piece_start; source samples outside it
    // read as 0 (or as the neighbour inside it).
    std::vector<float> resample_range(const float* piece, uint64_t n, uint64_t piece_start, uint64_t first,
                                      uint64_t last) const;

    void clear_utterance();

    int32_t hop() const { return hop_; }
    int32_t frames_per_second() const { return hop_ < 1 ? 0 : sample_rate_ / hop_; }
    uint32_t frames() const { return latent_shape_.size() == 3 ? static_cast<uint32_t>(latent_shape_[2]) : 0; }
    uint64_t source_samples() const { return source_samples_; }
    uint64_t output_samples() const { return output_samples_; }
    const std::string& latent_input_name() const { return latent_input_name_; }

private:
    PiperTwoStage() = default;
    int32_t measure_generator_hop(const std::vector<int64_t>& latent_dims);

    const OrtMemoryInfo* memory_info_ = nullptr;
    Ort::Session upstream_{nullptr};
    Ort::Session generator_{nullptr};
    std::vector<WeightRecord> upstream_weights_;
    std::vector<WeightRecord> generator_weights_;
    int32_t sample_rate_ = 0;
    int32_t hop_ = 0;
    std::string latent_input_name_;
    std::vector<int64_t> latent_shape_;
    Ort::Value latent_{nullptr};      // the upstream's latent output, kept as it came
    std::vector<float> latent_slice_;  // the generator's input for part of the utterance
    std::vector<WeightRecord> extra_inputs_;  // the generator's further inputs
    uint64_t source_samples_ = 0;
    uint64_t output_samples_ = 0;
    double resample_ratio_ = 0.0;
};

// One stage of the voice (".upstream" or ".generator") beside the nominal
// model path: its split weights and graph, or its single file. False, outputs
// untouched, when neither is there.
bool open_piper_stage(Ort::Env& env, const Ort::SessionOptions& options, const std::filesystem::path& model_path,
                      const char* stage, Ort::Session& session, std::vector<WeightRecord>& weights);

}  // namespace ostrevane_tts
