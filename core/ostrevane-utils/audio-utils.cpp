/*
 * Changes the sample rate of a float signal by averaging when the rate falls and interpolating
 * when it rises. The entry point picks one of the two, and both take their output size from
 * output_length, which also checks the rates. An empty input gives an empty output, so the loops
 * can rely on n being at least 1.
 */
#include "core/ostrevane-utils/audio-utils.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace {

size_t output_length(size_t n, float from_rate, float to_rate) {
    // The negated comparisons also refuse NaN, for which > is false.
    if (!(from_rate > 0.0f) || !(to_rate > 0.0f) || !std::isfinite(from_rate) || !std::isfinite(to_rate))
        throw std::invalid_argument("resample_audio: sample rates must be positive");
    // Rounds down: 5 samples from 48000 to 32000 give 3.33, so 3.
    const float m = static_cast<float>(n) * to_rate / from_rate;
    if (!std::isfinite(m) || m >= 9.0e18f) throw std::invalid_argument("resample_audio: output too long");
    return static_cast<size_t>(m);
}

}  // namespace

std::vector<float> resample_audio(const std::vector<float>& samples, float from_rate, float to_rate) {
    if (from_rate == to_rate) {
        output_length(0, from_rate, to_rate);  // still refuses bad rates
        return samples;
    }
    if (from_rate > to_rate) return downsample_audio(samples, from_rate, to_rate);
    return upsample_audio(samples, from_rate, to_rate);
}

std::vector<float> downsample_audio(const std::vector<float>& samples, float from_rate, float to_rate) {
    const size_t n = samples.size();
    const size_t m = output_length(n, from_rate, to_rate);
    const float r = from_rate / to_rate;
    std::vector<float> out(m, 0.0f);
    for (size_t i = 0; i < m; ++i) {
        // With r = 1.5, output 1 averages inputs 1 to 3, sharing input 1 with output 0.
        const size_t s = static_cast<size_t>(static_cast<float>(i) * r);
        size_t e = static_cast<size_t>(static_cast<float>(i + 1) * r);
        if (e >= n) e = n - 1;
        if (s > e) continue;
        float sum = 0.0f;
        for (size_t k = s; k <= e; ++k) sum += samples[k];
        out[i] = sum / static_cast<float>(e - s + 1);
    }
    return out;
}

std::vector<float> upsample_audio(const std::vector<float>& samples, float from_rate, float to_rate) {
    const size_t n = samples.size();
    const size_t m = output_length(n, from_rate, to_rate);
    const float r = from_rate / to_rate;
    std::vector<float> out(m, 0.0f);
    for (size_t i = 0; i < m; ++i) {
        const float p = static_cast<float>(i) * r;
        const size_t k = static_cast<size_t>(p);
        // With r = 0.5, output 3 lies at 1.5, halfway between inputs 1 and 2.
        if (k + 1 < n) {
            out[i] = (p - static_cast<float>(k)) * (samples[k + 1] - samples[k]) + samples[k];
        } else {
            out[i] = samples[n - 1];
        }
    }
    return out;
}
