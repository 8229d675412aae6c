/*
 * Checks that StreamingFbank yields the same feature frames however the waveform is cut up, and
 * that frame counts, leftovers and index errors follow the framing rules. The expected counts rest
 * on windows of 400 samples moved by 160 at 16 kHz. Frame indices are absolute: dropping old
 * frames, in StreamingFbank or in FrameQueue, does not renumber those that remain.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/speaker-diarizer/feature-other.h"
#include "core/speaker-diarizer/feature-streaming.h"
#include "core/speaker-diarizer/tests/reference_tables.h"

using namespace ostrevane;

namespace {

// Dither adds random noise to the samples, so it has to be off for two extractors to give exactly
// equal frames.
FbankOptions quiet(bool snip) {
    FbankOptions o;
    o.frame_opts.dither = 0.0f;
    o.frame_opts.snip_edges = snip;
    return o;
}

// Copies the frames into vectors, so that the comparison is by value and not by pointer.
std::vector<std::vector<float>> all_frames(const StreamingFbank& f) {
    std::vector<std::vector<float>> out;
    for (int i = 0; i < f.num_frames_ready(); ++i) out.emplace_back(f.get_frame(i), f.get_frame(i) + f.dim());
    return out;
}

// Repeats the table's signal until n samples are filled and scales it by 32768 to the range of
// 16-bit samples.
std::vector<float> signal_of(size_t n) {
    const auto& s = diar_test::table("signal_1s").values;
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(s[i % s.size()] * 32768.0);
    return out;
}

}  // namespace

TEST(StreamingFeatureTest, FramesDoNotDependOnHowTheAudioIsSplit) {
    for (bool snip : {true, false}) {
        const std::vector<float> audio = signal_of(3337);
        StreamingFbank whole(quiet(snip));
        whole.accept_waveform(16000, audio.data(), static_cast<int32_t>(audio.size()));
        whole.input_finished();

        // The piece lengths are used in turn until the audio runs out. They cover single samples,
        // exactly one window, and cuts just beside the 160 sample shift.
        const std::vector<std::vector<int>> splits = {{100, 300}, {1}, {159, 161, 1000, 7}, {400}};
        for (const auto& pattern : splits) {
            StreamingFbank pieces(quiet(snip));
            size_t at = 0;
            for (size_t k = 0; at < audio.size(); ++k) {
                // The last piece is cut to what is left of the 3337 samples.
                const int n = std::min<int>(pattern[k % pattern.size()], static_cast<int>(audio.size() - at));
                pieces.accept_waveform(16000, audio.data() + at, n);
                at += n;
            }
            pieces.input_finished();
            EXPECT_EQ(all_frames(pieces), all_frames(whole)) << "snip " << snip << " first piece " << pattern[0];
        }
    }
    // 400 samples at once, 100 + 300 or one by one: the same single frame
    const std::vector<float> audio = signal_of(400);
    StreamingFbank once(quiet(true));
    once.accept_waveform(16000, audio.data(), 400);
    StreamingFbank singles(quiet(true));
    for (int i = 0; i < 400; ++i) singles.accept_waveform(16000, audio.data() + i, 1);
    ASSERT_EQ(once.num_frames_ready(), 1);
    EXPECT_EQ(all_frames(once), all_frames(singles));
}

TEST(StreamingFeatureTest, FrameCountsBeforeAndAfterTheEnd) {
    const std::vector<float> audio = signal_of(1000);
    StreamingFbank snipped(quiet(true));
    snipped.accept_waveform(16000, audio.data(), 1000);
    // 1 + (1000 - 400) / 160 gives 4 in whole numbers. The next frame would start at 4 * 160 =
    // 640, so the samples from there on, 360 of them, are kept as the remainder.
    EXPECT_EQ(snipped.num_frames_ready(), 4);
    EXPECT_EQ(snipped.waveform_offset(), 640);
    EXPECT_EQ(snipped.remainder().size(), 360u);
    EXPECT_EQ(snipped.remainder().front(), audio[640]);
    // Before input_finished more audio may still come, so even the newest frame does not count as
    // the last.
    EXPECT_FALSE(snipped.is_last_frame(3));
    snipped.input_finished();
    EXPECT_EQ(snipped.num_frames_ready(), 4);
    EXPECT_TRUE(snipped.is_last_frame(3));
    EXPECT_FALSE(snipped.is_last_frame(2));

    StreamingFbank centred(quiet(false));
    centred.accept_waveform(16000, audio.data(), 1000);
    // Without snipping, frame f is centred at 160 f + 80 and its window ends 200 samples later.
    // Frame 4 ends at 920 and is ready; frame 5 ends at 1080, past the 1000 samples, and is held
    // back until the input is finished.
    EXPECT_EQ(centred.num_frames_ready(), 5);
    centred.input_finished();
    EXPECT_EQ(centred.num_frames_ready(), 6);
    EXPECT_FLOAT_EQ(centred.frame_shift_in_seconds(), 0.01f);
}

TEST(StreamingFeatureTest, EmptyInputAndMissingFrames) {
    StreamingFbank f(quiet(true));
    f.accept_waveform(16000, nullptr, 0);
    EXPECT_EQ(f.num_frames_ready(), 0);
    EXPECT_TRUE(f.remainder().empty());
    EXPECT_THROW(f.get_frame(0), std::out_of_range);
    const std::vector<float> audio = signal_of(900);
    f.accept_waveform(16000, audio.data(), 900);
    EXPECT_EQ(f.num_frames_ready(), 4);
    EXPECT_THROW(f.get_frame(4), std::out_of_range);
    EXPECT_THROW(f.get_frame(-1), std::out_of_range);
    f.discard_frames(2);
    // Discarding frees frames but keeps the count: 4 frames were produced, and 0 and 1 can no
    // longer be read.
    EXPECT_EQ(f.num_frames_ready(), 4);
    EXPECT_THROW(f.get_frame(1), std::out_of_range);
    EXPECT_NO_THROW(f.get_frame(2));
}

TEST(FrameQueueTest, CapacityDropsTheOldest) {
    // The third push exceeds the capacity of 2 and drops index 0. The other two entries keep the
    // indices 1 and 2.
    FrameQueue q(2);
    q.push_back({1.0f});
    q.push_back({2.0f});
    q.push_back({3.0f});
    EXPECT_EQ(q.size(), 2);
    EXPECT_EQ(q.first_index(), 1);
    EXPECT_EQ(q.at(1)[0], 2.0f);
    EXPECT_EQ(q.at(2)[0], 3.0f);
    EXPECT_THROW(q.at(0), std::out_of_range);
}
