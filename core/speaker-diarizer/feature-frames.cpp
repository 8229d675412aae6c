/*
 * Cuts overlapping frames out of a sample stream and prepares each one for spectral analysis.
 * extract_frame places a frame with first_sample_of_frame, copies or mirrors its samples into a
 * buffer and hands that to process_frame, which runs the chain in place: dither, DC removal,
 * energy, pre-emphasis, window. Sizes are derived from FrameOptions on each call, so the window
 * table must be built from the same options as the frames. The transforms are separate steps that
 * a caller runs afterwards. Apart from the process-wide rand() sequence, state lives in the window
 * and FFT objects.
 */
#include "core/speaker-diarizer/feature-frames.h"

#include <kiss_fftr.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace ostrevane {

std::string FrameOptions::to_string() const {
    std::ostringstream os;
    os << "samp_freq: " << samp_freq << "\n";
    os << "frame_shift_ms: " << frame_shift_ms << "\n";
    os << "frame_length_ms: " << frame_length_ms << "\n";
    os << "dither: " << dither << "\n";
    os << "preemph_coeff: " << preemph_coeff << "\n";
    os << "remove_dc_offset: " << remove_dc_offset << "\n";
    os << "window_type: " << window_type << "\n";
    os << "round_to_power_of_two: " << round_to_power_of_two << "\n";
    os << "blackman_coeff: " << blackman_coeff << "\n";
    os << "snip_edges: " << snip_edges << "\n";
    return os.str();
}

// Samples per window, with the fraction cut off: 16000 Hz and 25 ms give 400. Settings below one
// sample come out as 0, which check_frame_options turns into an exception.
int32_t window_size(const FrameOptions& opts) {
    return static_cast<int32_t>(opts.samp_freq * 0.001f * opts.frame_length_ms);
}

int32_t window_shift(const FrameOptions& opts) {
    return static_cast<int32_t>(opts.samp_freq * 0.001f * opts.frame_shift_ms);
}

// Length of the frame buffer and of the transform: 400 samples become 512 with rounding on and
// stay 400 with it off.
int32_t window_size_padded(const FrameOptions& opts) {
    return opts.round_to_power_of_two ? round_up_to_power_of_two(window_size(opts)) : window_size(opts);
}

int32_t round_up_to_power_of_two(int32_t n) {
    // Subtracting one first keeps exact powers as they are: 512 becomes 511 and returns to 512.
    // The shifts copy the top set bit into every lower bit, so 400 goes 399, 511, 512. Unsigned
    // arithmetic lets 0 wrap around and end at 0 again.
    uint32_t v = static_cast<uint32_t>(n) - 1u;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return static_cast<int32_t>(v + 1u);
}

void check_frame_options(const FrameOptions& opts) {
    if (window_shift(opts) < 1) {
        throw std::invalid_argument("frame shift should be at least one sample. Given: " +
                                    std::to_string(opts.frame_shift_ms) + " ms at " +
                                    std::to_string(opts.samp_freq) + " Hz");
    }
    if (window_size(opts) < 1) {
        throw std::invalid_argument("frame length should be at least one sample. Given: " +
                                    std::to_string(opts.frame_length_ms) + " ms at " +
                                    std::to_string(opts.samp_freq) + " Hz");
    }
}

int32_t num_frames(int64_t num_samples, const FrameOptions& opts, bool flush) {
    const int64_t shift = window_shift(opts);
    const int64_t length = window_size(opts);
    if (shift < 1 || length < 1) return 0;
    // Only windows that fit entirely are counted: 16000 samples with length 400 and shift 160 give
    // 1 + 15600 / 160 = 98 frames.
    if (opts.snip_edges) {
        if (num_samples < length) return 0;
        return static_cast<int32_t>(1 + (num_samples - length) / shift);
    }
    // Without snipping, the count is the sample count over the shift, rounded to nearest: 16080 /
    // 160 = 100 for the same signal.
    int64_t n = (num_samples + shift / 2) / shift;
    if (flush) return static_cast<int32_t>(n);
    if (n == 0) return 0;
    // More samples may still arrive, so frames that reach past the end are held back instead of
    // being mirrored too early. Here frame 99 would end at 16120, beyond 16000, while frame 98
    // ends at 15960, which leaves 99 frames.
    int64_t end = first_sample_of_frame(static_cast<int32_t>(n - 1), opts) + length;
    while (n > 0 && end > num_samples) {
        --n;
        end -= shift;
    }
    return static_cast<int32_t>(n);
}

