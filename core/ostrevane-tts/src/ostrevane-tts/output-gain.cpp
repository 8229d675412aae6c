#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/ostrevane-tts/src/ostrevane-tts/vector-path.h"

#if defined(OSTREVANE_X86_VECTOR_PATHS)
#include <immintrin.h>
#endif

namespace ostrevane_tts {

namespace {

// The loops run over blocks of a fixed count, then over the rest one by one:
// an inner loop of a constant count needs no remainder of its own, so the
// compiler makes vector code of it at the build's optimisation level (plain
// loops over the whole buffer stay scalar at -O2).
constexpr size_t kBlock = 16;
// The copying loops work a block of this many samples at a time, which stays
// in the first-level cache between its copy and its second pass.
constexpr size_t kCached = 2048;

#if defined(OSTREVANE_X86_VECTOR_PATHS)
// The leading samples through the gain in wide registers: limited_sample(x *
// first * second) lane by lane, the limits by max and min (which give their
// second operand, a limit, for a NaN) and then NaN to 0. Gives how many it
// took.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12's AVX-512 headers
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512f"))) size_t leading_gain_avx512(float* data, size_t n, float first, float second) {
    const __m512 a = _mm512_set1_ps(first);
    const __m512 b = _mm512_set1_ps(second);
    const __m512 minus_one = _mm512_set1_ps(-1.0f);
    const __m512 plus_one = _mm512_set1_ps(1.0f);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 y = _mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(data + i), a), b);
        const __m512 limited = _mm512_min_ps(_mm512_max_ps(y, minus_one), plus_one);
        _mm512_storeu_ps(data + i, _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(y, y, _CMP_ORD_Q), limited));
    }
    return i;
}
#pragma GCC diagnostic pop

__attribute__((target("avx2"))) size_t leading_gain_avx2(float* data, size_t n, float first, float second) {
    const __m256 a = _mm256_set1_ps(first);
    const __m256 b = _mm256_set1_ps(second);
    const __m256 minus_one = _mm256_set1_ps(-1.0f);
    const __m256 plus_one = _mm256_set1_ps(1.0f);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 y = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(data + i), a), b);
        const __m256 limited = _mm256_min_ps(_mm256_max_ps(y, minus_one), plus_one);
        _mm256_storeu_ps(data + i, _mm256_and_ps(limited, _mm256_cmp_ps(y, y, _CMP_ORD_Q)));
    }
    return i;
}

size_t leading_gain(float* data, size_t n, float first, float second, VectorPath path) {
    if (path <= VectorPath::avx512 && cpu_has_avx512()) return leading_gain_avx512(data, n, first, second);
    if (path <= VectorPath::avx2 && cpu_has_avx2()) return leading_gain_avx2(data, n, first, second);
    return 0;
}
#else
size_t leading_gain(float*, size_t, float, float, VectorPath) { return 0; }
#endif

// Each sample through the gain, one pass with the rounding of two factors
// (times 1 changes no sample).
void scale_and_limit(float* data, size_t n, float first, float second, VectorPath path = VectorPath::best) {
    const size_t done = leading_gain(data, n, first, second, path);
    data += done;
    n -= done;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (size_t j = 0; j < kBlock; ++j) data[i + j] = limited_sample(data[i + j] * first * second);
    for (; i < n; ++i) data[i] = limited_sample(data[i] * first * second);
}

#if defined(OSTREVANE_X86_VECTOR_PATHS)
// Where the processor has wider registers than the build assumes, the peak
// of the leading samples is taken in four of them at a time; the plain loop
// takes the rest. The largest magnitude is the same in any order, and max
// gives its second operand, the running peak, for a NaN: passed over as in
// the plain loop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12's AVX-512 headers
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512f"))) float leading_peak_avx512(const float* data, size_t n, size_t* done) {
    __m512 peaks[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        for (int r = 0; r < 4; ++r) peaks[r] = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(data + i + 16 * r)), peaks[r]);
    *done = i;
    return _mm512_reduce_max_ps(_mm512_max_ps(_mm512_max_ps(peaks[0], peaks[1]), _mm512_max_ps(peaks[2], peaks[3])));
}
#pragma GCC diagnostic pop

__attribute__((target("avx2"))) float leading_peak_avx2(const float* data, size_t n, size_t* done) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 peaks[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int r = 0; r < 4; ++r)
            peaks[r] = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(data + i + 8 * r), magnitude), peaks[r]);
    *done = i;
    const __m256 both = _mm256_max_ps(_mm256_max_ps(peaks[0], peaks[1]), _mm256_max_ps(peaks[2], peaks[3]));
    float lanes[8];
    _mm256_storeu_ps(lanes, both);
    float peak = 0.0f;
    for (const float lane : lanes) peak = lane > peak ? lane : peak;
    return peak;
}

float leading_peak(const float* data, size_t n, size_t* done, VectorPath path) {
    if (path <= VectorPath::avx512 && cpu_has_avx512()) return leading_peak_avx512(data, n, done);
    if (path <= VectorPath::avx2 && cpu_has_avx2()) return leading_peak_avx2(data, n, done);
    *done = 0;
    return 0.0f;
}
#else
float leading_peak(const float*, size_t, size_t* done, VectorPath) {
    *done = 0;
    return 0.0f;
}
#endif

}  // namespace

float peak_magnitude(const float* data, size_t n) { return peak_magnitude(data, n, VectorPath::best); }

float peak_magnitude(const float* data, size_t n, VectorPath path) {
    size_t done = 0;
    const float leading = leading_peak(data, n, &done, path);
    data += done;
    n -= done;
    float lanes[kBlock] = {leading};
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

void append_with_gain(std::vector<float>& to, const float* from, size_t n, const OutputGain& gain) {
    if (gain.silence) {
        to.insert(to.end(), n, 0.0f);
        return;
    }
    // Growing by at least the capacity keeps many appends linear.
    if (to.capacity() - to.size() < n) to.reserve(std::max(to.size() + n, 2 * to.capacity()));
    for (size_t at = 0; at < n; at += kCached) {
        const size_t count = n - at < kCached ? n - at : kCached;
        to.insert(to.end(), from + at, from + at + count);
        scale_and_limit(to.data() + to.size() - count, count, gain.first, gain.second);
    }
}

OutputGain output_gain_for(bool normalize, float volume, float peak) {
    if (!normalize) return {volume, 1.0f, false};
    if (peak < 1e-8f) return {1.0f, 1.0f, true};  // silence stays silence at any volume
    return {1.0f / peak, volume, false};
}

void apply_output_gain(std::vector<float>& samples, bool normalize, float volume, float peak) {
    apply_output_gain(samples, normalize, volume, peak, VectorPath::best);
}

void apply_output_gain(std::vector<float>& samples, bool normalize, float volume, float peak, VectorPath path) {
    const OutputGain gain = output_gain_for(normalize, volume, peak);
    if (gain.silence) {
        for (float& x : samples) x = 0.0f;
        return;
    }
    scale_and_limit(samples.data(), samples.size(), gain.first, gain.second, path);
}

void apply_output_gain(std::vector<float>& samples, bool normalize, float volume) {
    const float peak = normalize ? peak_magnitude(samples.data(), samples.size()) : 0.0f;
    apply_output_gain(samples, normalize, volume, peak);
}

}  // namespace ostrevane_tts
