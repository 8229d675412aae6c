/*
 * Checks the audio steps around the model on generated signals whose results can be worked out by
 * hand: resampling, mel features, loudness, crossfading, pause shortening and edge trimming. Each
 * test calls its function directly, without a model or a file. Expected lengths are sample counts
 * at 24000 Hz, so 1 ms is 24 samples. Where a function must leave samples alone, the comparison is
 * exact; blended or computed values get a small tolerance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/ostrevane-tts/src/zipvoice-tts/zipvoice-audio.h"

namespace ostrevane_tts {
namespace {

constexpr int32_t kRate = 24000;
constexpr double kPi = 3.14159265358979323846;

// Starts at phase zero, so the first sample is exactly 0; the trimming test depends on that.
std::vector<float> sine(size_t n, double hz, float amplitude = 0.5f) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * i / kRate));
    return out;
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(ZipVoiceAudio, ResamplesLinearlyKeepingTheEnds) {
    std::vector<float> ramp(16001);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 16000.0f;
    // 16001 samples times 1.5 is 24001.5, cut to 24001. Output 12000 falls on input 8000, where
    // the ramp is 0.5.
    const std::vector<float> up = zipvoice_resample_linear(ramp, 16000, 24000);
    ASSERT_EQ(up.size(), 24001u);
    EXPECT_EQ(up.front(), ramp.front());
    EXPECT_FLOAT_EQ(up.back(), ramp.back());
    EXPECT_NEAR(up[12000], 0.5f, 1e-6f);  // a ramp stays a ramp

    // Equal rates give the input back unchanged, and a single sample stays single although the
    // ratio is 1.5.
    EXPECT_EQ(zipvoice_resample_linear(ramp, 24000, 24000), ramp);
    EXPECT_EQ(zipvoice_resample_linear({0.25f}, 16000, 24000), std::vector<float>{0.25f});
    for (const auto& [from, to] : {std::pair{0, 24000}, {-16000, 24000}, {16000, 0}})
        EXPECT_THROW(zipvoice_resample_linear(ramp, from, to), std::invalid_argument) << from << " " << to;
}

TEST(ZipVoiceAudio, MelFramesFollowTheHop) {
    const ZipVoiceMelExtractor extractor;
    // The count is samples / 256 + 1 in whole numbers: 255 gives 0 + 1, 256 gives 1 + 1 and 96000
    // gives 375 + 1.
    for (const auto& [samples, frames] : {std::pair{255, 1}, {256, 2}, {96000, 376}, {1, 1}}) {
        int32_t count = -1;
        const std::vector<float> features = extractor.compute(sine(samples, 440.0), &count);
        EXPECT_EQ(count, frames) << samples;
        EXPECT_EQ(features.size(), static_cast<size_t>(frames) * 100) << samples;
    }
    int32_t count = -1;
    // Empty input still gives one frame, filled with 0. Digital silence differs: its bins hold the
    // logarithm of the floor 1e-7, as checked below.
    EXPECT_EQ(extractor.compute({}, &count), std::vector<float>(100, 0.0f));
    EXPECT_EQ(count, 1);

    const std::vector<float> silent = extractor.compute(std::vector<float>(2048, 0.0f), nullptr);
    for (float value : silent) ASSERT_FLOAT_EQ(value, std::log(1e-7f));
}

TEST(ZipVoiceAudio, MelEnergyLiesInTheFilterOfTheTone) {
    // Filter centres are equally spaced in mel between 0 and 12000 Hz; a pure
    // tone must light the filter whose centre is nearest to it.
    const ZipVoiceMelExtractor extractor;
    const double top = 2595.0 * std::log10(1.0 + 12000.0 / 700.0);
    for (double hz : {300.0, 1000.0, 4000.0, 9000.0}) {
        const std::vector<float> features = extractor.compute(sine(4096, hz), nullptr);
        // 4096 samples make 17 frames, so frame 8 is the middle one.
        const float* frame = features.data() + 8 * 100;  // away from the reflected edges
        const int loudest = static_cast<int>(std::max_element(frame, frame + 100) - frame);
        const double mel = 2595.0 * std::log10(1.0 + hz / 700.0);
        // The 100 centres lie at 1/101 to 100/101 of the top mel value, hence the minus 1 for a
        // zero-based index. For 1000 Hz, 1000 / 3266.3 * 101 is about 30.9, which rounds to 31 and
        // gives index 30.
        const int nearest = static_cast<int>(std::lround(mel / top * 101.0)) - 1;
        EXPECT_NEAR(loudest, nearest, 1) << hz;
    }
}

TEST(ZipVoiceAudio, RootMeanSquare) {
    EXPECT_EQ(root_mean_square({}), 0.0f);
    EXPECT_FLOAT_EQ(root_mean_square({0.5f, -0.5f, 0.5f, -0.5f}), 0.5f);
    // One second at 100 Hz holds whole periods, so the mean square of a unit sine is 1/2.
    EXPECT_NEAR(root_mean_square(sine(24000, 100.0, 1.0f)), std::sqrt(0.5f), 1e-4f);
}

TEST(ZipVoiceAudio, CrossfadeBlendsTheSharedSamples) {
    const std::vector<float> first(3000, 1.0f), second(3000, 0.0f);
    // The fade of 0.1 s is 2400 samples, which both segments share: 3000 + 3000 - 2400 = 3600,
    // with the blend starting at 600. The weight runs over 2399 steps so that both ends are pure.
    const std::vector<float> joined = crossfade_join({first, second}, 0.1f, kRate);
    ASSERT_EQ(joined.size(), 3600u);
    EXPECT_EQ(joined[599], 1.0f);   // before the shared stretch
    EXPECT_EQ(joined[600], 1.0f);   // the first segment alone
    EXPECT_EQ(joined[2999], 0.0f);  // the second alone
    EXPECT_NEAR(joined[600 + 1200], 1.0f - 1200.0f / 2399.0f, 1e-6f);
    // Sorted when read backwards means that the blend never rises on its way from 1 to 0.
    EXPECT_TRUE(std::is_sorted(joined.rbegin(), joined.rend()));

    // A second segment shorter than the fade is blended over its whole length.
    const std::vector<float> short_join = crossfade_join({first, std::vector<float>(1000, 0.0f)}, 0.1f, kRate);
    // Only 1000 samples can be shared, so the result is 3000 + 1000 - 1000 long and the blend
    // starts at 2000.
    ASSERT_EQ(short_join.size(), 3000u);
    EXPECT_EQ(short_join[1999], 1.0f);
    EXPECT_EQ(short_join[2000], 1.0f);
    EXPECT_EQ(short_join[2999], 0.0f);

    EXPECT_TRUE(crossfade_join({}, 0.1f, kRate).empty());
    EXPECT_EQ(crossfade_join({first}, 0.1f, kRate), first);
    // A fade of zero shares nothing and puts the segments end to end.
    EXPECT_EQ(crossfade_join({first, second}, 0.0f, kRate).size(), 6000u);
}

// Sound at 0.5 around a quiet gap at 0.001. The 20 ms envelope falls below 4%
// of its peak 461 samples into the gap and rises above it 18 samples after it.
struct Gap {
    std::vector<float> samples;
    size_t quiet_start, quiet_end;
};

Gap gap_of(size_t gap) {
    std::vector<float> loud(12000, 0.5f);
    // Alternating signs keep the magnitude at 0.5 in each sample, so the envelope is flat outside
    // the gap.
    for (size_t i = 1; i < loud.size(); i += 2) loud[i] = -0.5f;
    // The detected run is gap - 461 + 18 = gap - 443 samples long, which is why callers add 443 to
    // the length they want.
    Gap g{join({loud, std::vector<float>(gap, 0.001f), loud}), 12000 + 461, 12000 + gap + 18};
    return g;
}

TEST(ZipVoiceAudio, LongPausesAreCutWithFades) {
    const Gap g = gap_of(9600 + 443);  // a quiet run of 400 ms
    ASSERT_EQ(g.quiet_end - g.quiet_start, 9600u);
    const std::vector<float>& x = g.samples;
    const std::vector<float> out = shorten_long_pauses(x, kRate, 350.0f, 180.0f, 12.0f);
    // 400 ms exceeds the 350 ms limit, so the 9600 quiet samples shrink to 180 ms, which is 4320.
    ASSERT_EQ(out.size(), x.size() - (9600 - 4320));

    const size_t a = g.quiet_start;
    // The 12 ms fades are 288 samples each and lie in the sound on both sides of the pause. The
    // fade-out reaches 0 on the last sample before it, and the fade-in starts from the first
    // sample after the original run.
    for (size_t i = 0; i < a - 288; ++i) ASSERT_EQ(out[i], x[i]) << i;
    for (size_t m = 1; m <= 288; ++m)
        ASSERT_NEAR(out[a - 288 + m - 1], x[a - 288 + m - 1] * (1.0 - m / 288.0), 1e-7) << m;
    for (size_t i = 0; i < 4320; ++i) ASSERT_EQ(out[a + i], x[a + i]) << i;
    const size_t resume = a + 4320;
    for (size_t m = 1; m <= 288; ++m)
        ASSERT_NEAR(out[resume + m - 1], x[g.quiet_end + m - 1] * (m / 288.0), 1e-7) << m;
    for (size_t i = resume + 288; i < out.size(); ++i) ASSERT_EQ(out[i], x[i - resume + g.quiet_end]) << i;

    // 8400 samples are exactly 350 ms, and only a longer run is cut.
    const Gap kept = gap_of(8400 + 443);  // 350 ms: not longer than the limit
    EXPECT_EQ(shorten_long_pauses(kept.samples, kRate, 350.0f, 180.0f, 12.0f), kept.samples);
    const std::vector<float> tiny{0.0f, 0.0f, 0.0f};
    EXPECT_EQ(shorten_long_pauses(tiny, kRate, 350.0f, 180.0f, 12.0f), tiny);
}

TEST(ZipVoiceAudio, TrimKeepsTheMarginAndPads) {
    const std::vector<float> tone = sine(24000, 220.0);
    const std::vector<float> x = join({std::vector<float>(12000, 0.001f), tone, std::vector<float>(12000, 0.0f)});
    const std::vector<float> out = trim_silence_edges(x, kRate, 200);
    // sin(0) = 0 is quiet, so the first loud sample is 12001.
    size_t first = 12000;
    while (std::fabs(x[first]) <= kZipVoiceSilence) ++first;
    // One past the last loud sample, so that it can serve as the end of a range.
    size_t last = 36000;
    while (std::fabs(x[last - 1]) <= kZipVoiceSilence) --last;
    // The kept margin is 2400 samples, or 100 ms, on each side, while the 200 passed to the call
    // sets the zeros added at the end: 4800 samples.
    const std::vector<float> kept(x.begin() + (first - 2400), x.begin() + (last + 2400));
    ASSERT_EQ(out.size(), kept.size() + 4800);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.end() - 4800, out.end(), [](float v) { return v == 0.0f; }));

    // Quiet throughout: the input whole, then the padding.
    const std::vector<float> quiet(30000, 0.002f);
    std::vector<float> padded = quiet;
    padded.resize(30000 + 4800, 0.0f);
    EXPECT_EQ(trim_silence_edges(quiet, kRate, 200), padded);
    EXPECT_EQ(trim_silence_edges(quiet, kRate, 0), quiet);
    // Sound at the very edges keeps everything.
    EXPECT_EQ(trim_silence_edges(tone, kRate, 0).size(), tone.size());
}

}  // namespace
}  // namespace ostrevane_tts
