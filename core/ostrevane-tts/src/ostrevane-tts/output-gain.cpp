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

float limited(float x) {
    // x != x only for NaN: a lost sample is silence, not a full-scale click.
    const float clamped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    return x != x ? 0.0f : clamped;
}

// The largest magnitude; a NaN sample fails the comparison and is passed over.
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

// Each sample times the first factor, then times the second, then limited;
// one pass with the rounding of two (times 1 changes no sample).
void scale_and_limit(float* data, size_t n, float first, float second) {
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (size_t j = 0; j < kBlock; ++j) data[i + j] = limited(data[i + j] * first * second);
    for (; i < n; ++i) data[i] = limited(data[i] * first * second);
}

}  // namespace

void apply_output_gain(std::vector<float>& samples, bool normalize, float volume) {
    float* data = samples.data();
    const size_t n = samples.size();
    if (!normalize) {
        scale_and_limit(data, n, volume, 1.0f);
        return;
    }
    const float peak = peak_magnitude(data, n);
    if (peak < 1e-8f) {
        for (size_t i = 0; i < n; ++i) data[i] = 0.0f;
        return;  // silence stays silence at any volume
    }
    scale_and_limit(data, n, 1.0f / peak, volume);
}

}  // namespace ostrevane_tts
