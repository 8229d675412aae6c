/*
 * Builds mel filterbanks and turns a frame of samples into mel energies, optionally as logs and
 * with an energy value. Each filter is kept as an offset and a short run of weights, so applying a
 * bank touches only the spectrum bins under its triangles. Per frame, the samples are transformed
 * in place, packed into a power spectrum in the same buffer, weighted by the bank and then logged;
 * the frame is used up on the way. Banks are built once per warp factor and reused from a cache.
 * The two builders differ in where their triangles are straight: one in mel, the other in Hz or
 * bin numbers.
 */
#include "core/speaker-diarizer/feature-fbank.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace ostrevane {

std::string MelOptions::to_string() const {
    std::ostringstream os;
    os << "num_bins: " << num_bins << "\n";
    os << "low_freq: " << low_freq << "\n";
    os << "high_freq: " << high_freq << "\n";
    os << "vtln_low: " << vtln_low << "\n";
    os << "vtln_high: " << vtln_high << "\n";
    os << "debug_mel: " << debug_mel << "\n";
    os << "htk_mode: " << htk_mode << "\n";
    os << "is_librosa: " << is_librosa << "\n";
    os << "norm: " << norm << "\n";
    os << "use_slaney_mel_scale: " << use_slaney_mel_scale << "\n";
    os << "floor_to_int_bin: " << floor_to_int_bin << "\n";
    return os.str();
}

std::string FbankOptions::to_string() const {
    std::ostringstream os;
    os << "frame_opts: \n" << frame_opts.to_string() << "\n\n";
    os << "mel_opts: \n" << mel_opts.to_string() << "\n";
    os << "use_energy: " << use_energy << "\n";
    os << "energy_floor: " << energy_floor << "\n";
    os << "raw_energy: " << raw_energy << "\n";
    os << "htk_compat: " << htk_compat << "\n";
    os << "use_log_fbank: " << use_log_fbank << "\n";
    os << "use_power: " << use_power << "\n";
    return os.str();
}

// 1000 Hz gives about 1000 mel. The constants must match those of inverse_mel_scale, since the
// builders go both ways.
float mel_scale(float freq) { return 1127.0f * std::log(1.0f + freq / 700.0f); }

float inverse_mel_scale(float mel) { return 700.0f * (std::exp(mel / 1127.0f) - 1.0f); }

// Linear up to 1000 Hz, logarithmic above; both parts give 15 at 1000 Hz, so the scale has no
// jump. 2000 Hz gives about 25.08.
float slaney_mel_scale(float freq) {
    if (freq <= 1000.0f) return freq * 3.0f / 200.0f;
    return 15.0f + std::log(freq / 1000.0f) * 14.545078f;
}

// The factors are the reciprocals of the forward ones: 200 / 3, and 1 / 14.545078.
float inverse_slaney_mel_scale(float mel) {
    if (mel <= 15.0f) return mel * 66.666664f;
    return 1000.0f * std::exp((mel - 15.0f) * 0.068751775f);
}

// A piecewise linear warp that keeps low_freq and high_freq fixed and divides by `warp` in
// between; the outer pieces join up with the middle one. With limits 20 and 8000, cutoffs 100 and
// 7500 and warp 1.25, l is 125 and h is 7500: 1000 Hz goes to 800, 125 to 100, and 8000 stays. The
// pieces need low_freq < l <= h < high_freq.
float vtln_warp_freq(float vtln_low, float vtln_high, float low_freq, float high_freq, float warp, float freq) {
    if (freq < low_freq || freq > high_freq) return freq;
    const float scale = 1.0f / warp;
    const float l = vtln_low * std::max(1.0f, warp);
    const float h = vtln_high * std::min(1.0f, warp);
    if (freq < l) return low_freq + (l * scale - low_freq) / (l - low_freq) * (freq - low_freq);
    if (freq < h) return scale * freq;
    return high_freq + (high_freq - h * scale) / (high_freq - h) * (freq - high_freq);
}

// The warp is defined in Hz, so the mel value goes there and back.
float vtln_warp_mel_freq(float vtln_low, float vtln_high, float low_freq, float high_freq, float warp, float mel) {
    return mel_scale(vtln_warp_freq(vtln_low, vtln_high, low_freq, high_freq, warp, inverse_mel_scale(mel)));
}

