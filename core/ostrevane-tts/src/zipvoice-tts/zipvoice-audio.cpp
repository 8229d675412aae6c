/*
 * Prepares a reference recording for the speech model and finishes the audio that comes back,
 * working on vectors of mono floats. ZipVoiceMelExtractor builds its window and filter weights
 * once in the constructor; compute then only reads them, together with one FFT object that all
 * extractors share. The public functions keep no state between calls and leave their input
 * untouched, so a caller can chain them. Silence is judged against a fixed level in the trimming,
 * so gain applied beforehand changes what is cut.
 */
#include "core/ostrevane-tts/src/zipvoice-tts/zipvoice-audio.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <stdexcept>

namespace ostrevane_tts {

namespace {

constexpr int32_t kBins = kZipVoiceFftSize / 2 + 1;  // 513
constexpr double kMaxFrequency = 12000.0;
// Keeps the logarithm finite for silent frames: the lowest feature value is ln(1e-7), about
// -16.12.
constexpr double kLogFloor = 1e-7;
constexpr double kPi = 3.14159265358979323846;

double hz_to_mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double mel_to_hz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// In-place iterative radix-2 FFT of kZipVoiceFftSize points.
class Fft1024 {
public:
    // Precomputes the roots of unity and the bit-reversed index of each position, so run needs no
    // trigonometry and can stay const.
    Fft1024() : twiddles_(kZipVoiceFftSize / 2), reversed_(kZipVoiceFftSize) {
        for (int32_t k = 0; k < kZipVoiceFftSize / 2; ++k)
            twiddles_[k] = std::polar(1.0, -2.0 * kPi * k / kZipVoiceFftSize);
        int32_t bits = 0;
        while ((1 << bits) < kZipVoiceFftSize) ++bits;
        for (int32_t i = 0; i < kZipVoiceFftSize; ++i) {
            // Mirrors the low bits of i. With 1024 points there are 10 bits, so i = 1 maps to 512
            // and i = 3 to 768.
            int32_t r = 0;
            for (int32_t b = 0; b < bits; ++b)
                if (i & (1 << b)) r |= 1 << (bits - 1 - b);
            reversed_[i] = r;
        }
    }

