#pragma once

// The last step of every synthesis engine: optional peak normalisation, the
// output volume, then a hard limit to [-1, 1].

#include <cstddef>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/vector-path.h"

namespace ostrevane_tts {

// A sample limited to [-1, 1]; NaN (y != y) becomes 0: a lost sample is
// silence, not a full-scale click.
inline float limited_sample(float y) {
    const float clamped = y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);
    return y != y ? 0.0f : clamped;
}

// The gain for samples of a known peak: each sample times `first`, then times
// `second`, then limited to [-1, 1] (NaN to 0); with `silence`, every sample 0.
struct OutputGain {
    float first = 1.0f;
    float second = 1.0f;
    bool silence = false;

    float operator()(float x) const {
        return silence ? 0.0f : limited_sample(x * first * second);
    }
};

// The gain apply_output_gain applies to samples whose largest magnitude is
// `peak` (read only with normalize).
OutputGain output_gain_for(bool normalize, float volume, float peak);

// The largest magnitude; a NaN sample is passed over.
float peak_magnitude(const float* data, size_t n);
// The same with the widest instruction set it may use.
float peak_magnitude(const float* data, size_t n, VectorPath path);
// Appends n samples to `to` and gives their largest magnitude, each block
// scanned while it is still in the cache from its copy.
float append_with_peak(std::vector<float>& to, const float* from, size_t n);
// Appends n samples through the gain, each block gained while it is still in
// the cache from its copy: the samples apply_output_gain gives on a copy.
void append_with_gain(std::vector<float>& to, const float* from, size_t n, const OutputGain& gain);

// In place, without allocating. With normalize, the samples are scaled so that
// the largest magnitude is 1 (a peak below 1e-8 gives silence). A volume other
// than 1 scales them; then each is limited to [-1, 1], a NaN sample becoming 0.
void apply_output_gain(std::vector<float>& samples, bool normalize, float volume);
// The same for samples whose peak magnitude is known.
void apply_output_gain(std::vector<float>& samples, bool normalize, float volume, float peak);
// And with the widest instruction set it may use.
void apply_output_gain(std::vector<float>& samples, bool normalize, float volume, float peak, VectorPath path);

}  // namespace ostrevane_tts