namespace {

// The bin's span from a scratch row of weights: first to last non-zero
// entry; a row with none gives an empty bin.
MelFilterbank::Bin span_of(const std::vector<float>& row) {
    MelFilterbank::Bin bin;
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(row.size()); ++i) {
        if (row[i] != 0.0f) {
            if (first < 0) first = i;
            last = i;
        }
    }
    // Zeros between the two ends stay in, so one offset describes the whole run: {0, 0, 0.5, 1, 0}
    // becomes offset 2 with {0.5, 1}.
    if (first >= 0) {
        bin.offset = first;
        bin.weights.assign(row.begin() + first, row.begin() + last + 1);
    }
    return bin;
}

// Rises from left to 1 at center and falls to right: with 10, 20 and 40, both 15 and 30 give 0.5.
// The negated test also returns 0 for NaN. When two edges coincide, the strict bounds steer x to
// the side with non-zero width.
float triangle(float x, float left, float center, float right) {
    if (!(x > left && x < right)) return 0.0f;
    return x <= center ? (x - left) / (center - left) : (right - x) / (right - center);
}

}  // namespace

// The warp factor affects only the Kaldi-style bank. A dense row has one column per spectrum bin,
// including Nyquist.
MelFilterbank::MelFilterbank(const MelOptions& mel, const FrameOptions& frame, float vtln_warp)
    : debug_(mel.debug_mel), htk_mode_(mel.htk_mode), padded_(window_size_padded(frame)) {
    dense_cols_ = padded_ / 2 + 1;
    if (mel.is_librosa) {
        build_librosa(mel, frame);
    } else {
        build_kaldi(mel, frame, vtln_warp);
    }
}

// Takes a ready row-major matrix of rows x cols weights and compresses each row; no rows give an
// empty bank.
MelFilterbank::MelFilterbank(const float* weights, int32_t rows, int32_t cols) : dense_cols_(cols) {
    bins_.reserve(rows > 0 ? rows : 0);
    for (int32_t r = 0; r < rows; ++r) {
        bins_.push_back(span_of(std::vector<float>(weights + static_cast<size_t>(r) * cols,
                                                   weights + static_cast<size_t>(r + 1) * cols)));
    }
}

// Edges are evenly spaced in mel, and each filter's center is the next one's left edge. Three bins
// over 0 to 400 mel give a delta of 100 and triangles 0/100/200, 100/200/300 and 200/300/400.
void MelFilterbank::build_kaldi(const MelOptions& mel, const FrameOptions& frame, float vtln_warp) {
    // Leaves out the Nyquist bin, whose column therefore stays zero in the dense form.
    const int32_t num_fft_bins = padded_ / 2;
    const float nyquist = 0.5f * frame.samp_freq;
    const float bin_width = frame.samp_freq / padded_;
    const float low = mel.low_freq;
    // Zero or a negative limit counts down from Nyquist: -400 at 16000 Hz means 7600.
    const float high = mel.high_freq > 0.0f ? mel.high_freq : nyquist + mel.high_freq;
    const float mel_low = mel_scale(low);
    const float mel_high = mel_scale(high);
    const float delta = (mel_high - mel_low) / (mel.num_bins + 1);
    const float vtln_low = mel.vtln_low;
    // Here only a negative value counts from Nyquist; zero stays zero, unlike high_freq.
    const float vtln_high = mel.vtln_high < 0.0f ? mel.vtln_high + nyquist : mel.vtln_high;

    std::vector<float> row(num_fft_bins > 0 ? num_fft_bins : 0);
    for (int32_t b = 0; b < mel.num_bins; ++b) {
        float left = b * delta + mel_low;
        float center = (b + 1) * delta + mel_low;
        float right = (b + 2) * delta + mel_low;
        if (vtln_warp != 1.0f) {
            left = vtln_warp_mel_freq(vtln_low, vtln_high, low, high, vtln_warp, left);
            center = vtln_warp_mel_freq(vtln_low, vtln_high, low, high, vtln_warp, center);
            right = vtln_warp_mel_freq(vtln_low, vtln_high, low, high, vtln_warp, right);
        }
        for (int32_t i = 0; i < num_fft_bins; ++i) row[i] = triangle(mel_scale(i * bin_width), left, center, right);
        Bin bin = span_of(row);
        // Clears the first stored weight after the span is cut, so the offset and length stay the
        // same.
        if (mel.htk_mode && b == 0 && mel_low != 0.0f && !bin.weights.empty()) bin.weights[0] = 0.0f;
        bins_.push_back(std::move(bin));
    }
    if (debug_) debug_layout();
}

