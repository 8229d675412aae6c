#include "core/ostrevane-tts/src/piper-tts/piper-resample.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"
#include "core/ostrevane-tts/src/ostrevane-tts/vector-path.h"

#if defined(OSTREVANE_X86_VECTOR_PATHS)
#include <immintrin.h>
#endif

namespace ostrevane_tts {

namespace {

// Output samples are made in blocks of this many in a buffer that stays in
// the first-level cache, then appended: the result is written once, with no
// zero fill before it.
constexpr int64_t kStage = 1024;

// Reads a sample as it is.
struct Plain {
    float operator()(float x) const { return x; }
};

// Reads a sample through the gain apply_output_gain would have applied to it
// in place (never the silence, which callers settle first).
struct Gained {
    float first;
    float second;
    float operator()(float x) const { return limited_sample(x * first * second); }
};

// Output sample i of n input samples read `step` apart, with both neighbours
// held inside the input.
template <typename Read>
inline float sample_at(const float* in, size_t n, double step, uint64_t i, Read read) {
    const double x = static_cast<double>(i) * step;
    // x is never negative, so truncation is its floor.
    const size_t k = std::min(static_cast<size_t>(x), n - 1);
    const double f = x - static_cast<double>(k);
    const double lo = read(in[k]);
    const double hi = read(in[std::min(k + 1, n - 1)]);
    return static_cast<float>(lo * (1.0 - f) + hi * f);
}

// Interior output samples [i, end) into out[i - begin]: x = i * step stays
// below n - 1, so both neighbours are in range. Signed counters convert to and
// from double in one instruction each (the unsigned ones take several); the
// values, all below 2^63, are the same. Every vector lane below does the
// operations of this loop on its own sample, in the same order and precision.
void interior_scalar(const float* in, double step, int64_t begin, int64_t i, int64_t end, Gained read, float* out) {
    for (; i < end; ++i) {
        const double x = static_cast<double>(i) * step;
        const auto k = static_cast<int64_t>(x);
        const double f = x - static_cast<double>(k);
        const double lo = read(in[k]);
        const double hi = read(in[k + 1]);
        out[i - begin] = static_cast<float>(lo * (1.0 - f) + hi * f);
    }
}

#if defined(__SSE2__)
// Two samples a step (indexes fit 32 bits); returns where it stopped.
int64_t interior_sse2(const float* in, double step, int64_t begin, int64_t i, int64_t end, Gained read, float* out) {
    const __m128d steps = _mm_set1_pd(step);
    const __m128d ones = _mm_set1_pd(1.0);
    for (; i + 2 <= end; i += 2) {
        const __m128d x = _mm_mul_pd(_mm_set_pd(static_cast<double>(i + 1), static_cast<double>(i)), steps);
        const __m128i k = _mm_cvttpd_epi32(x);
        const __m128d f = _mm_sub_pd(x, _mm_cvtepi32_pd(k));
        const int32_t k0 = _mm_cvtsi128_si32(k);
        const int32_t k1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1));
        const __m128d lo = _mm_set_pd(read(in[k1]), read(in[k0]));
        const __m128d hi = _mm_set_pd(read(in[k1 + 1]), read(in[k0 + 1]));
        const __m128d y = _mm_add_pd(_mm_mul_pd(lo, _mm_sub_pd(ones, f)), _mm_mul_pd(hi, f));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + (i - begin)), _mm_cvtpd_ps(y));
    }
    return i;
}
#endif