int64_t first_sample_of_frame(int32_t frame, const FrameOptions& opts) {
    const int64_t shift = window_shift(opts);
    if (opts.snip_edges) return static_cast<int64_t>(frame) * shift;
    // The window's middle sits half a shift into the frame's own step. With length 400 and shift
    // 160, frame 0 starts at -120, so negative results are normal and extract_frame mirrors them.
    return static_cast<int64_t>(frame) * shift + shift / 2 - window_size(opts) / 2;
}

// "hann" divides by size and is therefore periodic, while the other cosine windows divide by size
// - 1 and are symmetric, with their last entry matching the first. The type is resolved to an
// index once, before the loop, so an unknown name throws before the table is allocated.
WindowFunction::WindowFunction(const std::string& type, int32_t size, float blackman_coeff) {
    if (size <= 0) return;
    const double pi2 = 2.0 * M_PI;
    // A one-sample window would divide by zero: its one entry is the formula's value at i = 0.
    const double a = type == "hann" ? pi2 / size : (size > 1 ? pi2 / (size - 1) : 0.0);
    int kind = -1;
    static const char* const names[] = {"hanning", "sine", "hamming", "hann", "povey", "rectangular", "blackman"};
    for (int k = 0; k < 7; ++k) {
        if (type == names[k]) kind = k;
    }
    if (kind < 0) throw std::invalid_argument("Invalid window type '" + type + "'");
    window_.resize(size);
    for (int32_t i = 0; i < size; ++i) {
        const double c = std::cos(a * i);
        double w = 1.0;
        switch (kind) {
            case 0: w = 0.5 - 0.5 * c; break;
            case 1: w = std::sin(0.5 * a * i); break;
            case 2: w = 0.54 - 0.46 * c; break;
            case 3: w = 0.5 - 0.5 * c; break;
            // The raised cosine to the power 0.85 still reaches zero at both ends but falls off
            // less steeply than "hanning".
            case 4: w = std::pow(0.5 - 0.5 * c, 0.85); break;
            case 5: w = 1.0; break;
            case 6: w = blackman_coeff - 0.5 * c + (0.5 - blackman_coeff) * std::cos(2 * a * i); break;
        }
        window_[i] = static_cast<float>(w);
    }
}

WindowFunction::WindowFunction(const FrameOptions& opts)
    : WindowFunction(opts.window_type, window_size(opts), opts.blackman_coeff) {}

// The frame must hold at least as many samples as the table has entries.
void WindowFunction::apply(float* frame) const {
    multiply_by_window(frame, window_.data(), static_cast<int32_t>(window_.size()));
}

namespace {

// The draws stay in 0..32767 whatever RAND_MAX is, as the formula below needs.
int rand_15bit() { return std::rand() & 0x7fff; }

}  // namespace

// Adding one keeps the result strictly between 0 and 1, from 1/32769 to 32768/32769, so rand_gauss
// can take its logarithm.
float rand_uniform() { return static_cast<float>((rand_15bit() + 1.0) / 32769.0); }

float rand_gauss() {
    // Two separate statements fix the order of the draws; inside one expression the compiler could
    // choose either order and change the noise for a given seed.
    const float u1 = rand_uniform();
    const float u2 = rand_uniform();
    const float angle = static_cast<float>(2.0 * M_PI * u2);
    return std::cos(angle) * std::sqrt(-2.0f * std::log(u1));
}

void dither_frame(float* frame, int32_t count, float dither) {
    // The draw order keeps one value of the sequence per frame for a state
    // word that the noise does not read.
    (void)rand_15bit();
    for (int32_t i = 0; i < count; ++i) frame[i] += rand_gauss() * dither;
}

void remove_dc_offset(float* frame, int32_t count) {
    // An empty frame has no mean, and the division below would be by zero.
    if (count < 1) return;
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) sum += frame[i];
    const float mean = sum / count;
    for (int32_t i = 0; i < count; ++i) frame[i] -= mean;
}