// Spaces the edges evenly in mel, then converts them back, so the slopes are straight in Hz.
// Unlike build_kaldi, it includes the Nyquist bin.
void MelFilterbank::build_librosa(const MelOptions& mel, const FrameOptions& frame) {
    const int32_t num_fft_bins = padded_ / 2 + 1;
    const float nyquist = 0.5f * frame.samp_freq;
    const float bin_width = frame.samp_freq / padded_;
    const float low = mel.low_freq;
    const float high = mel.high_freq > 0.0f ? mel.high_freq : nyquist + mel.high_freq;
    auto scale = mel.use_slaney_mel_scale ? slaney_mel_scale : mel_scale;
    auto inverse = mel.use_slaney_mel_scale ? inverse_slaney_mel_scale : inverse_mel_scale;
    const float mel_low = scale(low);
    const float mel_high = scale(high);
    const float delta = (mel_high - mel_low) / (mel.num_bins + 1);
    const double to_bin = (padded_ + 1.0) / frame.samp_freq;

    std::vector<float> row(num_fft_bins);
    for (int32_t b = 0; b < mel.num_bins; ++b) {
        float edges[3] = {inverse(b * delta + mel_low), inverse((b + 1) * delta + mel_low),
                          inverse((b + 2) * delta + mel_low)};
        if (mel.floor_to_int_bin) {
            // Edges become whole bin numbers, and x below is then a bin number too. With 512
            // points at 16000 Hz, 1000 Hz gives 1000 * 513 / 16000 = 32.06, so 32.
            for (float& e : edges) e = std::trunc(static_cast<float>(e * to_bin));
        }
        // Any non-empty norm scales each triangle to unit area: edges 100 and 300 give a peak of 2
        // / 200 = 0.01.
        const float area = mel.norm.empty() ? 1.0f : 2.0f / (edges[2] - edges[0]);
        for (int32_t i = 0; i < num_fft_bins; ++i) {
            const float x = mel.floor_to_int_bin ? static_cast<float>(i) : i * bin_width;
            float w = triangle(x, edges[0], edges[1], edges[2]);
            // Truncated edges can coincide and make the area factor infinite; skipping zero
            // weights avoids 0 times infinity, which is NaN.
            if (w != 0.0f && !mel.norm.empty()) w *= area;
            row[i] = w;
        }
        bins_.push_back(span_of(row));
    }
    if (debug_) debug_layout();
}

void MelFilterbank::debug_layout() const {
    std::ostringstream os;
    for (size_t b = 0; b < bins_.size(); ++b) {
        os << "bin " << b << ", offset = " << bins_[b].offset << ", vec = ";
        for (float w : bins_[b].weights) os << w << ", ";
        os << "\n";
    }
    std::fprintf(stderr, "%s\n", os.str().c_str());
}

// `spectrum` must reach the end of the furthest filter, and `out` needs one slot per bin. A bin
// without weights gives 0, or 1 in HTK mode, where the floor keeps a later log from going below 0.
void MelFilterbank::compute(const float* spectrum, float* out) const {
    for (size_t b = 0; b < bins_.size(); ++b) {
        const Bin& bin = bins_[b];
        const float* s = spectrum + bin.offset;
        float e = 0.0f;
        for (size_t j = 0; j < bin.weights.size(); ++j) e += bin.weights[j] * s[j];
        if (htk_mode_) e = std::max(e, 1.0f);
        out[b] = e;
    }
    if (debug_) {
        std::fprintf(stderr, "MEL BANKS:\n");
        for (size_t b = 0; b < bins_.size(); ++b) std::fprintf(stderr, " %f", out[b]);
        std::fprintf(stderr, "\n");
    }
}

// Undoes the compression: one row per bin, zeros outside its span. Weights past the last column
// are dropped, and out_cols may be null.
std::vector<float> MelFilterbank::dense(int32_t* out_cols) const {
    const int32_t cols = dense_cols_;
    if (out_cols != nullptr) *out_cols = cols;
    std::vector<float> out(bins_.size() * static_cast<size_t>(cols), 0.0f);
    for (size_t b = 0; b < bins_.size(); ++b) {
        const Bin& bin = bins_[b];
        for (size_t j = 0; j < bin.weights.size(); ++j) {
            const size_t c = bin.offset + j;
            if (c < static_cast<size_t>(cols)) out[b * cols + c] = bin.weights[j];
        }
    }
    return out;
}

