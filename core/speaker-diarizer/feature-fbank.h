#pragma once

// Log mel filter-bank ("fbank") features of one processed frame: the power
// spectrum, a sparse bank of triangular mel filters, the logarithm and an
// optional energy column. The bank is built either on the 1127 ln(1 + f/700)
// scale over the FFT bins below Nyquist (with optional warping and HTK
// quirks), or the "librosa" way on the Slaney or 1127 ln scale over the bins
// up to Nyquist, with area normalisation and integer bin edges.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/speaker-diarizer/feature-frames.h"

namespace ostrevane {

struct MelOptions {
    int32_t num_bins = 25;
    float low_freq = 20.0f;    // Hz
    float high_freq = 0.0f;    // Hz; <= 0 is an offset from Nyquist
    float vtln_low = 100.0f;   // Hz
    float vtln_high = -500.0f; // Hz; < 0 is an offset from Nyquist
    bool debug_mel = false;
    bool htk_mode = false;
    bool is_librosa = false;
    std::string norm = "slaney";
    bool use_slaney_mel_scale = true;
    bool floor_to_int_bin = false;

    std::string to_string() const;
};

float mel_scale(float freq);
float inverse_mel_scale(float mel);
float slaney_mel_scale(float freq);
float inverse_slaney_mel_scale(float mel);
float vtln_warp_freq(float vtln_low, float vtln_high, float low_freq, float high_freq, float warp, float freq);
float vtln_warp_mel_freq(float vtln_low, float vtln_high, float low_freq, float high_freq, float warp, float mel);

// A triangle that covers no FFT bin is kept as an empty bin: its energy is 0.
class MelFilterbank {
public:
    struct Bin {
        int32_t offset = 0;          // first FFT bin with a weight
        std::vector<float> weights;  // consecutive FFT bins from the offset on
    };

    MelFilterbank(const MelOptions& mel, const FrameOptions& frame, float vtln_warp);
    // From a row-major rows x cols weight matrix; each row keeps its non-zero span.
    MelFilterbank(const float* weights, int32_t rows, int32_t cols);

    int32_t num_bins() const { return static_cast<int32_t>(bins_.size()); }
    const std::vector<Bin>& bins() const { return bins_; }
    // out receives num_bins() energies; spectrum must hold the highest bin read.
    void compute(const float* spectrum, float* out) const;
    // Dense rows x cols weights (cols = padded / 2 + 1, or the matrix's cols).
    std::vector<float> dense(int32_t* out_cols = nullptr) const;

private:
    void build_kaldi(const MelOptions& mel, const FrameOptions& frame, float vtln_warp);
    void build_librosa(const MelOptions& mel, const FrameOptions& frame);
    void debug_layout() const;

    std::vector<Bin> bins_;
    bool debug_ = false;
    bool htk_mode_ = false;
    int32_t padded_ = 0;
    int32_t dense_cols_ = 0;
};

// Banks built on first use, one per warp factor (exact value), kept for good.
class MelBankCache {
public:
    MelBankCache(const MelOptions& mel, const FrameOptions& frame) : mel_(mel), frame_(frame) {}
    const MelFilterbank& get(float vtln_warp);
    size_t size() const { return banks_.size(); }

private:
    MelOptions mel_;
    FrameOptions frame_;
    std::map<float, std::unique_ptr<MelFilterbank>> banks_;
};

// |X[k]|^2 for k = 0 .. n/2 into data[0 .. n/2] from the packed RealFft layout.
void power_spectrum_in_place(float* data, int32_t n);

// Sizes the frame to the transform and leaves the power spectrum in its first
// n/2 + 1 values. Returns ln(max(sum of squares, FLT_EPSILON)) of the frame
// as given when measure_energy, else raw_log_energy.
float frame_power_spectrum(RealFft& fft, std::vector<float>& frame, bool measure_energy, float raw_log_energy);

struct FbankOptions {
    FrameOptions frame_opts;
    MelOptions mel_opts = [] {
        MelOptions m;
        m.num_bins = 23;
        return m;
    }();
    bool use_energy = false;
    float energy_floor = 0.0f;
    bool raw_energy = true;
    bool htk_compat = false;
    bool use_log_fbank = true;
    bool use_power = true;

    std::string to_string() const;
};

class FbankFrameComputer {
public:
    using Options = FbankOptions;
    explicit FbankFrameComputer(const FbankOptions& opts);

    const FrameOptions& frame_options() const { return opts_.frame_opts; }
    int32_t dim() const { return opts_.mel_opts.num_bins + (opts_.use_energy ? 1 : 0); }
    bool need_raw_log_energy() const { return opts_.use_energy && opts_.raw_energy; }
    // frame holds the padded window size and is modified; out receives dim() values.
    void compute(float raw_log_energy, float vtln_warp, std::vector<float>& frame, float* out);
    // The bank for a warp factor, built and cached on first use.
    const MelFilterbank& bank_for(float vtln_warp) { return banks_.get(vtln_warp); }
    size_t cached_banks() const { return banks_.size(); }

private:
    FbankOptions opts_;
    float log_energy_floor_ = 0.0f;
    MelBankCache banks_;
    RealFft fft_;
};

}  // namespace ostrevane
