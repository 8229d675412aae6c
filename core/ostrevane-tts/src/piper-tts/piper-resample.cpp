#include "core/ostrevane-tts/src/piper-tts/piper-resample.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"

namespace ostrevane_tts {

namespace {

// Output sample i of n input samples read `step` apart, with both neighbours
// held inside the input.
inline float sample_at(const float* in, size_t n, double step, uint64_t i) {
    const double x = static_cast<double>(i) * step;
    // x is never negative, so truncation is its floor.
    const size_t k = std::min(static_cast<size_t>(x), n - 1);
    const double f = x - static_cast<double>(k);
    const double lo = in[k];
    const double hi = in[std::min(k + 1, n - 1)];
    return static_cast<float>(lo * (1.0 - f) + hi * f);
}

}  // namespace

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
    for (uint64_t i = 0; i < m; ++i) out[i] = sample_at(samples.data(), n, step, i);
    return out;
}

std::vector<float> gain_and_resample(std::vector<float> samples, int32_t from, int32_t to, bool normalize,
                                     float volume) {
    // The gain in place first: one vector pass, and each input sample then
    // read once per output sample it feeds.
    apply_output_gain(samples, normalize, volume);
    if (from == to || samples.empty()) return samples;
    const size_t n = samples.size();
    const float* in = samples.data();
    const double span = static_cast<double>(n - 1) / from;
    const uint64_t m = resampled_count(n, from, to);
    std::vector<float> out(m);
    const double step = span * from / static_cast<double>(m - 1);
    // Before the last output sample, x stays below n - 1 by most of a step, so
    // both neighbours are in range. Signed counters convert to and from
    // double in one instruction each (the unsigned ones take several); the
    // values, all below 2^63, are the same.
    const auto interior = static_cast<int64_t>(n >= 2 ? m - 1 : 0);
    float* o = out.data();
    int64_t i = 0;
#if defined(__SSE2__)
    // Two samples a step in vector lanes, each lane the same operations as
    // the scalar loop below (indexes fit 32 bits here).
    if (n < (size_t{1} << 30)) {
        const __m128d steps = _mm_set1_pd(step);
        const __m128d ones = _mm_set1_pd(1.0);
        for (; i + 2 <= interior; i += 2) {
            const __m128d x =
                _mm_mul_pd(_mm_set_pd(static_cast<double>(i + 1), static_cast<double>(i)), steps);
            const __m128i k = _mm_cvttpd_epi32(x);
            const __m128d f = _mm_sub_pd(x, _mm_cvtepi32_pd(k));
            const int32_t k0 = _mm_cvtsi128_si32(k);
            const int32_t k1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1));
            const __m128d lo = _mm_set_pd(in[k1], in[k0]);
            const __m128d hi = _mm_set_pd(in[k1 + 1], in[k0 + 1]);
            const __m128d y = _mm_add_pd(_mm_mul_pd(lo, _mm_sub_pd(ones, f)), _mm_mul_pd(hi, f));
            _mm_storel_pi(reinterpret_cast<__m64*>(o + i), _mm_cvtpd_ps(y));
        }
    }
#endif
    for (; i < interior; ++i) {
        const double x = static_cast<double>(i) * step;
        const auto k = static_cast<int64_t>(x);
        const double f = x - static_cast<double>(k);
        const double lo = in[k];
        const double hi = in[k + 1];
        o[i] = static_cast<float>(lo * (1.0 - f) + hi * f);
    }
    for (uint64_t i = static_cast<uint64_t>(interior); i < m; ++i) o[i] = sample_at(in, n, step, i);
    return out;
}

}  // namespace ostrevane_tts
