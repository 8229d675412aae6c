#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"

#include <cmath>
#include <cstddef>

namespace ostrevane_tts {

namespace {

// Plain loops over a raw pointer with no branches in their bodies, so the
// compiler turns them into vector code.
void scale(float* data, size_t n, float factor) {
    for (size_t i = 0; i < n; ++i) data[i] *= factor;
}

}  // namespace

void apply_output_gain(std::vector<float>& samples, bool normalize, float volume) {
    float* data = samples.data();
    const size_t n = samples.size();
    if (normalize) {
        float peak = 0.0f;
        // A NaN sample fails the comparison and leaves the peak as it is.
        for (size_t i = 0; i < n; ++i) {
            const float magnitude = std::fabs(data[i]);
            peak = magnitude > peak ? magnitude : peak;
        }
        if (peak < 1e-8f) {
            for (size_t i = 0; i < n; ++i) data[i] = 0.0f;
        } else {
            scale(data, n, 1.0f / peak);
        }
    }
    if (!(volume == 1.0f)) scale(data, n, volume);
    for (size_t i = 0; i < n; ++i) {
        const float x = data[i];
        // x != x only for NaN: a lost sample is silence, not a full-scale click.
        const float limited = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
        data[i] = x != x ? 0.0f : limited;
    }
}

}  // namespace ostrevane_tts
