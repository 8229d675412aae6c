/*
 * Compares the combined gain and resampling routine with the two separate steps it stands for, bit
 * by bit. Each input is run through both for several rates, volumes and vector paths, with
 * normalisation on and off. Since the comparison allows no rounding difference, a vector path has
 * to do its arithmetic exactly as the separate steps do.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"
#include "core/ostrevane-tts/src/piper-tts/piper-resample.h"

namespace ostrevane_tts {
namespace {

// A sweep from 50 Hz to 9 kHz at 22050 Hz, peaking at `peak`.
std::vector<float> sweep(size_t n, float peak) {
    // The phase 50t + 4475t² has the frequency 50 + 8950t, which reaches 9000 Hz at t = 1. Inputs
    // shorter than 22050 samples therefore hold just the low start of the sweep.
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 22050.0;
        out[i] = peak * static_cast<float>(std::sin(2.0 * M_PI * (50.0 * t + 4475.0 * t * t)));
    }
    return out;
}

// Bytes are compared because NaN is unequal to itself and 0 equals -0 as floats. The test for
// empty keeps null data pointers out of memcmp.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(GainAndResample, SameSamplesAsGainThenResampling) {
    struct Rates {
        int32_t from, to;
    };
    // Covers raising, lowering and keeping the rate, the last being the case where no
    // interpolation is needed.
    const Rates rates[] = {{22050, 24000}, {16000, 24000}, {24000, 22050}, {24000, 24000}, {8000, 48000},
                           {48000, 16000}};
    // Each path down to the plain loop (a path the processor lacks falls to
    // the next it has).
    const VectorPath paths[] = {VectorPath::best, VectorPath::avx512, VectorPath::avx2, VectorPath::sse2,
                                  VectorPath::plain};
    // The short lengths lie around 16, the number of floats in a 512-bit register, so that full
    // blocks and leftovers both occur.
    const size_t lengths[] = {1, 2, 3, 9, 10, 15, 16, 17, 18, 25, 1000, 22050, 22051};
    const float volumes[] = {1.0f, 0.5f, 2.5f};
    std::vector<std::vector<float>> inputs;
    for (const size_t n : lengths) {
        inputs.push_back(sweep(n, 0.8f));
        inputs.push_back(sweep(n, 3.0f));      // beyond full scale: limited
        inputs.push_back(std::vector<float>(n, 0.0f));  // silence
    }
    // Non-finite samples stand at both ends and in the middle, where limiting, peak search and
    // interpolation may each treat them differently between paths.
    std::vector<float> odd = sweep(300, 0.7f);
    odd[0] = std::numeric_limits<float>::quiet_NaN();
    odd[150] = std::numeric_limits<float>::infinity();
    odd[299] = -std::numeric_limits<float>::quiet_NaN();
    inputs.push_back(odd);
    inputs.push_back({});
    for (const Rates& r : rates) {
        for (const std::vector<float>& input : inputs) {
            for (const bool normalize : {false, true}) {
                for (const float volume : volumes) {
                    // A fresh copy, because the gain works in place. The result serves all five
                    // paths, so they are also equal to one another. With 41 inputs the loops make
                    // 7380 comparisons.
                    std::vector<float> two_steps = input;
                    apply_output_gain(two_steps, normalize, volume);
                    two_steps = resample_linear(two_steps, r.from, r.to);
                    for (const VectorPath path : paths)
                        EXPECT_TRUE(same_bits(gain_and_resample(input.data(), input.size(), r.from, r.to, normalize,
                                                                volume, path),
                                              two_steps))
                            << r.from << " -> " << r.to << ", " << input.size() << " samples, normalize "
                            << normalize << ", volume " << volume << ", path " << static_cast<int>(path);
                }
            }
        }
    }
}

}  // namespace
}  // namespace ostrevane_tts