void preemphasize(float* frame, int32_t count, float coeff) {
    if (coeff == 0.0f || count < 1) return;
    // Runs backwards so that frame[i - 1] still holds its unfiltered value. With coeff 0.5, {1, 2,
    // 3} becomes {0.5, 1.5, 2}.
    for (int32_t i = count - 1; i > 0; --i) frame[i] -= coeff * frame[i - 1];
    // The first sample has no predecessor and stands in for its own, so it is scaled by 1 - coeff.
    frame[0] -= coeff * frame[0];
}

void multiply_by_window(float* frame, const float* window, int32_t count) {
    for (int32_t i = 0; i < count; ++i) frame[i] *= window[i];
}

float dot_product(const float* a, const float* b, int32_t count) {
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) sum += a[i] * b[i];
    return sum;
}

void process_frame(const FrameOptions& opts, const WindowFunction& window, float* frame, float* out_raw_log_energy) {
    const int32_t length = window_size(opts);
    // Dither comes first, so the measured energy includes the noise and an all-zero frame seldom
    // falls to the logarithm's floor.
    if (opts.dither != 0.0f) dither_frame(frame, length, opts.dither);
    if (opts.remove_dc_offset) remove_dc_offset(frame, length);
    if (out_raw_log_energy != nullptr) {
        const float energy = dot_product(frame, frame, length);
        *out_raw_log_energy = std::log(std::max(energy, FLT_EPSILON));
    }
    if (opts.preemph_coeff != 0.0f) preemphasize(frame, length, opts.preemph_coeff);
    const auto& w = window.data();
    // Taking the smaller length keeps the product within the table; samples beyond a shorter table
    // stay unweighted.
    multiply_by_window(frame, w.data(), std::min<int32_t>(length, static_cast<int32_t>(w.size())));
}

void extract_frame(int64_t sample_offset, const std::vector<float>& wave, int32_t frame, const FrameOptions& opts,
                   const WindowFunction& window, std::vector<float>& out, float* out_raw_log_energy) {
    if (wave.empty()) throw std::invalid_argument("extract_frame: no samples to cut a frame from");
    const int64_t start = first_sample_of_frame(frame, opts);
    const int64_t wave_start = start - sample_offset;
    const int32_t length = window_size(opts);
    const int32_t padded = window_size_padded(opts);
    // A resize zeroes only newly added samples. A reused buffer of the right size keeps its old
    // tail, which an in-place transform may have overwritten.
    if (static_cast<int32_t>(out.size()) != padded) out.resize(padded, 0.0f);
    const int64_t size = static_cast<int64_t>(wave.size());
    if (wave_start >= 0 && wave_start + length <= size) {
        std::memcpy(out.data(), wave.data() + wave_start, sizeof(float) * length);
    } else {
        for (int32_t s = 0; s < length; ++s) {
            int64_t i = wave_start + s;
            // Each reflection repeats the edge sample: -1 maps to 0, and size maps to size - 1. A
            // signal shorter than the overhang needs several passes: with size 3, -5 goes to 4 and
            // then to 1.
            while (i < 0 || i >= size) {
                if (i < 0) {
                    i = -i - 1;
                } else {
                    i = 2 * size - 1 - i;
                }
            }
            out[s] = wave[i];
        }
    }
    process_frame(opts, window, out.data(), out_raw_log_energy);
}

// Owns the kiss_fft plan and the complex buffer. Defining it here keeps the library's types out of
// the header.
struct RealFft::Plan {
    kiss_fftr_cfg cfg = nullptr;
    std::vector<kiss_fft_cpx> spectrum;
    ~Plan() {
        if (cfg != nullptr) kiss_fftr_free(cfg);
    }
};

