/*
 * Feeds made-up samples to the line player and checks when playback may start, which hooks run in
 * which order and what reaches the output. The start rule runs on a clock that the test moves by
 * hand. Tests that play sound first set OSTREVANE_AUDIO_OUT, either to a WAV file that is read
 * back or to a device name. Where engine and player have to overlap, run() gets its own thread
 * while the test thread pushes samples, calls finish() and joins before it looks at the results.
 */
#include "app/voice/line_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "app/voice/audio_out.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/voice_files.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;
using testing::TempDir;

// The variable holds milliseconds, turned into samples at the given rate: 250 ms at 24000 Hz is
// 6000. Unset and empty both give 100 ms, or 2400 samples, while a negative or non-numeric value
// gives no lead at all.
TEST(LinePlayer, LeadFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        uint64_t lead;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, 2400}, {"", 2400}, {"-5", 0}, {"abc", 0}, {"250", 6000}}) {
        ScopedEnv env("QUAVEL_LEAD_MS", c.value);
        EXPECT_EQ(lead_samples(24000), c.lead) << c.value.value_or("(unset)");
    }
    // 140 bytes count as 10 s of speech, 14 bytes a second, hence 240000 samples.
    EXPECT_EQ(expected_samples(std::string(140, 'a'), 24000), 240000u);
}

// A 140-byte line at half real-time speed starts once the samples received
// reach the lead plus 1.2 times those still missing.
TEST(LinePlayer, HalfSpeedEngineStartsNearTheEnd) {
    TimePoint now{};
    const std::atomic<bool> cancel{false};
    // The lambda reads now by reference, so moving it on sets the engine's apparent speed without
    // any sleeping.
    LinePlayer player(2400, 240000, 24000, &cancel, [&] { return now; });
    const std::vector<int16_t> chunk(2400, 100);
    uint64_t received = 0, started_at = 0;
    while (received < 240000) {
        player.push(chunk.data(), chunk.size());
        received += chunk.size();
        // Zero in started_at means not started yet, so the first crossing is the one kept. With r
        // samples received the rule reads r >= 2400 + 1.2 * (240000 - r), which gives r = 132000.
        // Samples arrive 2400 at a time, hence the tolerance of one chunk below.
        if (started_at == 0 && received > 2400 && received >= player.start_threshold()) started_at = received;
        now += std::chrono::milliseconds(200);  // 0.1 s of audio in 0.2 s
    }
    EXPECT_NEAR(static_cast<double>(started_at), 132000.0, 2400.0);

    // An engine that keeps up starts at the lead.
    LinePlayer fast(2400, 240000, 24000, &cancel, [&] { return now; });
    // 0.1 s of audio arrives in 0.05 s, twice real time, so nothing is added to the lead.
    for (int i = 0; i < 3; ++i) {
        fast.push(chunk.data(), chunk.size());
        now += std::chrono::milliseconds(50);
    }
    EXPECT_EQ(fast.start_threshold(), 2400u);
}

// Records the hook calls by name, in order. The hooks hold a pointer to this object, so it must
// outlive the feed and stay in place. It takes no lock: read it after joining the thread that runs
// the player.
struct Calls {
    std::vector<std::string> names;
    double length = 0;
    Hooks::Feed feed() {
        Hooks::Feed f;
        f.on_start = [this](double s) {
            names.push_back("start");
            length = s;
        };
        f.on_end = [this] { names.push_back("end"); };
        f.on_words = [this](const std::vector<WordSpan>&, bool) { names.push_back("words"); };
        f.on_heard = [this](const Silences::Heard&) { names.push_back("heard"); };
        return f;
    }
};

TEST(LinePlayer, WholeLineGoesOutAtOnceThroughTheWavSink) {
    TempDir tmp;
    const fs::path wav = tmp.path() / "out.wav";
    ScopedEnv out("OSTREVANE_AUDIO_OUT", "wav:" + wav.string());
    const std::atomic<bool> cancel{false};
    std::vector<int16_t> samples(4800);
    // A ramp from 0 to 4900 that repeats, so lost or shifted samples would show in the comparison.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i % 50) * 100);
    Calls calls;
    // A line without samples calls no hook, not even start or end.
    play_whole_line({}, 24000, cancel, calls.feed(), {});
    EXPECT_TRUE(calls.names.empty());
    play_whole_line(samples, 24000, cancel, calls.feed(), {WordSpan{"a", 0, 0.1}});
    // The whole line is known beforehand, so its words and both heard reports come before start.
    // 4800 samples at 24000 Hz last 0.2 s.
    EXPECT_EQ(calls.names, (std::vector<std::string>{"words", "heard", "heard", "start", "end"}));
    EXPECT_DOUBLE_EQ(calls.length, 0.2);
    const testing::WavData data = testing::read_wav(wav);
    EXPECT_EQ(data.rate, 24000u);
    EXPECT_EQ(data.samples, samples);
    EXPECT_EQ(data.data_size, samples.size() * 2);
}

