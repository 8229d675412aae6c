#include "core/ostrevane-tts/src/piper-tts/piper-resample.h"

#include <algorithm>
#include <cmath>

#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"

namespace ostrevane_tts {

uint64_t resampled_count(uint64_t n, int32_t from, int32_t to) {
    const double span = static_cast<double>(n - 1) / from;
    return static_cast<uint64_t>(std::max<long long>(std::llround(to * span) + 1, 2));
}

std::vector<float> resample_linear(const std::vector<float>& samples, int32_t from, int32_t to) {
    if (from == to || samples.empty()) return samples;
    const size_t n = samples.size();
    const double span = static_cast<double>(n - 1) / from;
    const uint64_t m = resampled_count(n, from, to);
    std::vector<float> out(m);
    // Source position i * span * from / (m - 1), one product a sample: the
    // step is the ratio sliced rendering uses, so both read the same points.
    const double step = span * from / static_cast<double>(m - 1);
    for (uint64_t i = 0; i < m; ++i) {
        const double x = static_cast<double>(i) * step;
        // x is never negative, so truncation is its floor.
        const size_t k = std::min(static_cast<size_t>(x), n - 1);
        const double f = x - static_cast<double>(k);
        const double lo = samples[k];
        const double hi = samples[std::min(k + 1, n - 1)];
        out[i] = static_cast<float>(lo * (1.0 - f) + hi * f);
    }
    return out;
}

std::vector<float> gain_and_resample(std::vector<float> samples, int32_t from, int32_t to, bool normalize,
                                     float volume) {
    if (from == to || samples.empty()) {
        apply_output_gain(samples, normalize, volume);
        return samples;
    }
    const size_t n = samples.size();
    const float* in = samples.data();
    const OutputGain gain = output_gain_for(normalize, volume, normalize ? peak_magnitude(in, n) : 0.0f);
    const double span = static_cast<double>(n - 1) / from;
    const uint64_t m = resampled_count(n, from, to);
    std::vector<float> out(m);
    const double step = span * from / static_cast<double>(m - 1);
    // Before the last output sample, x stays below n - 1 by most of a step, so
    // both neighbours are in range; the signed conversion is the cheap one
    // and, x being below 2^63, the same floor.
    const uint64_t interior = n >= 2 ? m - 1 : 0;
    for (uint64_t i = 0; i < interior; ++i) {
        const double x = static_cast<double>(i) * step;
        const auto k = static_cast<size_t>(static_cast<int64_t>(x));
        const double f = x - static_cast<double>(k);
        const double lo = gain(in[k]);
        const double hi = gain(in[k + 1]);
        out[i] = static_cast<float>(lo * (1.0 - f) + hi * f);
    }
    for (uint64_t i = interior; i < m; ++i) {
        const double x = static_cast<double>(i) * step;
        const size_t k = std::min(static_cast<size_t>(x), n - 1);
        const double f = x - static_cast<double>(k);
        const double lo = gain(in[k]);
        const double hi = gain(in[std::min(k + 1, n - 1)]);
        out[i] = static_cast<float>(lo * (1.0 - f) + hi * f);
    }
    return out;
}

}  // namespace ostrevane_tts
