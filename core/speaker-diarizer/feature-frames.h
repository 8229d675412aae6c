#pragma once

// Framing of a sample stream for spectral analysis: frame counts and
// positions, one frame cut out with mirroring at the signal's edges, the
// per-frame chain (dither, DC removal, raw log energy, pre-emphasis, window),
// the window tables, a real FFT of even size and a recursive FFT for sizes
// that are not powers of two.
//
// Invalid settings (an unknown window type, a window size or shift below one
// sample, an odd, negative or zero FFT size) throw std::invalid_argument when
// the object that needs them is built; nothing here ends the process.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostrevane {

struct FrameOptions {
    float samp_freq = 16000.0f;      // Hz
    float frame_shift_ms = 10.0f;    // ms between frame starts
    float frame_length_ms = 25.0f;   // ms
    float dither = 3e-5f;            // Gaussian noise amount; 0 turns it off
    float preemph_coeff = 0.97f;     // 0 turns pre-emphasis off
    bool remove_dc_offset = true;
    std::string window_type = "povey";  // hanning, sine, hamming, hann, povey, rectangular, blackman
    bool round_to_power_of_two = true;
    float blackman_coeff = 0.42f;
    bool snip_edges = true;          // false: frames centred on multiples of the shift, edges mirrored

    // One "name: value" line per field, in declaration order.
    std::string to_string() const;
};

int32_t window_size(const FrameOptions& opts);
int32_t window_shift(const FrameOptions& opts);
int32_t window_size_padded(const FrameOptions& opts);
// Smallest power of two >= n for n >= 1; 0 for 0.
int32_t round_up_to_power_of_two(int32_t n);
// Throws std::invalid_argument when the window size or shift is below one sample.
void check_frame_options(const FrameOptions& opts);

// The options must have passed check_frame_options.
int32_t num_frames(int64_t num_samples, const FrameOptions& opts, bool flush = true);
int64_t first_sample_of_frame(int32_t frame, const FrameOptions& opts);

// Window table of `size` entries; size <= 0 gives an empty table without
// looking at the type. An unknown type throws "Invalid window type '<type>'".
class WindowFunction {
public:
    WindowFunction(const std::string& window_type, int32_t size, float blackman_coeff);
    explicit WindowFunction(const FrameOptions& opts);

    const std::vector<float>& data() const { return window_; }
    void apply(float* frame) const;

private:
    std::vector<float> window_;
};

// Draws from the process-wide rand(), kept to its low 15 bits (0..32767):
// (r + 1) / 32769, and Box-Muller from two such draws (u1 first). Each
// dithered frame takes 2 * length + 1 values of the sequence.
float rand_uniform();
float rand_gauss();

void dither_frame(float* frame, int32_t count, float dither);
void remove_dc_offset(float* frame, int32_t count);
void preemphasize(float* frame, int32_t count, float coeff);
void multiply_by_window(float* frame, const float* window, int32_t count);
float dot_product(const float* a, const float* b, int32_t count);

// Processes the first window-size samples of `frame` in place. When
// out_raw_log_energy is given it receives ln(max(sum of squares, FLT_EPSILON))
// measured after DC removal and before pre-emphasis.
void process_frame(const FrameOptions& opts, const WindowFunction& window, float* frame,
                   float* out_raw_log_energy = nullptr);

// Cuts frame `frame` out of `wave`, whose first element is absolute sample
// sample_offset, into `out` (resized to the padded window size; the caller
// keeps the tail beyond the window size zero) and processes it. Samples
// outside `wave` are mirrored about its first and last samples; `wave` must
// not be empty.
void extract_frame(int64_t sample_offset, const std::vector<float>& wave, int32_t frame, const FrameOptions& opts,
                   const WindowFunction& window, std::vector<float>& out, float* out_raw_log_energy = nullptr);

// Real FFT of even size n, unnormalised, in place. Forward packing:
// data[0] = Re X[0], data[1] = Re X[n/2], data[2k], data[2k+1] = Re, Im X[k]
// for 0 < k < n/2. The inverse reads the same layout and gives the
// unnormalised inverse (no 1/n). The plan is made once and kept.
class RealFft {
public:
    RealFft(int32_t n, bool inverse);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int32_t size() const { return n_; }
    bool inverse() const { return inverse_; }
    void compute(float* data);
    // Converts to single precision, transforms and converts back.
    void compute(double* data);

private:
    struct Plan;
    int32_t n_;
    bool inverse_;
    std::unique_ptr<Plan> plan_;
    std::vector<float> scratch_;
};

// DFT of a real sequence of length N, as N interleaved (re, im) pairs:
// radix-2 splits while N is even, direct sums once it is odd. Empty in,
// empty out.
std::vector<float> recursive_fft(const std::vector<float>& x);
// The direct DFT of the odd step, for any N.
std::vector<float> naive_dft(const std::vector<float>& x);

}  // namespace ostrevane
