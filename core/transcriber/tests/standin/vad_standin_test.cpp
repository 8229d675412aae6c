// The detector's exact rules, over a stand-in voice-activity model whose
// speech probability is the window's mean sample value, handed to each
// detector as the transcriber hands it the built-in model.

#include "core/ostrevane-utils/debug-utils.h"
#include "core/transcriber/voice-activity-detector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The stand-in, opened once for the program; its bytes stay with it.
SileroVAD& standin_model() {
    static const std::vector<uint8_t> bytes =
        load_file_into_memory(std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/vad_level_standin.ort");
    static SileroVAD model(16000, 32, 0.5f);
    static const bool loaded = model.load_model_from_memory(bytes.data(), bytes.size()) == 0;
    EXPECT_TRUE(loaded);
    return model;
}

constexpr size_t kHop = 512;

class DetectorTest : public ::testing::Test {
protected:
    explicit DetectorTest(float threshold = 0.5f, uint64_t max_segment = 240000)
        : vad(standin_model(), threshold, 16, 512, 8192, max_segment) {
        vad.start();
    }
    // Windows whose probability is exactly the level.
    void windows(size_t count, float level) {
        const std::vector<float> audio(count * kHop, level);
        vad.process_audio(audio.data(), audio.size(), 16000);
    }
    size_t segment_count() const { return vad.segments().size(); }

    VoiceActivityDetector vad;
};

TEST_F(DetectorTest, OpensAtTheNinthFullWindowNotTheEighth) {
    windows(8, 1.0f);  // the eighth average is exactly 0.5: not speech
    EXPECT_EQ(segment_count(), 0u);
    windows(1, 1.0f);
    ASSERT_EQ(segment_count(), 1u);
    const VoiceActivitySegment& s = vad.segments()[0];
    // Opened within the first 8192 samples: everything since start is its lead-in.
    EXPECT_EQ(s.audio_data.size(), 9 * kHop);
    EXPECT_FLOAT_EQ(s.start_time, 0.0f);
    EXPECT_FLOAT_EQ(s.end_time, 9 * 512 / 16000.0f);
    EXPECT_TRUE(s.just_updated);
    EXPECT_FALSE(s.is_complete);
}

TEST_F(DetectorTest, ProbabilitiesAtTheThresholdNeverOpen) {
    windows(200, 0.5f);
    EXPECT_EQ(segment_count(), 0u);
}

TEST_F(DetectorTest, LookBehindAndClosing) {
    windows(40, 0.0f);
    windows(20, 1.0f);  // opens at the ninth: 16 slots, eight ones give 0.5
    ASSERT_EQ(segment_count(), 1u);
    // 8192 samples of lead-in, the opening window last; then eleven more windows.
    EXPECT_EQ(vad.segments()[0].audio_data.size(), 8192 + 11 * kHop);
    EXPECT_FLOAT_EQ(vad.segments()[0].start_time, (49 * 512 - 8192) / 16000.0f);
    windows(9, 0.0f);  // the average falls to 0.5 after eight zeros
    ASSERT_EQ(segment_count(), 1u);
    const VoiceActivitySegment& s = vad.segments()[0];
    EXPECT_TRUE(s.is_complete);
    EXPECT_EQ(s.audio_data.size(), 8192 + (11 + 8) * kHop);  // the closing window included
    EXPECT_FLOAT_EQ(s.end_time, (60 + 8) * 512 / 16000.0f);
}

TEST_F(DetectorTest, InactiveDetectorChangesNothing) {
    windows(10, 1.0f);
    ASSERT_TRUE(vad.segments()[0].just_updated);
    vad.deactivate();
    windows(10, 0.0f);
    EXPECT_TRUE(vad.segments()[0].just_updated);
    EXPECT_FALSE(vad.segments()[0].is_complete);
    EXPECT_EQ(vad.segments()[0].audio_data.size(), 10 * kHop);
}

TEST_F(DetectorTest, RestartForgetsThePreviousProbabilities) {
    windows(16, 1.0f);
    ASSERT_EQ(segment_count(), 1u);
    vad.start();
    EXPECT_EQ(segment_count(), 0u);
    windows(8, 1.0f);  // a restarted detector needs nine windows as a new one does
    EXPECT_EQ(segment_count(), 0u);
    windows(1, 1.0f);
    EXPECT_EQ(segment_count(), 1u);
    EXPECT_FLOAT_EQ(vad.segments()[0].start_time, 0.0f);
}

TEST_F(DetectorTest, StopAndProcessAndCloseCloseTheOpenSegment) {
    windows(12, 1.0f);
    vad.stop();
    ASSERT_TRUE(vad.segments()[0].is_complete);
    EXPECT_FALSE(vad.is_active());
    windows(5, 1.0f);  // ignored
    EXPECT_EQ(vad.segments()[0].audio_data.size(), 12 * kHop);

    vad.start();
    windows(12, 1.0f);
    const std::vector<float> more(3 * kHop, 1.0f);
    vad.deactivate();
    vad.process_audio_and_close(more.data(), more.size(), 16000);
    EXPECT_FALSE(vad.is_active());
    ASSERT_EQ(segment_count(), 1u);
    EXPECT_TRUE(vad.segments()[0].is_complete);
    EXPECT_EQ(vad.segments()[0].audio_data.size(), 15 * kHop);
}

TEST_F(DetectorTest, CompletedAudioIsReleasedAndCounted) {
    windows(12, 1.0f);
    windows(9, 0.0f);   // closes the first segment
    windows(16, 1.0f);  // opens the second
    ASSERT_EQ(segment_count(), 2u);
    const uint64_t open_bytes = 4 * vad.segments()[1].audio_data.size();
    EXPECT_EQ(vad.completed_audio_bytes(), 4 * vad.segments()[0].audio_data.size());
    EXPECT_EQ(vad.audio_bytes(), vad.completed_audio_bytes() + open_bytes);
    vad.release_completed_audio();
    EXPECT_EQ(vad.completed_audio_bytes(), 0u);
    EXPECT_EQ(vad.audio_bytes(), open_bytes);
    EXPECT_TRUE(vad.segments()[0].audio_data.empty());
    EXPECT_TRUE(vad.segments()[0].is_complete);
}

TEST_F(DetectorTest, LongSpeechIsCutAtTwoThirdsOfTheLimit) {
    windows(25 * 16000 / 512, 1.0f);  // 25 s
    ASSERT_GE(segment_count(), 2u);
    const VoiceActivitySegment& first = vad.segments()[0];
    const VoiceActivitySegment& second = vad.segments()[1];
    EXPECT_TRUE(first.is_complete);
    // Closed by the first window that finds more than 160000 samples in it,
    // that window included.
    EXPECT_GT(first.audio_data.size(), 160000u + kHop);
    EXPECT_LE(first.audio_data.size(), 160000u + 2 * kHop);
    // The next window opens the following segment at once, with the
    // look-behind repeating the end of the one before.
    EXPECT_FLOAT_EQ(second.start_time, first.end_time + 512 / 16000.0f - 8192 / 16000.0f);
    ASSERT_GE(second.audio_data.size(), 7680u);
    EXPECT_TRUE(std::equal(second.audio_data.begin(), second.audio_data.begin() + 7680,
                           first.audio_data.end() - 7680));
}

class UnthresholdedDetectorTest : public DetectorTest {
protected:
    UnthresholdedDetectorTest() : DetectorTest(0.0f) {}
};

TEST_F(UnthresholdedDetectorTest, FirstWindowOpensAndPartialWindowsWait) {
    const std::vector<float> audio(700, 0.0f);
    vad.process_audio(audio.data(), audio.size(), 16000);
    ASSERT_EQ(segment_count(), 1u);
    EXPECT_FLOAT_EQ(vad.segments()[0].end_time, 512 / 16000.0f);  // 188 samples wait
    vad.process_audio(audio.data(), 324, 16000);
    EXPECT_FLOAT_EQ(vad.segments()[0].end_time, 1024 / 16000.0f);
    windows(400, 0.0f);  // the cut scales 1.0 by a positive factor: the segment stays open
    EXPECT_EQ(segment_count(), 1u);
    EXPECT_FALSE(vad.segments()[0].is_complete);
}

TEST_F(DetectorTest, OtherRatesAreConvertedPerCall) {
    const std::vector<float> audio(48000, 1.0f);  // one second at 48 kHz
    vad.process_audio(audio.data(), audio.size(), 48000);
    ASSERT_EQ(segment_count(), 1u);
    EXPECT_FLOAT_EQ(vad.segments()[0].end_time, 31 * 512 / 16000.0f);  // 16000 samples: 31 windows
    EXPECT_THROW(vad.process_audio(audio.data(), 10, 0), std::invalid_argument);
}

TEST_F(DetectorTest, TextForms) {
    EXPECT_EQ(vad.to_string(), "VoiceActivityDetector(segments=[])");
    windows(9, 1.0f);
    const std::string segment = vad.segments()[0].to_string();
    EXPECT_EQ(segment.rfind("VoiceActivitySegment(start_time=0.000000, end_time=0.288000, is_complete=0), "
                            "audio_data=float_vector_stats(",
                            0),
              0u)
        << segment;
    EXPECT_EQ(vad.to_string(), "VoiceActivityDetector(segments=[" + segment + ", ])");
}

// A model that cannot be opened, as a build without the model has: making a
// detector over it fails, so no stream can be created deaf.
TEST(DeafDetectorTest, RefusedWhenTheModelCannotBeOpened) {
    const std::vector<uint8_t> bytes = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e', 'l'};
    SileroVAD deaf(16000, 32, 0.5f);
    testing::internal::CaptureStderr();
    deaf.load_model_from_memory(bytes.data(), bytes.size());
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(deaf.is_loaded());
    try {
        VoiceActivityDetector detector(deaf, 0.5f, 16, 512, 8192, 240000);
        FAIL() << "a detector without a model was made";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("voice activity model could not be opened"), std::string::npos);
    }
}

TEST(DetectorLimitsTest, SettingsOutsideTheLimitsAreRefused) {
    EXPECT_THROW(VoiceActivityDetector(standin_model(), 0.5f, 0, 512, 8192, 0), std::invalid_argument);
    EXPECT_THROW(VoiceActivityDetector(standin_model(), 0.5f, 16, 0, 8192, 0), std::invalid_argument);
    EXPECT_THROW(VoiceActivityDetector(standin_model(), 0.5f, 16, 513, 8192, 0), std::invalid_argument);
    EXPECT_THROW(VoiceActivityDetector(standin_model(), 0.5f, 16, 512, 511, 0), std::invalid_argument);
}

}  // namespace
