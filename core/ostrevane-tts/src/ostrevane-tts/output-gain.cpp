#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"

#include <cmath>
#include <cstddef>

namespace ostrevane_tts {

namespace {

// The loops run over blocks of a fixed count, then over the rest one by one:
// an inner loop of a constant count needs no remainder of its own, so the
// compiler makes vector code of it at the build's optimisation level (plain
// loops over the whole buffer stay scalar at -O2).
constexpr size_t kBlock = 16;

// Each sample through the gain, one pass with the rounding of two factors
// (times 1 changes no sample).
void scale_and_limit(float* data, size_t n, float first, float second) {
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (size_t j = 0; j < kBlock; ++j) data[i + j] = limited_sample(data[i + j] * first * second);
    for (; i < n; ++i) data[i] = limited_sample(data[i] * first * second);
}

}  // namespace

float peak_magnitude(const float* data, size_t n) {
    float lanes[kBlock] = {};
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        for (size_t j = 0; j < kBlock; ++j) {
            const float magnitude = std::fabs(data[i + j]);
            lanes[j] = magnitude > lanes[j] ? magnitude : lanes[j];
        }
    }
    float peak = 0.0f;
    for (; i < n; ++i) {
        const float magnitude = std::fabs(data[i]);
        peak = magnitude > peak ? magnitude : peak;
    }
    for (const float lane : lanes) peak = lane > peak ? lane : peak;
    return peak;
}

float append_with_peak(std::vector<float>& to, const float* from, size_t n) {
    constexpr size_t kCached = 2048;
    to.reserve(to.size() + n);
    float peak = 0.0f;
    for (size_t at = 0; at < n; at += kCached) {
        const size_t count = n - at < kCached ? n - at : kCached;
        to.insert(to.end(), from + at, from + at + count);
        const float block = peak_magnitude(to.data() + to.size() - count, count);
        peak = block > peak ? block : peak;
    }
    return peak;
}

OutputGain output_gain_for(bool normalize, float volume, float peak) {
    if (!normalize) return {volume, 1.0f, false};
    if (peak < 1e-8f) return {1.0f, 1.0f, true};  // silence stays silence at any volume
    return {1.0f / peak, volume, false};
}

void apply_output_gain(std::vector<float>& samples, bool normalize, float volume, float peak) {
    const OutputGain gain = output_gain_for(normalize, volume, peak);
    if (gain.silence) {
        for (float& x : samples) x = 0.0f;
        return;
    }
    scale_and_limit(samples.data(), samples.size(), gain.first, gain.second);
}

void apply_output_gain(std::vector<float>& samples, bool normalize, float volume) {
    const float peak = normalize ? peak_magnitude(samples.data(), samples.size()) : 0.0f;
    apply_output_gain(samples, normalize, volume, peak);
}

}  // namespace ostrevane_tts
