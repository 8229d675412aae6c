/*
 * Checks the last step applied to samples: optional normalising to a peak of 1, scaling by the
 * volume, then limiting to the range -1 to 1. NaN samples count as silence, both in the search for
 * the peak and in the result. The peak search and the gain loop each have several vector paths,
 * and these must agree with the plain loop on any length tried here, including the tail that does
 * not fill a block.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace ostrevane_tts {
namespace {

using Samples = std::vector<float>;

// Takes the samples by value, so a test can reuse its input. This form finds the peak itself; the
// longer form below is given the peak and a path.
Samples gained(Samples samples, bool normalize, float volume) {
    apply_output_gain(samples, normalize, volume);
    return samples;
}

TEST(OutputGain, EmptyStaysEmpty) {
    for (bool normalize : {false, true}) {
        for (float volume : {0.0f, 1.0f, 3.0f, std::nanf("")}) EXPECT_TRUE(gained({}, normalize, volume).empty());
    }
}

TEST(OutputGain, NormalisesThenScalesThenLimits) {
    // The peak of 0.5 gives a gain of 2.
    EXPECT_EQ(gained({0.5f, -0.25f, 0.125f}, true, 1.0f), (Samples{1.0f, -0.5f, 0.25f}));
    // Gain 2 times volume 0.5 is 1, so the samples come back unchanged.
    EXPECT_EQ(gained({0.5f, -0.25f}, true, 0.5f), (Samples{0.5f, -0.25f}));
    // 0.5 x 3 is 1.5 and is limited to 1, while 0.25 x 3 = 0.75 passes.
    EXPECT_EQ(gained({0.5f, -0.5f, 0.25f}, false, 3.0f), (Samples{1.0f, -1.0f, 0.75f}));
    // Limiting applies even with normalising off and a volume of 1.
    EXPECT_EQ(gained({0.5f, -0.7f, 1.5f, -2.0f}, false, 1.0f), (Samples{0.5f, -0.7f, 1.0f, -1.0f}));
}

TEST(OutputGain, TinyPeaksBecomeSilenceOnlyWhenNormalising) {
    // Normalising such a peak would blow near-silence up to full scale, so the buffer is zeroed
    // instead.
    EXPECT_EQ(gained({1e-9f, -1e-9f, 0.0f}, true, 1.0f), (Samples{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(gained({1e-9f, -1e-9f}, false, 2.0f), (Samples{2e-9f, -2e-9f}));
}

TEST(OutputGain, NanSamplesBecomeSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN sample does not raise the peak and ends as 0, not a full-scale click.
    EXPECT_EQ(gained({nan, 0.5f}, true, 1.0f), (Samples{0.0f, 1.0f}));
    // The NaN becomes 0 even when no peak is needed.
    EXPECT_EQ(gained({nan, 0.5f}, false, 1.0f), (Samples{0.0f, 0.5f}));
    // A NaN volume silences the buffer instead of making it a constant +1.
    EXPECT_EQ(gained({0.5f, -0.5f}, false, nan), (Samples{0.0f, 0.0f}));
    const float inf = std::numeric_limits<float>::infinity();
    // Infinities are limited like other large values, not silenced like NaN.
    EXPECT_EQ(gained({inf, -inf}, false, 1.0f), (Samples{1.0f, -1.0f}));
}

TEST(OutputGain, BuffersLongerThanABlockFollowTheSameRule) {
    // 40 samples: two blocks of 16 and a tail of 8, a NaN in a block and one
    // in the tail, the peak in a block and then in the tail.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Samples in(40, 0.25f);
    in[7] = nan;
    in[38] = nan;
    // Index 20 is in the second block. The peak of 0.5 doubles the samples, so 0.25 becomes 0.5
    // and this one becomes -1.
    in[20] = -0.5f;
    Samples expected(40, 0.5f);
    expected[7] = expected[38] = 0.0f;
    expected[20] = -1.0f;
    EXPECT_EQ(gained(in, true, 1.0f), expected);

    // Normalising now has a gain of 1, and the volume of 2 does the doubling, so the other
    // expected values stay the same. Missing the tail in the search would give a gain of 4 in
    // total and turn 0.25 into 1.
    in[37] = 1.0f;  // the peak moves into the tail
    expected.assign(40, 0.5f);
    expected[7] = expected[38] = 0.0f;
    expected[20] = -1.0f;
    expected[37] = 1.0f;  // 2.0 limited
    EXPECT_EQ(gained(in, true, 2.0f), expected);
    EXPECT_EQ(gained(Samples(40, -1e-9f), true, 5.0f), Samples(40, 0.0f));
}

TEST(OutputGain, ThePeakIsFoundAnywhereInLongBuffers) {
    // Lengths about the widths of the vector registers and their groups of
    // four; NaN samples throughout, which never count.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const size_t n : {1, 7, 8, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000}) {
        // First, middle and last position; for a length of 1 they are the same sample.
        for (const size_t at : {size_t{0}, n / 2, n - 1}) {
            for (const float peak : {-0.9f, 3.0f, -inf}) {
                Samples in(n, 0.25f);
                // A NaN at 3, 10, 17 and so on puts one in different lanes of the registers.
                for (size_t i = 3; i < n; i += 7) in[i] = i == at ? in[i] : nan;
                in[at] = peak;
                for (const VectorPath path : {VectorPath::best, VectorPath::avx512, VectorPath::avx2, VectorPath::plain})
                    EXPECT_EQ(peak_magnitude(in.data(), n, path), std::fabs(peak))
                        << n << " samples, peak at " << at << ", path " << static_cast<int>(path);
            }
        }
    }
    // With nothing but NaN the peak is 0, not NaN.
    EXPECT_EQ(peak_magnitude(Samples(100, nan).data(), 100), 0.0f);
}

TEST(OutputGain, EveryVectorPathGivesThePlainLoopsSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The mix covers values beyond the limits, NaN, both infinities, a negative zero, a tiny value
    // and the largest float below 1.
    const float odd[] = {0.3f, -0.7f, 2.5f, -4.0f, nan, inf, -inf, -0.0f, 1e-30f, 1.0f, -1.0f, 0.99999994f};
    for (const size_t n : {1, 7, 8, 9, 15, 16, 17, 33, 100, 1000}) {
        Samples in(n);
        // A step of 5 through 12 values visits each once before repeating, and the growing factor
        // makes the repeats differ.
        for (size_t i = 0; i < n; ++i) in[i] = odd[(i * 5) % std::size(odd)] * (1.0f + 0.001f * static_cast<float>(i));
        for (const bool normalize : {false, true}) {
            for (const float volume : {1.0f, 0.5f, 3.0f, nan}) {
                // One peak is shared by the paths, so a mismatch below points to the gain loop and
                // not to the search.
                const float peak = peak_magnitude(in.data(), n, VectorPath::plain);
                Samples plain = in;
                apply_output_gain(plain, normalize, volume, peak, VectorPath::plain);
                for (const VectorPath path : {VectorPath::best, VectorPath::avx512, VectorPath::avx2}) {
                    Samples wide = in;
                    apply_output_gain(wide, normalize, volume, peak, path);
                    // Comparing bytes also tells -0.0 from 0.0, which == does not.
                    EXPECT_EQ(std::memcmp(wide.data(), plain.data(), n * sizeof(float)), 0)
                        << n << " samples, normalize " << normalize << ", volume " << volume << ", path "
                        << static_cast<int>(path);
                }
            }
        }
    }
}

}  // namespace
}  // namespace ostrevane_tts