    // Expects at least kZipVoiceFftSize elements and overwrites them with the unscaled forward
    // transform.
    void run(std::vector<std::complex<double>>& data) const {
        // The reversal pairs indices up, so swapping only when i is the smaller one exchanges each
        // pair once; without the test a second swap would undo the first.
        for (int32_t i = 0; i < kZipVoiceFftSize; ++i)
            if (i < reversed_[i]) std::swap(data[i], data[reversed_[i]]);
        for (int32_t size = 2; size <= kZipVoiceFftSize; size *= 2) {
            const int32_t half = size / 2;
            // The table holds the roots for the full size, so smaller butterflies stride through
            // it: at size 4 the step is 256 and j = 1 reads twiddle 256, which is -i.
            const int32_t step = kZipVoiceFftSize / size;
            for (int32_t start = 0; start < kZipVoiceFftSize; start += size) {
                for (int32_t j = 0; j < half; ++j) {
                    const std::complex<double> t = twiddles_[j * step] * data[start + j + half];
                    data[start + j + half] = data[start + j] - t;
                    data[start + j] += t;
                }
            }
        }
    }

private:
    std::vector<std::complex<double>> twiddles_;
    std::vector<int32_t> reversed_;
};

// Position reflected about both ends without repeating them.
int64_t reflect(int64_t position, int64_t n) {
    // A single sample would make the period 0, and the modulo below would divide by zero.
    if (n == 1) return 0;
    // With n = 5 the period is 8: position -2 becomes 6 and then 8 - 6 = 2, and position 6 also
    // lands on 2. The modulo lets clips much shorter than the window reflect several times.
    const int64_t period = 2 * n - 2;
    int64_t r = position % period;
    if (r < 0) r += period;
    return r >= n ? period - r : r;
}

// Scales count samples from index first by m / count, so the last one keeps its full value. The
// range must lie inside out; a count of 0 changes nothing.
void fade_in(std::vector<float>& out, size_t first, size_t count) {
    for (size_t m = 1; m <= count; ++m)
        out[first + m - 1] *= static_cast<float>(static_cast<double>(m) / static_cast<double>(count));
}

}  // namespace

std::vector<float> zipvoice_resample_linear(const std::vector<float>& samples, int32_t from, int32_t to) {
    if (from <= 0 || to <= 0) throw std::invalid_argument("zipvoice_resample_linear: sample rates must be positive");
    if (from == to || samples.size() < 2) return samples;
    const size_t n = samples.size();
    // Time from the first sample to the last, which is n - 1 intervals and not n.
    const double duration = static_cast<double>(n - 1) / from;
    // Five samples at 4 Hz last 1 second, so at 8 Hz they become 9. The minimum of 2 also keeps
    // the divisor m - 1 below from being zero.
    const long long m = std::max(2LL, std::llround(to * duration) + 1);
    std::vector<float> out(static_cast<size_t>(m));
    for (long long k = 0; k < m; ++k) {
        const double p = (static_cast<double>(k) * duration / static_cast<double>(m - 1)) * from;
        // Rounding can push p slightly past the last index, so both this index and its right
        // neighbour are clamped to n - 1.
        const size_t i = std::min(static_cast<size_t>(std::floor(p)), n - 1);
        const double f = p - static_cast<double>(i);
        out[static_cast<size_t>(k)] = static_cast<float>(samples[i] * (1.0 - f) + samples[std::min(i + 1, n - 1)] * f);
    }
    return out;
}

ZipVoiceMelExtractor::ZipVoiceMelExtractor()
    : window_(kZipVoiceFftSize), filterbank_(static_cast<size_t>(kBins) * kZipVoiceFeatureDim) {
    // Dividing by the full size, not by size - 1, makes the window periodic.
    for (int32_t j = 0; j < kZipVoiceFftSize; ++j)
        window_[j] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * j / kZipVoiceFftSize));
    const double low = hz_to_mel(0.0);
    const double high = hz_to_mel(kMaxFrequency);
    std::vector<double> hz(kZipVoiceFeatureDim + 2);
    // Neighbouring filters share edges, so 100 triangles need 102 points, spaced evenly in mel.
    // Filter m rises from point m to m + 1 and falls to zero at m + 2.
    for (int32_t i = 0; i < kZipVoiceFeatureDim + 2; ++i)
        hz[i] = mel_to_hz(i * (high - low) / (kZipVoiceFeatureDim + 1) + low);
    for (int32_t k = 0; k < kBins; ++k) {
        // Bins are 12000 / 512 = 23.4375 Hz apart.
        const double f = k * kMaxFrequency / (kBins - 1);
        for (int32_t m = 0; m < kZipVoiceFeatureDim; ++m) {
            const double rise = (f - hz[m]) / (hz[m + 1] - hz[m]);
            const double fall = (hz[m + 2] - f) / (hz[m + 2] - hz[m + 1]);
            // The lower of the two slopes is the triangle inside its base and negative outside it,
            // where the clamp gives weight 0.
            filterbank_[static_cast<size_t>(k) * kZipVoiceFeatureDim + m] =
                static_cast<float>(std::max(0.0, std::min(rise, fall)));
        }
    }
}

