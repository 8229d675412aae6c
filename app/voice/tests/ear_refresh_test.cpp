// How soon the ear's heard text is complete after the player stops speaking:
// within one refresh of the voice-activity detector closing the line.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/common/wav.h"
#include "app/voice/listener.h"
#include "app/voice/transcript_stream.h"
#include "tests/support/recognition_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBuffer = 1600;  // the microphone's 100 ms

TEST(ListenerRefresh, TheCompleteLineFollowsTheDetectorWithinOneRefresh) {
    testing::TempDir dir{"ostrevane-ear"};
    const fs::path model = dir / "medium-streaming-en";
    fs::create_directories(model);
    fs::copy(recognition_fixtures::folder("streaming"), model, fs::copy_options::recursive);
    const std::string wav = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/transcriber/sentence2_16k.wav";
    std::string why;
    const std::optional<WavAudio> speech = read_wav_file(wav, why, 64u << 20);
    ASSERT_TRUE(speech) << why;
    const double duration = static_cast<double>(speech->samples.size()) / 16000.0;

    // The detector's own lag: the utterance, then silence, transcribed after
    // every buffer, until the line is complete.
    std::optional<double> detector_lag;
    {
        TranscriberClient client(model.string(), 5, 1e9, "", {});
        auto stream = client.create_stream(1e9, 0);
        stream->start();
        std::vector<float> chunk(kBuffer);
        for (std::size_t at = 0; !detector_lag && at < speech->samples.size() + 10 * 16000; at += kBuffer) {
            for (std::size_t i = 0; i < kBuffer; ++i)
                chunk[i] = at + i < speech->samples.size() ? speech->samples[at + i] / 32768.0f : 0.0f;
            stream->add_audio(chunk, 16000);
            if (make_heard_text(stream->update(OSTREVANE_TRANSCRIBE_NOW)).complete)
                detector_lag = static_cast<double>(at + kBuffer) / 16000.0 - duration;
        }
    }
    ASSERT_TRUE(detector_lag) << "the detector never closed the line";

    // The ear on the same utterance through the WAV microphone, timed in the
    // audio it fed.
    std::mutex mutex;
    std::condition_variable done;
    std::optional<double> complete_at;
    testing::ScopedEnv mic("OSTREVANE_AUDIO_IN", "wav:" + wav);
    Listener listener(model);
    listener.watch([&](const HeardText& heard, double fed_seconds) {
        std::lock_guard lock(mutex);
        if (heard.complete && !complete_at) complete_at = fed_seconds;
        done.notify_all();
    });
    listener.start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return complete_at.has_value(); }));
    }
    listener.stop();
    EXPECT_LT(*complete_at - duration, *detector_lag + 0.45)
        << "the detector closes the line " << *detector_lag << " s after the utterance's end";
}

}  // namespace
}  // namespace ostrevane
