/*
 * Turns processed frames into features: cepstral coefficients, mel energies with fixed Whisper
 * settings, or the samples themselves. The frame computers take the same arguments, so the raw log
 * energy and warp factor are passed even where they are ignored. The cepstral path goes from power
 * spectrum through mel bank and logarithm to a cosine transform, then applies liftering, energy
 * replacement and HTK ordering in that order. Tables are prepared in the constructors, while
 * buffers kept as members are overwritten by each frame, so one computer serves one thread at a
 * time.
 */
#include "core/speaker-diarizer/feature-other.h"

#include <cfloat>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace ostrevane {

namespace {

// Spells booleans as Python does, for the option strings below.
const char* py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace

std::string MfccOptions::to_string() const {
    std::ostringstream os;
    os << "MfccOptions(frame_opts=" << frame_opts.to_string() << ", mel_opts=" << mel_opts.to_string()
       << ", num_ceps=" << num_ceps << ", use_energy=" << py_bool(use_energy) << ", energy_floor=" << energy_floor
       << ", raw_energy=" << py_bool(raw_energy) << ", cepstral_lifter=" << cepstral_lifter
       << ", htk_compat=" << py_bool(htk_compat) << ")";
    return os.str();
}

std::string WhisperFeatureOptions::to_string() const {
    std::ostringstream os;
    os << "WhisperFeatureOptions(frame_opts=" << frame_opts.to_string() << ", dim=" << dim << ")";
    return os.str();
}

std::string RawSamplesOptions::to_string() const { return "frame_opts: \n" + frame_opts.to_string() + "\n\n"; }

std::vector<float> dct_matrix(int32_t rows, int32_t cols) {
    if (rows < 1 || cols < 1) return {};
    std::vector<float> m(static_cast<size_t>(rows) * cols);
    const float first = static_cast<float>(std::sqrt(1.0 / cols));
    const float scale = static_cast<float>(std::sqrt(2.0 / cols));
    for (int32_t j = 0; j < cols; ++j) m[j] = first;
    for (int32_t k = 1; k < rows; ++k) {
        for (int32_t j = 0; j < cols; ++j) {
            m[static_cast<size_t>(k) * cols + j] =
                static_cast<float>(std::cos(M_PI / cols * (j + 0.5) * k) * static_cast<double>(scale));
        }
    }
    return m;
}

// Raises the higher coefficients along a half sine: with Q = 22, index 0 keeps weight 1 and index
// 11 gets 12. Q must not be zero because it divides; the constructor below skips the call in that
// case.
void lifter_coeffs(float Q, std::vector<float>& coefficients) {
    for (size_t i = 0; i < coefficients.size(); ++i) {
        coefficients[i] = static_cast<float>(1.0 + 0.5 * Q * std::sin(M_PI * static_cast<double>(i) / Q));
    }
}

MfccFrameComputer::MfccFrameComputer(const MfccOptions& opts)
    : opts_(opts),
      banks_(opts.mel_opts, opts.frame_opts),
      fft_((check_frame_options(opts.frame_opts), window_size_padded(opts.frame_opts)), false) {
    if (opts_.num_ceps < 1) {
        throw std::invalid_argument("num_ceps should be at least 1. Given: " + std::to_string(opts_.num_ceps));
    }
    mel_energies_.resize(opts_.mel_opts.num_bins);
    if (opts_.energy_floor > 0.0f) log_energy_floor_ = std::log(opts_.energy_floor);
    // Builds the unwarped bank now, so that the first frame with warp 1.0 does not pay for it.
    banks_.get(1.0f);
    dct_ = dct_matrix(opts_.num_ceps, opts_.mel_opts.num_bins);
    if (opts_.cepstral_lifter != 0.0f) {
        lifter_.resize(opts_.num_ceps);
        lifter_coeffs(opts_.cepstral_lifter, lifter_);
    }
}

void MfccFrameComputer::compute(float raw_log_energy, float vtln_warp, std::vector<float>& frame, float* out) {
    const MelFilterbank& bank = banks_.get(vtln_warp);
    // Energy is measured here only when it is wanted from the processed frame; otherwise the
    // caller's value comes back unchanged. The call also replaces the samples with the power
    // spectrum that the bank reads next.
    raw_log_energy = frame_power_spectrum(fft_, frame, opts_.use_energy && !opts_.raw_energy, raw_log_energy);
    bank.compute(frame.data(), mel_energies_.data());
    // The floor keeps empty or silent bins from giving minus infinity, which would spread to the
    // coefficients through the transform.
    for (float& e : mel_energies_) e = std::log(std::max(e, FLT_EPSILON));
    const int32_t bins = opts_.mel_opts.num_bins;
    for (int32_t k = 0; k < opts_.num_ceps; ++k) {
        out[k] = dot_product(dct_.data() + static_cast<size_t>(k) * bins, mel_energies_.data(), bins);
    }
    if (!lifter_.empty()) {
        for (int32_t k = 0; k < opts_.num_ceps; ++k) out[k] *= lifter_[k];
    }
    // Runs after liftering, so the energy that replaces coefficient 0 is not weighted.
    if (opts_.use_energy) {
        if (opts_.energy_floor > 0.0f) raw_log_energy = std::max(raw_log_energy, log_energy_floor_);
        out[0] = raw_log_energy;
    }
    if (opts_.htk_compat) {
        // HTK order puts the zeroth value last: {c0, c1, c2} becomes {c1, c2, c0}. The factor
        // sqrt(2) brings c0 from the scale sqrt(1/N) to the sqrt(2/N) of the other rows; an energy
        // value is moved unscaled.
        float e = out[0];
        for (int32_t k = 0; k + 1 < opts_.num_ceps; ++k) out[k] = out[k + 1];
        if (!opts_.use_energy) e = static_cast<float>(e * 1.4142135623730951);
        out[opts_.num_ceps - 1] = e;
    }
}

// Only dim survives from the caller's settings that are touched here. The frame is fixed at 400
// samples every 160, without padding, dither or pre-emphasis.
WhisperFeatureOptions WhisperFrameComputer::overridden(const WhisperFeatureOptions& in) {
    WhisperFeatureOptions o = in;
    FrameOptions& f = o.frame_opts;
    f.samp_freq = 16000.0f;
    f.frame_shift_ms = 10.0f;
    f.frame_length_ms = 25.0f;
    f.dither = 0.0f;
    f.preemph_coeff = 0.0f;
    f.remove_dc_offset = false;
    f.window_type = "hann";
    f.round_to_power_of_two = false;
    f.snip_edges = false;
    if (o.dim < 1) throw std::invalid_argument("dim should be at least 1. Given: " + std::to_string(o.dim));
    return o;
}

namespace {

MelOptions whisper_mel(int32_t dim) {
    MelOptions m;
    m.num_bins = dim;
    m.low_freq = 0.0f;
    // With the low edge at 0 as well, an offset of 0 from Nyquist makes the bank span the whole
    // range, 0 to 8000 Hz at the fixed rate.
    m.high_freq = 0.0f;
    m.vtln_low = 100.0f;
    m.vtln_high = -500.0f;
    m.debug_mel = false;
    m.htk_mode = false;
    m.is_librosa = true;
    m.norm = "slaney";
    m.use_slaney_mel_scale = true;
    m.floor_to_int_bin = false;
    return m;
}

}  // namespace

WhisperFrameComputer::WhisperFrameComputer(const WhisperFeatureOptions& opts)
    : opts_(overridden(opts)), bank_(whisper_mel(opts_.dim), opts_.frame_opts, 1.0f) {}

void WhisperFrameComputer::compute(float, float, std::vector<float>& frame, float* out) {
    const int32_t length = window_size(opts_.frame_opts);
    // Copies at most 400 samples and zero-fills a shorter frame, leaving the caller's buffer
    // untouched. A size of 400 is not a power of two, hence recursive_fft.
    std::vector<float> x(frame.begin(), frame.begin() + std::min<size_t>(frame.size(), length));
    x.resize(length, 0.0f);
    const std::vector<float> X = recursive_fft(x);
    power_.resize(length / 2 + 1);
    // Bins 0 to 200 suffice, since the upper half of a real signal's spectrum mirrors them. The
    // resulting mel energies are linear; no logarithm is taken here.
    for (int32_t k = 0; k <= length / 2; ++k) power_[k] = X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
    bank_.compute(power_.data(), out);
}

void RawSamplesFrameComputer::compute(float, float, std::vector<float>& frame, float* out) {
    // Copies what both sides can hold; the second loop zeroes the rest, so out is filled
    // completely even for a short frame.
    const int32_t n = std::min<int32_t>(dim(), static_cast<int32_t>(frame.size()));
    for (int32_t i = 0; i < n; ++i) out[i] = frame[i];
    for (int32_t i = n; i < dim(); ++i) out[i] = 0.0f;
}

}  // namespace ostrevane
