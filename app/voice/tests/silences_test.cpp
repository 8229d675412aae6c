/*
 * Feeds the pause tracker synthetic tones and digital silence, then a recording, and checks the
 * pauses it reports. Samples go in through add in pieces of any size and are measured as 20 ms
 * frames; heard gives the result so far, and finish closes a quiet stretch at the end. The fixture
 * collects audio in one buffer, so a test describes a line as a row of tone and silence calls.
 */
#include "app/voice/silences.h"

#include <gtest/gtest.h>

#include "app/voice/tests/sox_audio.h"
#include "tests/support/fixture_skip.h"
#include "tests/support/voice_files.h"

namespace ostrevane {
namespace {

constexpr int kRate = 24000;
// 20 ms at kRate: 24000 / 50 = 480 samples.
constexpr std::size_t kFrame = 480;

class SilencesTest : public ::testing::Test {
protected:
    // Appends whole 20 ms frames of a tone whose level is `level_db`, or of
    // digital silence.
    void tone(std::size_t frames, double level_db) {
        // The RMS level of a sine lies about 3 dB below its peak, so 3 dB are added to make the
        // measured frame level come out at level_db.
        const auto s = testing::tone_samples(kRate, frames * kFrame, level_db + 3.0);
        audio_.insert(audio_.end(), s.begin(), s.end());
    }
    void silence(std::size_t frames) { audio_.insert(audio_.end(), frames * kFrame, int16_t{0}); }
    // Runs a new tracker over the whole buffer, so one test can ask for the same audio both
    // finished and unfinished.
    Silences::Heard heard(bool finish) {
        Silences tracker(kRate);
        tracker.add(audio_.data(), audio_.size());
        if (finish) tracker.finish();
        return tracker.heard();
    }