std::vector<float> ZipVoiceMelExtractor::compute(const std::vector<float>& samples, int32_t* frames) const {
    const int64_t n = static_cast<int64_t>(samples.size());
    // One second, 24000 samples, gives 93 + 1 = 94 frames.
    const int64_t count = n / kZipVoiceHop + 1;
    if (frames != nullptr) *frames = static_cast<int32_t>(count);
    std::vector<float> features(static_cast<size_t>(count) * kZipVoiceFeatureDim, 0.0f);
    if (n == 0) return features;

    // Built on first use; C++ makes that initialization thread-safe, and the const run lets later
    // calls share it.
    static const Fft1024 fft;
    std::vector<std::complex<double>> spectrum(kZipVoiceFftSize);
    std::vector<double> magnitude(kBins);
    std::vector<double> energy(kZipVoiceFeatureDim);
    for (int64_t t = 0; t < count; ++t) {
        // Centres frame t on sample t * 256, so frame 0 starts at -512 and needs reflected samples
        // for its first half.
        const int64_t first = t * kZipVoiceHop - kZipVoiceFftSize / 2;
        for (int32_t j = 0; j < kZipVoiceFftSize; ++j) {
            const int64_t position = first + j;
            const int64_t index = position >= 0 && position < n ? position : reflect(position, n);
            spectrum[j] = {static_cast<double>(samples[static_cast<size_t>(index)]) * static_cast<double>(window_[j]),
                           0.0};
        }
        fft.run(spectrum);
        // The input is real, so the bins above 512 only mirror the lower ones and are skipped.
        for (int32_t k = 0; k < kBins; ++k) magnitude[k] = std::abs(spectrum[k]);
        std::fill(energy.begin(), energy.end(), 0.0);
        for (int32_t k = 0; k < kBins; ++k) {
            const float* weights = filterbank_.data() + static_cast<size_t>(k) * kZipVoiceFeatureDim;
            for (int32_t m = 0; m < kZipVoiceFeatureDim; ++m) energy[m] += weights[m] * magnitude[k];
        }
        float* row = features.data() + static_cast<size_t>(t) * kZipVoiceFeatureDim;
        for (int32_t m = 0; m < kZipVoiceFeatureDim; ++m)
            row[m] = static_cast<float>(std::log(std::max(kLogFloor, energy[m])));
    }
    return features;
}

