#pragma once

// The ZipVoice engine's signal processing on mono float samples: a linear
// resampler, the log-mel features that describe a reference prompt to the
// flow model, loudness, the crossfade between chunks, the shortening of long
// pauses and the trimming of silent edges. Stateless but for the extractor's
// window and filterbank; safe to call from several threads.

#include <cstdint>
#include <vector>

namespace ostrevane_tts {

constexpr int32_t kZipVoiceSampleRate = 24000;  // Hz
constexpr int32_t kZipVoiceFeatureDim = 100;    // mel bins per frame
constexpr int32_t kZipVoiceHop = 256;           // samples per frame
constexpr int32_t kZipVoiceFftSize = 1024;
constexpr float kZipVoiceSilence = 0.0031622776f;  // -50 dBFS

// Linear interpolation from one rate to the other, endpoints kept. Equal rates
// or fewer than 2 samples give a copy; a rate of 0 or less throws
// std::invalid_argument.
std::vector<float> zipvoice_resample_linear(const std::vector<float>& samples, int32_t from, int32_t to);

// Log-mel features of 24000 Hz audio: periodic Hann window of 1024, hop 256,
// reflection at both ends, 100 triangular mel filters up to 12000 Hz over the
// magnitude spectrum, ln with a floor of 1e-7.
class ZipVoiceMelExtractor {
public:
    ZipVoiceMelExtractor();

    // floor(n / 256) + 1 frames of 100 features, frame after frame (one frame
    // of zeros for no samples); the frame count goes where frames points.
    std::vector<float> compute(const std::vector<float>& samples, int32_t* frames) const;

private:
    std::vector<float> window_;      // 1024 values
    std::vector<float> filterbank_;  // weight of bin k in filter m at k * 100 + m
};

// Accumulated in double; 0 for no samples.
float root_mean_square(const std::vector<float>& samples);

// Consecutive segments joined with a linear crossfade of rate * seconds
// samples (shortened to what both sides hold).
std::vector<float> crossfade_join(const std::vector<std::vector<float>>& segments, float seconds, int32_t rate);

// Quiet runs (by a 20 ms mean-magnitude envelope, at least 80 ms long) longer
// than max_pause_ms are cut to keep_ms, with fades of fade_ms on both sides of
// the cut.
std::vector<float> shorten_long_pauses(const std::vector<float>& samples, int32_t rate, float max_pause_ms,
                                       float keep_ms, float fade_ms);

// At most 100 ms at or below the silence threshold kept at either end (the
// input whole when all of it is that quiet), then pad_ms of zeros.
std::vector<float> trim_silence_edges(const std::vector<float>& samples, int32_t rate, int32_t pad_ms);

}  // namespace ostrevane_tts