#if defined(OSTREVANE_X86_VECTOR_PATHS)
// Four samples a step for a step below 1.9, while the eight input samples
// from k of the first lie inside the input (i below `window_end`): the four
// samples' neighbours all lie in those eight, which are loaded and gained
// once and then picked by lane. No fused multiply-add: each lane rounds as
// the scalar loop does.
__attribute__((target("avx2"))) int64_t interior_avx2(const float* in, double step, int64_t begin, int64_t i,
                                                      int64_t end, Gained read, float* out) {
    const __m256d steps = _mm256_set1_pd(step);
    const __m256d ones = _mm256_set1_pd(1.0);
    const __m256d fours = _mm256_set1_pd(4.0);
    const __m256 first = _mm256_set1_ps(read.first);
    const __m256 second = _mm256_set1_ps(read.second);
    const __m256 minus_one = _mm256_set1_ps(-1.0f);
    const __m256 plus_one = _mm256_set1_ps(1.0f);
    const __m128i one = _mm_set1_epi32(1);
    // Counts below 2^53 are exact in double, so adding 4 gives each lane's
    // own index as the conversion would.
    __m256d index = _mm256_setr_pd(static_cast<double>(i), static_cast<double>(i + 1), static_cast<double>(i + 2),
                                   static_cast<double>(i + 3));
    for (; i + 4 <= end; i += 4) {
        const __m256d x = _mm256_mul_pd(index, steps);
        const __m128i k = _mm256_cvttpd_epi32(x);
        const __m256d f = _mm256_sub_pd(x, _mm256_cvtepi32_pd(k));
        const int32_t k0 = _mm_cvtsi128_si32(k);
        // limited_sample(v * first * second): the limits, then NaN to 0
        // (max and min give their second operand for a NaN).
        const __m256 v = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(in + k0), first), second);
        const __m256 limited = _mm256_min_ps(_mm256_max_ps(v, minus_one), plus_one);
        const __m256 window = _mm256_and_ps(limited, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
        const __m128i at = _mm_sub_epi32(k, _mm_set1_epi32(k0));
        const __m256 lo_lanes = _mm256_permutevar8x32_ps(window, _mm256_castsi128_si256(at));
        const __m256 hi_lanes = _mm256_permutevar8x32_ps(window, _mm256_castsi128_si256(_mm_add_epi32(at, one)));
        const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(lo_lanes));
        const __m256d hi = _mm256_cvtps_pd(_mm256_castps256_ps128(hi_lanes));
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(lo, _mm256_sub_pd(ones, f)), _mm256_mul_pd(hi, f));
        _mm_storeu_ps(out + (i - begin), _mm256_cvtpd_ps(y));
        index = _mm256_add_pd(index, fours);
    }
    return i;
}

// GCC 12's own AVX-512 headers trip its uninitialised-value warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// interior_avx2 eight samples a step, over a window of sixteen input samples.
__attribute__((target("avx512f"))) int64_t interior_avx512(const float* in, double step, int64_t begin, int64_t i,
                                                           int64_t end, Gained read, float* out) {
    const __m512d steps = _mm512_set1_pd(step);
    const __m512d ones = _mm512_set1_pd(1.0);
    const __m512d eights = _mm512_set1_pd(8.0);
    const __m512 first = _mm512_set1_ps(read.first);
    const __m512 second = _mm512_set1_ps(read.second);
    const __m512 minus_one = _mm512_set1_ps(-1.0f);
    const __m512 plus_one = _mm512_set1_ps(1.0f);
    const __m256i one = _mm256_set1_epi32(1);
    __m512d index = _mm512_setr_pd(static_cast<double>(i), static_cast<double>(i + 1), static_cast<double>(i + 2),
                                   static_cast<double>(i + 3), static_cast<double>(i + 4), static_cast<double>(i + 5),
                                   static_cast<double>(i + 6), static_cast<double>(i + 7));
    for (; i + 8 <= end; i += 8) {
        const __m512d x = _mm512_mul_pd(index, steps);
        const __m256i k = _mm512_cvttpd_epi32(x);
        const __m512d f = _mm512_sub_pd(x, _mm512_cvtepi32_pd(k));
        const int32_t k0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(k));
        const __m512 v = _mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(in + k0), first), second);
        const __m512 limited = _mm512_min_ps(_mm512_max_ps(v, minus_one), plus_one);
        const __m512 window = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), limited);
        const __m256i at = _mm256_sub_epi32(k, _mm256_set1_epi32(k0));
        const __m512 lo_lanes = _mm512_permutexvar_ps(_mm512_castsi256_si512(at), window);
        const __m512 hi_lanes = _mm512_permutexvar_ps(_mm512_castsi256_si512(_mm256_add_epi32(at, one)), window);
        const __m512d lo = _mm512_cvtps_pd(_mm512_castps512_ps256(lo_lanes));
        const __m512d hi = _mm512_cvtps_pd(_mm512_castps512_ps256(hi_lanes));
        const __m512d y = _mm512_add_pd(_mm512_mul_pd(lo, _mm512_sub_pd(ones, f)), _mm512_mul_pd(hi, f));
        _mm256_storeu_ps(out + (i - begin), _mm512_cvtpd_ps(y));
        index = _mm512_add_pd(index, eights);
    }
    return i;
}
#pragma GCC diagnostic pop
#endif