float root_mean_square(const std::vector<float>& samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (float sample : samples) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

std::vector<float> crossfade_join(const std::vector<std::vector<float>>& segments, float seconds, int32_t rate) {
    if (segments.empty()) return {};
    if (segments.size() == 1) return segments.front();
    const double span = static_cast<double>(rate) * seconds;
    // A span below one sample, negative or NaN means no overlap, which also avoids an invalid
    // cast. At 24000 Hz, 0.1 seconds gives 2400 samples.
    const size_t overlap = span >= 1.0 ? static_cast<size_t>(span) : 0;
    std::vector<float> out = segments.front();
    for (size_t s = 1; s < segments.size(); ++s) {
        const std::vector<float>& next = segments[s];
        const size_t k = std::min({overlap, out.size(), next.size()});
        if (k < 1) {
            out.insert(out.end(), next.begin(), next.end());
            continue;
        }
        const size_t base = out.size() - k;
        // Weights run from 0 to 1 inclusive. With k = 1 the divisor is raised to 1, the weight is
        // 0 and the sample already in out is kept.
        const double denominator = static_cast<double>(std::max<size_t>(1, k - 1));
        for (size_t j = 0; j < k; ++j) {
            const double w = static_cast<double>(j) / denominator;
            out[base + j] = static_cast<float>((1.0 - w) * out[base + j] + w * next[j]);
        }
        // The first k samples were mixed in above, so each join shortens the total by k.
        out.insert(out.end(), next.begin() + static_cast<std::ptrdiff_t>(k), next.end());
    }
    return out;
}

std::vector<float> shorten_long_pauses(const std::vector<float>& x, int32_t rate, float max_pause_ms, float keep_ms,
                                       float fade_ms) {
    const size_t n = x.size();
    if (n < 4 || rate < 1) return x;
    const size_t window = std::max<size_t>(1, static_cast<size_t>(rate) * 20 / 1000);
    std::vector<float> envelope(n);
    float sum = 0.0f;
    float peak = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        sum += std::fabs(x[i]);
        // Drops the sample leaving the window, so the trailing mean costs constant time per
        // sample. At the start the divisor is the number of samples seen so far.
        if (i >= window) sum -= std::fabs(x[i - window]);
        envelope[i] = sum / static_cast<float>(std::min(i + 1, window));
        peak = std::max(peak, envelope[i]);
    }
    // Relative to the loudest part, but never below the fixed silence level, so very quiet clips
    // still have a usable limit.
    const float threshold = std::max(0.04f * peak, kZipVoiceSilence);

    const size_t min_run = std::max<size_t>(1, static_cast<size_t>(rate) * 80 / 1000);
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < n;) {
        // Written as a negation so that a NaN envelope counts as sound and is not cut.
        if (!(envelope[i] < threshold)) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && envelope[end] < threshold) ++end;
        if (end - i >= min_run) runs.emplace_back(i, end);
        i = end;
    }
    if (runs.empty()) return x;

    const auto samples_of = [rate](float ms) { return static_cast<size_t>(static_cast<double>(rate) * ms / 1000.0); };
    // A pause must exceed the shortest detectable run before it is cut, however small max_pause_ms
    // is.
    const size_t longest = std::max(min_run + 1, samples_of(max_pause_ms));
    const size_t keep = std::max<size_t>(1, samples_of(keep_ms));
    const size_t fade = std::max<size_t>(1, samples_of(fade_ms));

    std::vector<float> out;
    out.reserve(n);
    size_t p = 0;
    bool cut = false;
    // Copies sound from x and fades it in only if the pause before it was cut.
    const auto append_sound = [&](size_t from, size_t to) {
        const size_t first = out.size();
        out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(from), x.begin() + static_cast<std::ptrdiff_t>(to));
        if (cut) fade_in(out, first, std::min(to - from, fade));
        cut = false;
    };
    for (const auto& [a, b] : runs) {
        // Runs never touch each other, so this is false only when the clip opens with a quiet run.
        if (p < a) append_sound(p, a);
        if (b - a > longest) {
            // The fade-out reworks sound already written to out; at the very start out is empty
            // and there is nothing to fade.
            const size_t k = std::min(out.size(), fade);
            const size_t base = out.size() - k;
            for (size_t m = 1; m <= k; ++m)
                out[base + m - 1] *= static_cast<float>(1.0 - static_cast<double>(m) / static_cast<double>(k));
            out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(a),
                       x.begin() + static_cast<std::ptrdiff_t>(a + std::min(b - a, keep)));
            cut = true;
        } else {
            out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(a), x.begin() + static_cast<std::ptrdiff_t>(b));
            cut = false;
        }
        p = b;
    }
    if (p < n) append_sound(p, n);
    return out;
}

std::vector<float> trim_silence_edges(const std::vector<float>& samples, int32_t rate, int32_t pad_ms) {
    const size_t n = samples.size();
    const size_t margin = rate > 0 ? static_cast<size_t>(rate) * 100 / 1000 : 0;
    const auto loud = [](float v) { return std::fabs(v) > kZipVoiceSilence; };
    const size_t first = static_cast<size_t>(std::find_if(samples.begin(), samples.end(), loud) - samples.begin());
    std::vector<float> out;
    // A clip quiet throughout comes back whole: there is no edge to find.
    if (first == n) {
        out = samples;
    } else {
        const size_t start = first <= margin ? 0 : first - margin;
        // Stops at the latest just after the sample first, which is known to be loud.
        size_t end = n;
        while (end > start && !loud(samples[end - 1])) --end;
        end = std::min(end + margin, n);
        out.assign(samples.begin() + static_cast<std::ptrdiff_t>(start),
                   samples.begin() + static_cast<std::ptrdiff_t>(end));
    }
    if (rate > 0 && pad_ms > 0) out.resize(out.size() + static_cast<size_t>(rate) * static_cast<size_t>(pad_ms) / 1000, 0.0f);
    return out;
}

}  // namespace ostrevane_tts