// Expects the packed real FFT layout: the DC term in slot 0, the Nyquist term in slot 1, then real
// and imaginary pairs. It leaves n / 2 + 1 powers; for n = 4, {a, b, c, d} becomes {a², c² + d²,
// b²} plus a leftover.
void power_spectrum_in_place(float* data, int32_t n) {
    const int32_t half = n / 2;
    // Both are saved first because the loop overwrites slot 1. Going upwards, it writes slot k
    // after reading 2k and 2k + 1, so no unread pair is lost. Slot half holds such a pair, so it
    // is written last.
    const float first = data[0] * data[0];
    const float last = data[1] * data[1];
    for (int32_t k = 1; k < half; ++k) data[k] = data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1];
    data[0] = first;
    data[half] = last;
}

float frame_power_spectrum(RealFft& fft, std::vector<float>& frame, bool measure_energy, float raw_log_energy) {
    const int32_t n = fft.size();
    // Shorter frames are padded with zeros, longer ones cut to the FFT size.
    if (static_cast<int32_t>(frame.size()) != n) frame.resize(n, 0.0f);
    // The energy must be taken before the FFT overwrites the samples. The floor keeps silence from
    // giving log 0. Without measuring, the caller's value is passed back.
    if (measure_energy) raw_log_energy = std::log(std::max(dot_product(frame.data(), frame.data(), n), FLT_EPSILON));
    fft.compute(frame.data());
    power_spectrum_in_place(frame.data(), n);
    return raw_log_energy;
}

// The comma expression checks the frame options before the FFT size is worked out from them.
FbankFrameComputer::FbankFrameComputer(const FbankOptions& opts)
    : opts_(opts),
      banks_(opts.mel_opts, opts.frame_opts),
      fft_((check_frame_options(opts.frame_opts), window_size_padded(opts.frame_opts)), false) {
    if (opts_.mel_opts.num_bins < 1) {
        throw std::invalid_argument("num_bins should be at least 1. Given: " + std::to_string(opts_.mel_opts.num_bins));
    }
    // A floor of zero or less has no usable logarithm and means no floor, as compute tests again.
    if (opts_.energy_floor > 0.0f) log_energy_floor_ = std::log(opts_.energy_floor);
    // Asks for the unwarped bank now, ahead of the first frame.
    bank_for(1.0f);
}

// The key is the exact float, so nearly equal factors get separate banks. Entries are not dropped
// here, and each bank has its own heap allocation, so references stay valid as the map grows.
const MelFilterbank& MelBankCache::get(float vtln_warp) {
    auto it = banks_.find(vtln_warp);
    if (it == banks_.end()) it = banks_.emplace(vtln_warp, std::make_unique<MelFilterbank>(mel_, frame_, vtln_warp)).first;
    return *it->second;
}

// `out` needs num_bins values, plus one with use_energy. raw_log_energy is the caller's
// measurement, used when raw_energy is set; otherwise it is replaced by the energy of `frame` as
// passed in. `frame` is overwritten.
void FbankFrameComputer::compute(float raw_log_energy, float vtln_warp, std::vector<float>& frame, float* out) {
    const MelFilterbank& bank = bank_for(vtln_warp);
    const int32_t n = fft_.size();
    raw_log_energy = frame_power_spectrum(fft_, frame, opts_.use_energy && !opts_.raw_energy, raw_log_energy);
    if (!opts_.use_power) {
        // Turns powers into magnitudes; only the first n / 2 + 1 slots hold spectrum values.
        for (int32_t i = 0; i <= n / 2; ++i) frame[i] = std::sqrt(frame[i]);
    }
    // The energy comes first, or last in HTK layout. With 80 bins it is slot 0 with mels in 1 to
    // 80, or slot 80 with mels in 0 to 79.
    const int32_t mel_offset = (opts_.use_energy && !opts_.htk_compat) ? 1 : 0;
    float* mel = out + mel_offset;
    bank.compute(frame.data(), mel);
    if (opts_.use_log_fbank) {
        // Empty or silent bins are raised to FLT_EPSILON, so the log stays finite.
        for (int32_t b = 0; b < bank.num_bins(); ++b) mel[b] = std::log(std::max(mel[b], FLT_EPSILON));
    }
    if (opts_.use_energy) {
        // Both sides are logarithms, so the floor is applied without going back to linear energy.
        if (opts_.energy_floor > 0.0f) raw_log_energy = std::max(log_energy_floor_, raw_log_energy);
        out[opts_.htk_compat ? opts_.mel_opts.num_bins : 0] = raw_log_energy;
    }
}

}  // namespace ostrevane