    std::vector<int16_t> audio_;
};

using Pauses = std::vector<std::pair<double, double>>;

TEST_F(SilencesTest, DigitalSilenceIsOnePauseOnceFinished) {
    silence(20);
    Silences tracker(kRate);
    tracker.add(audio_.data(), audio_.size());
    ASSERT_EQ(tracker.levels().size(), 20u);
    EXPECT_NEAR(tracker.levels()[0], -180.0, 0.1);
    // The peak has a higher floor than the frame levels: -120 dB here, although the frames measure
    // -180.
    EXPECT_EQ(tracker.peak(), -120.0f);

    Silences::Heard h = tracker.heard();
    // Quiet that still runs at the end is not a pause yet, as more of it may come. It shows as
    // end_of_speech instead, at 0.0 because the quiet began with the first frame.
    EXPECT_TRUE(h.silences.empty());
    EXPECT_DOUBLE_EQ(h.seconds, 0.4);
    EXPECT_EQ(h.end_of_speech, 0.0);
    EXPECT_FALSE(h.final);

    tracker.finish();
    h = tracker.heard();
    EXPECT_TRUE(h.final);
    ASSERT_EQ(h.silences.size(), 1u);
    EXPECT_DOUBLE_EQ(h.silences[0].first, 0.0);
    EXPECT_DOUBLE_EQ(h.silences[0].second, 0.4);
}

TEST_F(SilencesTest, PausesOfThirteenFramesCount) {
    tone(10, -10);
    silence(13);
    tone(10, -10);
    silence(12);
    tone(5, -10);
    const Silences::Heard h = heard(true);
    EXPECT_EQ(h.silences.size(), 1u);
    ASSERT_FALSE(h.silences.empty());
    // The first 10 frames end at 0.2 s, and 13 quiet ones of 0.02 s reach 0.46 s. The later
    // stretch of 12 frames, 0.24 s, is too short to count.
    EXPECT_NEAR(h.silences[0].first, 0.2, 1e-9);
    EXPECT_NEAR(h.silences[0].second, 0.46, 1e-9);
    // -1 says that the audio does not end in quiet; the last 5 frames are tone.
    EXPECT_EQ(h.end_of_speech, -1.0);
    EXPECT_NEAR(h.seconds, 1.0, 1e-9);
}

TEST_F(SilencesTest, TrailingQuietIsTheEndOfSpeech) {
    tone(10, -10);
    silence(14);
    Silences::Heard h = heard(false);
    EXPECT_TRUE(h.silences.empty());
    EXPECT_NEAR(h.end_of_speech, 0.2, 1e-9);
    h = heard(true);
    ASSERT_EQ(h.silences.size(), 1u);
    EXPECT_NEAR(h.silences[0].first, 0.2, 1e-9);
    EXPECT_NEAR(h.silences[0].second, 0.48, 1e-9);
}

// The threshold is the peak less 15 dB, kept between -45 and -36 dB.
TEST_F(SilencesTest, ThresholdFollowsThePeakWithinBounds) {
    const struct {
        double loud, quiet;
        std::size_t pauses;
    } cases[] = {
        {-10, -40, 1},  // threshold -36 (bound), not -25
        {-10, -33, 0},
        {-25, -38, 1},  // threshold -40
        {-25, -42, 1},
        {-25, -39.5, 1},
        {-35, -44, 1},  // threshold -45 (bound), not -50
        {-35, -47, 1},
    };
    for (const auto& c : cases) {
        audio_.clear();
        tone(10, c.loud);
        tone(13, c.quiet);
        tone(10, c.loud);
        SCOPED_TRACE(std::to_string(c.loud) + " " + std::to_string(c.quiet));
        Silences tracker(kRate);
        tracker.add(audio_.data(), audio_.size());
        EXPECT_NEAR(tracker.peak(), c.loud, 0.3);
        // Frame 15 lies inside the quiet stretch, which covers frames 10 to 22.
        EXPECT_NEAR(tracker.levels()[15], c.quiet, 0.3);
        const bool quiet = c.quiet < std::clamp(c.loud - 15.0, -45.0, -36.0);
        EXPECT_EQ(tracker.heard().silences.size(), quiet ? 1u : 0u);
    }
    // A line whose loudest frame is below -45 dB is quiet throughout.
    audio_.clear();
    tone(20, -55);
    const Silences::Heard h = heard(true);
    ASSERT_EQ(h.silences.size(), 1u);
    EXPECT_EQ(h.silences[0], (std::pair<double, double>{0.0, 0.4}));
}

TEST_F(SilencesTest, FramesSpanCallsAndRates) {
    tone(3, -10);
    Silences whole(kRate), pieces(kRate);
    whole.add(audio_.data(), audio_.size());
    // 77 does not divide 480, so frames begin and end in the middle of calls. The levels must
    // still be exactly equal, not merely close.
    for (std::size_t at = 0; at < audio_.size(); at += 77)
        pieces.add(audio_.data() + at, std::min<std::size_t>(77, audio_.size() - at));
    EXPECT_EQ(whole.levels(), pieces.levels());
    // An unfinished frame is not measured, finished or not.
    Silences cut(kRate);
    // One sample short of a third frame.
    cut.add(audio_.data(), 2 * kFrame + 479);
    cut.finish();
    EXPECT_EQ(cut.levels().size(), 2u);
    // 20 ms at every rate; below 50 Hz one sample a frame.
    Silences slow(8000);
    // 8000 / 50 = 160 samples a frame, so 480 samples make 3 frames.
    slow.add(audio_.data(), 480);
    EXPECT_EQ(slow.levels().size(), 3u);
    // 10 / 50 is 0 in whole numbers, so the frame size has to be raised to 1 or no frame would
    // ever fill up.
    Silences tiny(10);
    tiny.add(audio_.data(), 4);
    EXPECT_EQ(tiny.levels().size(), 4u);
}

// Read speech with pauses between its phrases.
TEST_F(SilencesTest, FindsThePausesOfRealSpeech) {
    const auto wav = testing::voice_fixture("pauses_16k.wav");
    SKIP_IF_MISSING(!std::filesystem::exists(wav), "no read recordings (pocketsphinx's test data and sox)");
    audio_ = testing::read_wav(wav).samples;
    ASSERT_GT(audio_.size(), 16000u * 10);
    Silences tracker(16000);
    tracker.add(audio_.data(), audio_.size());
    tracker.finish();
    const Silences::Heard h = tracker.heard();
    // The integer division comes before the conversion to double on purpose: a last frame of fewer
    // than 320 samples adds no time.
    EXPECT_NEAR(h.seconds, static_cast<double>(audio_.size() / 320) * 0.02, 1e-9);
    ASSERT_FALSE(h.silences.empty());
    double last_end = 0;
    for (const auto& [start, end] : h.silences) {
        EXPECT_GE(start, last_end);
        // The shortest pause is 13 frames of 0.02 s, or 0.26 s; the small allowance covers
        // rounding in the subtraction.
        EXPECT_GE(end - start, 0.26 - 1e-9);
        EXPECT_LE(end, h.seconds + 1e-9);
        last_end = end;
    }
    // Most of the recording is speech.
    double quiet = 0;
    for (const auto& [start, end] : h.silences) quiet += end - start;
    EXPECT_LT(quiet, h.seconds / 2);
}

}  // namespace
}  // namespace ostrevane