RealFft::RealFft(int32_t n, bool inverse) : n_(n), inverse_(inverse) {
    if (n % 2 != 0) throw std::invalid_argument("n should be even. Given: " + std::to_string(n));
    if (n < 0) throw std::invalid_argument("n should be positive. Given: " + std::to_string(n));
    if (n == 0) throw std::invalid_argument("n should be positive. Given: 0");
    // The owner exists before the allocation, so an exception thrown later in the constructor
    // still frees the plan.
    plan_ = std::make_unique<Plan>();
    plan_->cfg = kiss_fftr_alloc(n, inverse ? 1 : 0, nullptr, nullptr);
    if (plan_->cfg == nullptr) throw std::runtime_error("RealFft: cannot plan a transform of size " + std::to_string(n));
    plan_->spectrum.resize(n / 2 + 1);
    scratch_.resize(n);
}

// Must be defined where Plan is complete, since unique_ptr deletes it here.
RealFft::~RealFft() = default;

// The transform goes through the plan's own spectrum buffer, which lets data be both input and
// output. That buffer is shared by all calls on the object, so one object must not run in two
// threads at once.
void RealFft::compute(float* data) {
    const int32_t half = n_ / 2;
    auto& X = plan_->spectrum;
    if (!inverse_) {
        kiss_fftr(plan_->cfg, data, X.data());
        // For real input, bins 0 and n/2 have no imaginary part, so n/2 + 1 bins fit into n
        // values. With n = 4 the layout is Re X[0], Re X[2], Re X[1], Im X[1].
        data[0] = X[0].r;
        data[1] = X[half].r;
        for (int32_t k = 1; k < half; ++k) {
            data[2 * k] = X[k].r;
            data[2 * k + 1] = X[k].i;
        }
    } else {
        X[0].r = data[0];
        X[0].i = 0.0f;
        X[half].r = data[1];
        X[half].i = 0.0f;
        for (int32_t k = 1; k < half; ++k) {
            X[k].r = data[2 * k];
            X[k].i = data[2 * k + 1];
        }
        kiss_fftri(plan_->cfg, X.data(), data);
    }
}

void RealFft::compute(double* data) {
    for (int32_t i = 0; i < n_; ++i) scratch_[i] = static_cast<float>(data[i]);
    compute(scratch_.data());
    for (int32_t i = 0; i < n_; ++i) data[i] = scratch_[i];
}

std::vector<float> naive_dft(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<float> out(2 * n);
    for (size_t k = 0; k < n; ++k) {
        float re = 0.0f;
        float im = 0.0f;
        // The phase is computed in double and narrowed only at the end, so rounding does not build
        // up over j.
        const double step = k * 2.0 * M_PI / n;
        for (size_t j = 0; j < n; ++j) {
            const float phi = static_cast<float>(j * step);
            re += std::cos(phi) * x[j];
            im -= std::sin(phi) * x[j];
        }
        out[2 * k] = re;
        out[2 * k + 1] = im;
    }
    return out;
}

std::vector<float> recursive_fft(const std::vector<float>& x) {
    const size_t n = x.size();
    if (n == 0) return {};
    if (n == 1) return {x[0], 0.0f};
    // Halving stops at the first odd size: 400 goes 200, 100, 50, 25, leaving sixteen direct sums
    // of 25 points.
    if (n % 2 != 0) return naive_dft(x);
    std::vector<float> even(n / 2);
    std::vector<float> odd(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        even[i] = x[2 * i];
        odd[i] = x[2 * i + 1];
    }
    const std::vector<float> e = recursive_fft(even);
    const std::vector<float> o = recursive_fft(odd);
    std::vector<float> out(2 * n);
    for (size_t k = 0; k < n / 2; ++k) {
        const float theta = static_cast<float>(2.0 * M_PI * k / n);
        const float wr = std::cos(theta);
        const float wi = -std::sin(theta);
        // Turns the odd half's bin by e^(-i theta). Bin k + n/2 has the opposite factor, so one
        // product serves both outputs, added for one and subtracted for the other.
        const float tr = wr * o[2 * k] - wi * o[2 * k + 1];
        const float ti = wr * o[2 * k + 1] + wi * o[2 * k];
        out[2 * k] = e[2 * k] + tr;
        out[2 * k + 1] = e[2 * k + 1] + ti;
        out[2 * (k + n / 2)] = e[2 * k] - tr;
        out[2 * (k + n / 2) + 1] = e[2 * k + 1] - ti;
    }
    return out;
}

}  // namespace ostrevane
