/*
 * Checks how utterances are cut into chunks and how the chunks join again, first through the
 * planning, cost, range and crossfade functions, then through the chunk sources. The sources are
 * fed by small lambdas in place of a model, and some record the ranges asked of them. Most cases
 * use 40 frames a second and 600 samples a frame, which makes 24000 Hz. Many expected numbers
 * follow from the default policy, so a change to those defaults changes them too.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/chunk-sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace ostrevane_tts {
namespace {

using Cuts = std::vector<int32_t>;

// Two values a frame, every frame `base` but frame `low`, which holds `dip`.
std::vector<float> dipped(int32_t frames, int32_t low, float base, float dip) {
    // `low` has to lie in 0 to frames - 1, as the write below is not bounds-checked.
    std::vector<float> curve(2 * static_cast<size_t>(frames), base);
    curve[2 * low] = curve[2 * low + 1] = dip;
    return curve;
}

// Pitch and energy both low at frame `low`.
std::vector<float> dip_curve(int32_t frames, int32_t low) {
    // The energy dip is one of magnitude: 0.1 is greater than -2, but the cost takes absolute
    // values, so 0.1 against 2 is the low point.
    return cut_cost_curve(dipped(frames, low, 150.0f, 80.0f), dipped(frames, low, -2.0f, 0.1f), frames);
}

// At 40 frames a second the default targets are 24 frames, then 48 more: cuts at 24 and 72 when
// the curve cannot be used. With a flat curve all costs tie and the earliest frame wins, 8 before
// the target: 24 - 8 = 16, then 16 + 48 - 8 = 56.
TEST(PlanChunkSlices, FollowsTheTargetsAndTheCurve) {
    const ChunkPolicyOptions policy;
    const std::vector<float> flat(100, 1.0f);
    ChunkPolicyOptions slow = policy;
    slow.growth = 0.5f;
    struct Case {
        const char* what;
        std::vector<float> curve;
        int32_t frames, fps;
        ChunkPolicyOptions policy;
        Cuts cuts;
    };
    std::vector<float> with_nan = dip_curve(30, 20);
    // The NaN replaces the lowest cost, at frame 20. The other frames tie, so the cut falls back
    // to 16, the start of the window.
    with_nan[20] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"flat: the start of each window", flat, 100, 40, policy, {0, 16, 56, 100}},
        {"wrong length: on the targets", std::vector<float>(99, 1.0f), 100, 40, policy, {0, 24, 72, 100}},
        {"no curve", {}, 100, 40, policy, {0, 24, 72, 100}},
        {"growth 0.5 as 1", {}, 100, 40, slow, {0, 24, 48, 72, 96, 100}},
        {"24 frames: one slice", {}, 24, 40, policy, {0, 24}},
        {"dip at 20", dip_curve(30, 20), 30, 40, policy, {0, 20, 30}},
        {"dip at 26, in the last two frames of 28", dip_curve(28, 26), 28, 40, policy, {0, 16, 28}},
        {"NaN never chosen", with_nan, 30, 40, policy, {0, 16, 30}},
        {"no frames", {}, 0, 40, policy, {0, 0}},
        {"no rate", {}, 50, 0, policy, {0, 50}},
        {"flat, 27 frames", std::vector<float>(27, 1.0f), 27, 40, policy, {0, 16, 27}},
    };
    for (const Case& c : cases) EXPECT_EQ(plan_chunk_slices(c.curve, c.frames, c.fps, c.policy), c.cuts) << c.what;
}

// A NaN first length gives the shortest slice, one frame, and infinite growth then takes all the
// rest. A huge first length covers all 10 frames in one slice. Neither may overflow when turned
// into a frame count.
TEST(PlanChunkSlices, OddPolicyValuesStayBounded) {
    ChunkPolicyOptions policy;
    policy.first_chunk_s = std::numeric_limits<float>::quiet_NaN();
    policy.growth = std::numeric_limits<float>::infinity();
    EXPECT_EQ(plan_chunk_slices({}, 10, 40, policy), (Cuts{0, 1, 10}));
    policy.first_chunk_s = 1e30f;
    EXPECT_EQ(plan_chunk_slices({}, 10, 40, policy), (Cuts{0, 10}));
}

TEST(CutCostCurve, StandardisesPitchAndEnergy) {
    EXPECT_TRUE(cut_cost_curve({}, {}, 0).empty());
    // Pairs averaged; pitch limited to 200; energy taken absolute.
    const std::vector<float> f0 = {100, 100, 300, 500, 100, 100, 100, 100};
    const std::vector<float> n = {1, 1, -1, -1, 3, 3, 1, 1};
    const std::vector<float> curve = cut_cost_curve(f0, n, 4);
    // pitch 100, 200, 100, 100: mean 125, deviation 43.30; energy 1, 1, 3, 1: mean 1.5, deviation 0.866.
    const double p_dev = std::sqrt(3.0 * 625.0 / 4.0 + 75.0 * 75.0 / 4.0);
    const double e_dev = std::sqrt((3 * 0.25 + 2.25) / 4.0);
    ASSERT_EQ(curve.size(), 4u);
    // Pitch counts half as much as energy. Frame 0 comes to 0.5 * -0.577 - 0.577 = -0.866, frame 1
    // to 0.5 * 1.732 - 0.577 = 0.289, and frame 2 to -0.289 + 1.732 = 1.443.
    EXPECT_NEAR(curve[0], 0.5 * (-25.0 / p_dev) + (-0.5 / e_dev), 1e-5);
    EXPECT_NEAR(curve[1], 0.5 * (75.0 / p_dev) + (-0.5 / e_dev), 1e-5);
    EXPECT_NEAR(curve[2], 0.5 * (-25.0 / p_dev) + (1.5 / e_dev), 1e-5);
    // Short curves are copied as they are; flat ones count 0; NaN counts 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The flat pitch adds nothing, so the result is the energy alone. With the NaN as 0 it is 0,
    // 2, 0: mean 2/3, variance 8/9, giving about -0.707 and 1.414 for the first two frames.
    const std::vector<float> short_curve = cut_cost_curve({5, 5, 5}, {nan, 2, 0}, 3);
    EXPECT_NEAR(short_curve[0], (0 - 2.0 / 3.0) / std::sqrt(8.0 / 9.0), 1e-5);
    EXPECT_NEAR(short_curve[1], (2 - 2.0 / 3.0) / std::sqrt(8.0 / 9.0), 1e-5);
}

TEST(BuildSliceRanges, ReachHalfTheOverlapPastEachCut) {
    const ChunkPolicyOptions policy;
    // The cut at frame 20 is sample 12000, and each slice reaches 300 samples past it, so the two
    // share 600. The decoder's frame range is wider by 8 context frames a side, but is held within
    // 0 to 30.
    const std::vector<SliceRange> slices = build_slice_ranges({0, 20, 30}, 30, 600, 24000, policy);
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].start_sample, 0u);
    EXPECT_EQ(slices[0].end_sample, 20u * 600 + 300);
    EXPECT_EQ(slices[0].start_frame, 0);
    EXPECT_EQ(slices[0].end_frame, 29);  // ceil(12300 / 600) + 8
    EXPECT_EQ(slices[1].start_sample, 20u * 600 - 300);
    EXPECT_EQ(slices[1].end_sample, 30u * 600);
    EXPECT_EQ(slices[1].start_frame, 11);  // 11700 / 600 - 8
    EXPECT_EQ(slices[1].end_frame, 30);

    ChunkPolicyOptions no_overlap = policy;
    no_overlap.overlap_s = 0.0f;
    // A negative context counts as none, so with no overlap either, both ranges meet exactly at
    // frame 20.
    no_overlap.context_frames = -3;
    const std::vector<SliceRange> exact = build_slice_ranges({0, 20, 30}, 30, 600, 24000, no_overlap);
    EXPECT_EQ(exact[0].end_sample, exact[1].start_sample);
    EXPECT_EQ(exact[1].start_frame, 20);
    EXPECT_EQ(exact[0].end_frame, 20);
    // A single cut bounds no slice, and zero samples a frame gives no range to compute; both
    // return an empty list.
    EXPECT_TRUE(build_slice_ranges({0}, 30, 600, 24000, policy).empty());
    EXPECT_TRUE(build_slice_ranges({0, 30}, 30, 0, 24000, policy).empty());
}

TEST(CrossfadeAppend, BlendsWithEqualPower) {
    std::vector<float> out = {1, 1, 1, 1};
    // The last 2 samples are blended with the first 2 of the new ones, so the length is 4 + 5 - 2
    // = 7. The incoming samples there are 0, which leaves just the fade-out weights, taken at the
    // middle of each step: cos 22.5° = 0.924 and cos 67.5° = 0.383.
    crossfade_append(out, {0, 0, 0, 0, 5}, 2);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_FLOAT_EQ(out[2], static_cast<float>(std::cos(0.25 * std::numbers::pi / 2)));
    EXPECT_FLOAT_EQ(out[3], static_cast<float>(std::cos(0.75 * std::numbers::pi / 2)));
    EXPECT_EQ(out[6], 5.0f);
    std::vector<float> empty;
    // An overlap longer than what is already there has to shrink to fit; with nothing there, the
    // samples are simply appended.
    crossfade_append(empty, {1, 2}, 5);
    EXPECT_EQ(empty, (std::vector<float>{1, 2}));
    std::vector<float> longer = {1, 1};
    crossfade_append(longer, {3}, 0);
    EXPECT_EQ(longer, (std::vector<float>{1, 1, 3}));
}

// A decoder whose samples are their own position in the utterance.
std::vector<float> positions(int start, int end) {
    std::vector<float> audio;
    // Values stay far below 2^24, so each position is exact as a float and can be compared for
    // equality.
    for (int i = start * 600; i < end * 600; ++i) audio.push_back(static_cast<float>(i));
    return audio;
}

std::vector<std::vector<float>> drain(ChunkSource& source) {
    std::vector<std::vector<float>> chunks;
    while (source.has_more()) chunks.push_back(source.next_chunk());
    // A source that is used up has to keep answering with an empty chunk, which SynthesisStream
    // reads as the end of the utterance.
    EXPECT_TRUE(source.next_chunk().empty());
    return chunks;
}

TEST(SlicedDecodeChunkSource, CutsAtTheDipAndBlendsAroundIt) {
    std::vector<std::pair<int, int>> decoded;
    auto prosody = [](std::string_view text) {
        const int32_t frames = static_cast<int32_t>(std::count(text.begin(), text.end(), 'x'));
        // The dip sits at frame 20, which needs at least 21 frames; shorter texts get no curves.
        if (frames < 21) return SlicedDecodeChunkSource::Prosody{frames, {}, {}};
        return SlicedDecodeChunkSource::Prosody{frames, dipped(frames, 20, 150.0f, 80.0f),
                                                dipped(frames, 20, -2.0f, 0.1f)};
    };
    auto decode = [&](int a, int b) {
        decoded.emplace_back(a, b);
        return positions(a, b);
    };
    auto whole = [](std::string_view) { return std::vector<float>(7, 0.5f); };
    SlicedDecodeChunkSource source(prosody, decode, whole, ChunkPolicyOptions{}, 600, 24000);
    EXPECT_FALSE(source.has_more());

    source.begin_utterance(std::string(30, 'x'));  // 30 frames, 0.75 s
    const auto chunks = drain(source);
    ASSERT_EQ(chunks.size(), 2u);
    // The first slice runs to sample 12300, but its last 600 samples are held back for the blend,
    // so the chunk ends at 11700. The second chunk carries the remaining 6300, and together they
    // make up the 18000 samples with none lost or repeated.
    EXPECT_EQ(chunks[0].size(), 600u * 20 - 300);
    EXPECT_EQ(chunks[0].back(), 600.0f * 20 - 301);
    EXPECT_EQ(chunks[0].size() + chunks[1].size(), 30u * 600);
    EXPECT_EQ(chunks[1].back(), 30.0f * 600 - 1);
    // Both sides of the blend hold the same positions: each blended sample is
    // the position times sin + cos.
    const double x = (0.5 / 600) * std::numbers::pi / 2;
    // The blend starts at position 11700, where x is about 0.00131, so the sample is expected near
    // 11715.3.
    EXPECT_NEAR(chunks[1][0], (600.0 * 20 - 300) * (std::sin(x) + std::cos(x)), 0.01);
    // The ranges include the context frames around the cut at 20. This is checked before the next
    // utterance because the log is never cleared.
    EXPECT_EQ(decoded, (std::vector<std::pair<int, int>>{{0, 29}, {11, 30}}));

    // 24 frames are no longer than the first target, so this is one chunk despite the dip at 20.
    source.begin_utterance(std::string(24, 'x'));
    const auto one = drain(source);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].size(), 24u * 600);

    source.begin_utterance("none");  // no frames: spoken whole
    EXPECT_EQ(drain(source), (std::vector<std::vector<float>>{std::vector<float>(7, 0.5f)}));
}

TEST(SlicedDecodeChunkSource, NoOverlapMeetsAtTheCuts) {
    ChunkPolicyOptions policy;
    policy.overlap_s = 0.0f;
    auto prosody = [](std::string_view text) {
        return SlicedDecodeChunkSource::Prosody{static_cast<int32_t>(text.size()), {}, {}};
    };
    SlicedDecodeChunkSource source(prosody, positions, nullptr, policy, 600, 24000);
    source.begin_utterance(std::string(100, 'x'));
    const auto chunks = drain(source);
    ASSERT_EQ(chunks.size(), 3u);
    // No curves: a flat cost, so each cut at the start of its window.
    EXPECT_EQ(chunks[0].size(), 16u * 600);
    // The decoded audio begins at the first context frame, ahead of the cut; a first sample of
    // exactly 9600 shows that the context is trimmed off.
    EXPECT_EQ(chunks[1].front(), 16.0f * 600);
    EXPECT_EQ(chunks[2].front(), 56.0f * 600);
    EXPECT_EQ(chunks[2].back(), 100.0f * 600 - 1);
    // Without frames and without a whole function there is nothing.
    auto none = [](std::string_view) { return SlicedDecodeChunkSource::Prosody{}; };
    SlicedDecodeChunkSource silent(none, positions, nullptr, policy, 600, 24000);
    silent.begin_utterance("text");
    EXPECT_FALSE(silent.has_more());
}

TEST(ExactSliceChunkSource, SlicesUnitsOrSpeaksWhole) {
    std::vector<std::pair<int, int>> sliced;
    // Captured by reference, so changing it later switches the same source from slicing to
    // speaking whole.
    int units = 100;
    ExactSliceChunkSource source([&](std::string_view) { return units; },
                                 [&](int a, int b) {
                                     sliced.emplace_back(a, b);
                                     return std::vector<float>(static_cast<size_t>(b - a), 1.0f);
                                 },
                                 [](std::string_view text) { return std::vector<float>(text.size(), 2.0f); },
                                 ChunkPolicyOptions{}, 40, 24000);
    source.begin_utterance("long");
    EXPECT_EQ(drain(source).size(), 3u);
    // No cost curve is involved here, so the cuts fall right on the targets, 24 and 24 + 48 = 72,
    // and the slices meet without overlap or context.
    EXPECT_EQ(sliced, (std::vector<std::pair<int, int>>{{0, 24}, {24, 72}, {72, 100}}));
    units = 0;
    source.begin_utterance("abc");
    EXPECT_EQ(drain(source), (std::vector<std::vector<float>>{std::vector<float>(3, 2.0f)}));
    // With no units and an empty text, the whole function returns no samples, and that must not
    // count as a pending chunk.
    source.begin_utterance("");
    EXPECT_FALSE(source.has_more());
    EXPECT_EQ(source.sample_rate(), 24000);
}

TEST(WholeUtteranceChunkSource, OneChunkAUtterance) {
    WholeUtteranceChunkSource source([](std::string_view text) { return std::vector<float>(text.size(), 1.0f); },
                                     24000);
    source.begin_utterance("");
    EXPECT_FALSE(source.has_more());
    EXPECT_TRUE(source.next_chunk().empty());
    source.begin_utterance("four");
    EXPECT_TRUE(source.has_more());
    EXPECT_EQ(source.next_chunk().size(), 4u);
    EXPECT_FALSE(source.has_more());
    // A missing function must give an empty result; calling an empty std::function would throw.
    WholeUtteranceChunkSource no_function(nullptr, 24000);
    no_function.begin_utterance("text");
    EXPECT_TRUE(no_function.next_chunk().empty());
}

}  // namespace
}  // namespace ostrevane_tts