// Interior output samples [begin, end) into out[0 ..), for n input samples,
// with the widest instruction set the path allows.
void interior_block(const float* in, size_t n, double step, int64_t begin, int64_t end, Gained read, float* out,
                    VectorPath path) {
    int64_t i = begin;
    if (n < (size_t{1} << 30)) {
#if defined(OSTREVANE_X86_VECTOR_PATHS)
        // k of the first sample is at most i * step, so i <= (n - w - 1) / step
        // keeps the window of w samples inside the input with one to spare
        // for rounding.
        if (path <= VectorPath::avx512 && step < 1.9 && n > 17 && cpu_has_avx512()) {
            const auto window_end = static_cast<int64_t>(static_cast<double>(n - 17) / step);
            i = interior_avx512(in, step, begin, i, std::min(end, window_end), read, out);
        }
        if (path <= VectorPath::avx2 && step < 1.9 && n > 9 && cpu_has_avx2()) {
            const auto window_end = static_cast<int64_t>(static_cast<double>(n - 9) / step);
            i = interior_avx2(in, step, begin, i, std::min(end, window_end), read, out);
        }
#endif
#if defined(__SSE2__)
        if (path <= VectorPath::sse2) i = interior_sse2(in, step, begin, i, end, read, out);
#endif
    }
    interior_scalar(in, step, begin, i, end, read, out);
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
    for (uint64_t i = 0; i < m; ++i) out[i] = sample_at(samples.data(), n, step, i, Plain{});
    return out;
}

std::vector<float> gain_and_resample(const float* in, size_t n, int32_t from, int32_t to, bool normalize,
                                     float volume, VectorPath path) {
    std::vector<float> out;
    if (n == 0) return out;
    const OutputGain gain = output_gain_for(normalize, volume, normalize ? peak_magnitude(in, n) : 0.0f);
    if (from == to) {
        append_with_gain(out, in, n, gain);
        return out;
    }
    const double span = static_cast<double>(n - 1) / from;
    const uint64_t m = resampled_count(n, from, to);
    if (gain.silence) return std::vector<float>(m, 0.0f);
    const double step = span * from / static_cast<double>(m - 1);
    const Gained read{gain.first, gain.second};
    // Before the last output sample, x stays below n - 1 by most of a step.
    const auto interior = static_cast<int64_t>(n >= 2 ? m - 1 : 0);
    out.reserve(m);
    float stage[kStage];
    for (int64_t begin = 0; begin < interior; begin += kStage) {
        const int64_t end = std::min(begin + kStage, interior);
        interior_block(in, n, step, begin, end, read, stage, path);
        out.insert(out.end(), stage, stage + (end - begin));
    }
    for (uint64_t i = static_cast<uint64_t>(interior); i < m; ++i) out.push_back(sample_at(in, n, step, i, read));
    return out;
}

std::vector<float> gain_and_resample(const float* samples, size_t n, int32_t from, int32_t to, bool normalize,
                                     float volume) {
    return gain_and_resample(samples, n, from, to, normalize, volume, VectorPath::best);
}

std::vector<float> gain_and_resample(const std::vector<float>& samples, int32_t from, int32_t to, bool normalize,
                                     float volume) {
    return gain_and_resample(samples.data(), samples.size(), from, to, normalize, volume, VectorPath::best);
}

}  // namespace ostrevane_tts