TEST(LinePlayer, StallIsFilledWithSilence) {
    TempDir tmp;
    const fs::path wav = tmp.path() / "stall.wav";
    ScopedEnv out("OSTREVANE_AUDIO_OUT", "wav:" + wav.string());
    const std::atomic<bool> cancel{false};
    // The first chunk of 4800 samples exceeds the lead of 2400, so playback can begin before the
    // engine stalls.
    LinePlayer player(2400, 0, 24000, &cancel);
    const std::vector<int16_t> chunk(4800, 1000);
    std::thread playing([&] { player.run(); });
    player.push(chunk.data(), chunk.size());
    // The engine stalls until the device has run dry and silence went in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The time limit keeps a player that adds no silence from hanging the test; the check after
    // the join then fails instead.
    while (player.silence_samples() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    player.push(chunk.data(), chunk.size());
    player.finish();
    playing.join();
    EXPECT_GT(player.silence_samples(), 0u);
    const testing::WavData data = testing::read_wav(wav);
    // Silence is added between the chunks and replaces nothing: both chunks are there in full, and
    // the sample right after the first one is already zero.
    EXPECT_EQ(data.samples.size(), 9600 + player.silence_samples());
    EXPECT_EQ(data.samples.front(), 1000);
    EXPECT_EQ(data.samples[4800], 0);
    EXPECT_EQ(data.samples.back(), 1000);
}

TEST(LinePlayer, CancelWhileWaitingPlaysNothing) {
    TempDir tmp;
    const fs::path wav = tmp.path() / "none.wav";
    ScopedEnv out("OSTREVANE_AUDIO_OUT", "wav:" + wav.string());
    std::atomic<bool> cancel{false};
    // 100 samples stay far below the lead of 24000, so run() is still waiting when the cancel
    // comes. It is set before finish(), so the line is never complete without being cancelled.
    LinePlayer player(24000, 0, 24000, &cancel);
    Calls calls;
    player.set_feed(calls.feed());
    std::thread playing([&] { player.run(); });
    const std::vector<int16_t> chunk(100, 1);
    player.push(chunk.data(), chunk.size());
    cancel = true;
    player.finish();
    playing.join();
    EXPECT_EQ(calls.names, (std::vector<std::string>{"heard", "heard"}));
    EXPECT_FALSE(fs::exists(wav));
}

// A line of several buffers counts one first write, noted after the line
// began; a device that will not open counts none.
TEST(AudioOut, NullDeviceAndRefusal) {
    const std::atomic<bool> cancel{false};
    // The counts carry over from earlier lines, so the checks compare differences and not absolute
    // values.
    const FirstWrites before = first_writes();
    const auto start = std::chrono::steady_clock::now();
    {
        ScopedEnv out("OSTREVANE_AUDIO_OUT", "null");
        Calls calls;
        play_whole_line(std::vector<int16_t>(7200, 5), 24000, cancel, calls.feed(), {});
        EXPECT_EQ(calls.names.back(), "end");
    }
    const FirstWrites played = first_writes();
    EXPECT_EQ(played.count, before.count + 1);
    EXPECT_GE(played.last, start);
    ScopedEnv out("OSTREVANE_AUDIO_OUT", "no-such-device-here");
    Calls calls;
    ::testing::internal::CaptureStderr();
    play_whole_line(std::vector<int16_t>(2400, 5), 24000, cancel, calls.feed(), {});
    // With the system's reason, as it words it.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("voice: could not open the audio output \"no-such-device-here\" (", 0), 0u) << said;
    EXPECT_TRUE(said.ends_with(")\n")) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // A refused device still gets start and end, so whatever follows the feed sees the line
    // finish.
    EXPECT_EQ(calls.names, (std::vector<std::string>{"heard", "heard", "start", "end"}));
    EXPECT_EQ(first_writes().count, played.count);
}

}  // namespace
}  // namespace ostrevane
