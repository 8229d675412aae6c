#pragma once

// The other frame computers of the streaming feature: mel-frequency cepstral
// coefficients, Whisper-style linear mel power energies (fixed 16 kHz, 25 ms,
// 10 ms centred framing with a periodic Hann window and a Slaney bank over
// 201 bins) and the processed frame samples themselves.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/speaker-diarizer/feature-fbank.h"
#include "core/speaker-diarizer/feature-frames.h"
#include "core/speaker-diarizer/feature-streaming.h"

namespace ostrevane {

struct MfccOptions {
    FrameOptions frame_opts;
    MelOptions mel_opts;
    int32_t num_ceps = 13;         // at least 1
    bool use_energy = true;        // coefficient 0 replaced by the log energy
    float energy_floor = 0.0f;     // > 0: log energy floored at ln(energy_floor)
    bool raw_energy = true;        // energy before pre-emphasis and window
    float cepstral_lifter = 22.0f; // 0 turns liftering off
    bool htk_compat = false;       // coefficient 0 (or the energy) last

    std::string to_string() const;
};

// rows x cols, row-major: row 0 sqrt(1/cols), row k cos(pi/cols (j + 0.5) k) sqrt(2/cols).
std::vector<float> dct_matrix(int32_t rows, int32_t cols);
// coefficients[i] = 1 + 0.5 Q sin(pi i / Q).
void lifter_coeffs(float Q, std::vector<float>& coefficients);

class MfccFrameComputer {
public:
    using Options = MfccOptions;
    // Throws std::invalid_argument for num_ceps below 1.
    explicit MfccFrameComputer(const MfccOptions& opts);

    const FrameOptions& frame_options() const { return opts_.frame_opts; }
    int32_t dim() const { return opts_.num_ceps; }
    bool need_raw_log_energy() const { return opts_.use_energy && opts_.raw_energy; }
    void compute(float raw_log_energy, float vtln_warp, std::vector<float>& frame, float* out);

private:
    MfccOptions opts_;
    float log_energy_floor_ = 0.0f;
    MelBankCache banks_;
    RealFft fft_;
    std::vector<float> mel_energies_;
    std::vector<float> dct_;
    std::vector<float> lifter_;
};

struct WhisperFeatureOptions {
    FrameOptions frame_opts;
    int32_t dim = 80;  // mel bins

    std::string to_string() const;
};

class WhisperFrameComputer {
public:
    using Options = WhisperFeatureOptions;
    explicit WhisperFrameComputer(const WhisperFeatureOptions& opts);

    const FrameOptions& frame_options() const { return opts_.frame_opts; }
    int32_t dim() const { return opts_.dim; }
    bool need_raw_log_energy() const { return false; }
    void compute(float raw_log_energy, float vtln_warp, std::vector<float>& frame, float* out);

private:
    static WhisperFeatureOptions overridden(const WhisperFeatureOptions& opts);

    WhisperFeatureOptions opts_;
    MelFilterbank bank_;
    std::vector<float> power_;
};

struct RawSamplesOptions {
    FrameOptions frame_opts;

    std::string to_string() const;
};

class RawSamplesFrameComputer {
public:
    using Options = RawSamplesOptions;
    explicit RawSamplesFrameComputer(const RawSamplesOptions& opts) : opts_(opts) {}

    const FrameOptions& frame_options() const { return opts_.frame_opts; }
    int32_t dim() const {
        return static_cast<int32_t>(opts_.frame_opts.frame_length_ms * opts_.frame_opts.samp_freq / 1000.0f);
    }
    bool need_raw_log_energy() const { return false; }
    void compute(float raw_log_energy, float vtln_warp, std::vector<float>& frame, float* out);

private:
    RawSamplesOptions opts_;
};

using StreamingMfcc = StreamingFeature<MfccFrameComputer>;
using StreamingWhisperFeature = StreamingFeature<WhisperFrameComputer>;
using StreamingRawSamples = StreamingFeature<RawSamplesFrameComputer>;

}  // namespace ostrevane
