#include "app/voice/speaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/voice/audio_out.h"
#include "app/voice/tests/sox_audio.h"
#include "tests/support/fixture_skip.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/voice_files.h"
#include "tests/support/wait_until.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;
using testing::TempDir;
using namespace std::chrono_literals;

// An engine of the tests: an espeak-ng line at 24000 Hz handed out in 50 ms
// chunks at `speed` times real time, pausing `stall` after the chunk at
// `stall_at`.
class PacedClones final : public Clones {
public:
    PacedClones(std::vector<int16_t> line, double speed) : line_(std::move(line)), speed_(speed) {}
    std::chrono::milliseconds stall{0};
    std::size_t stall_at = 0;
    // Held, a line waits before its first chunk until it is cut, so a test
    // knows which line is being made without counting on time.
    std::atomic<bool> hold{false};

    // Waits until this many lines have begun; false when they have not
    // within the limit.
    bool wait_started(std::size_t lines, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return started_changed_.wait_for(lock, limit, [&] { return started_ >= lines; });
    }

    std::size_t stream(std::string_view voice, std::string_view text, const OnSamples& on_samples,
                       const ShouldStop& should_stop, const OnWords&) override {
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(std::string(voice) + ":" + std::string(text));
            ++started_;
        }
        started_changed_.notify_all();
        while (hold.load() && !(should_stop && should_stop())) std::this_thread::sleep_for(1ms);
        std::size_t total = 0;
        for (std::size_t at = 0, n = 0; at < line_.size(); at += 1200, ++n) {
            if (should_stop && should_stop()) break;
            std::this_thread::sleep_for(std::chrono::duration<double>(0.05 / speed_));
            if (n == stall_at && stall.count() > 0) std::this_thread::sleep_for(stall);
            const std::size_t count = std::min<std::size_t>(1200, line_.size() - at);
            total += count;
            if (!on_samples(line_.data() + at, count, 24000)) break;
        }
        return total;
    }
    RenderedLine render(std::string_view voice, std::string_view text) override {
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(std::string(voice) + ":" + std::string(text));
        }
        return RenderedLine{line_, 24000, {}};
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::vector<int16_t> line_;
    double speed_;
    std::mutex mutex_;
    std::condition_variable started_changed_;
    std::size_t started_ = 0;
    std::vector<std::string> asked_;
};

class SpeakerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { line_ = testing::read_wav(testing::voice_fixture("well_met_24k.wav")).samples; }
    void SetUp() override {
        SKIP_IF_MISSING(line_.empty(), "no spoken line (espeak-ng and sox)");
        wav_ = tmp_.path() / "played.wav";
    }

    std::unique_ptr<Speaker> make(double speed, PacedClones** out = nullptr) {
        auto clones = std::make_unique<PacedClones>(line_, speed);
        if (out) *out = clones.get();
        ::testing::internal::CaptureStderr();
        auto speaker = std::make_unique<Speaker>("tarvo", tmp_.path(), std::move(clones));
        ::testing::internal::GetCapturedStderr();
        return speaker;
    }

    static std::vector<int16_t> line_;
    TempDir tmp_;
    fs::path wav_;
    ScopedEnv lead_{"QUAVEL_LEAD_MS", std::nullopt};
    ScopedEnv off_{"QUAVEL_OFF", std::nullopt};
    ScopedEnv out_{"OSTREVANE_AUDIO_OUT", "wav:" + (tmp_.path() / "played.wav").string()};
};
std::vector<int16_t> SpeakerTest::line_;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How long a test waits for what the speaker does, many times what any line
// here takes. A wait that runs out fails the test and lets it go on, so that
// the standard error it captured is given back.
constexpr std::chrono::seconds kWaitLimit = 10s;

::testing::AssertionResult waited(bool happened, const char* what) {
    if (happened) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " not within " << kWaitLimit.count() << " s";
}

// The speaker has said and made everything it was given.
::testing::AssertionResult goes_idle(const Speaker& speaker) {
    return waited(testing::wait_until([&] { return !speaker.busy(); }, kWaitLimit.count()),
                  "the speaker was still busy");
}

::testing::AssertionResult starts(PacedClones& clones, std::size_t lines) {
    return waited(clones.wait_started(lines, kWaitLimit), "the engine began no line");
}

// A line has written its first sound to the device since `before`: its
// playback is under way.
::testing::AssertionResult plays(const FirstWrites& before) {
    return waited(testing::wait_until([&] { return first_writes().count != before.count; }, kWaitLimit.count()),
                  "no line began to play");
}

TEST_F(SpeakerTest, SaysTrimmedLinesAndReportsThemOnce) {
    PacedClones* clones = nullptr;
    auto speaker = make(4.0, &clones);
    ::testing::internal::CaptureStderr();
    speaker->say(" \n \n", "tarvo", {});
    EXPECT_FALSE(speaker->busy());
    speaker->say("\n Well met. ", "", {});  // the speaker's own voice
    EXPECT_TRUE(goes_idle(*speaker));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(clones->asked(), (std::vector<std::string>{"tarvo:Well met."}));
    EXPECT_EQ(speaker->take_finished_lines(), (std::vector<std::string>{"Well met."}));
    EXPECT_TRUE(speaker->take_finished_lines().empty());
    EXPECT_EQ(testing::read_wav(wav_).samples.size(), line_.size());
}

TEST_F(SpeakerTest, LatenessIsReportedForASlowEngineOnly) {
    {
        auto speaker = make(2.0);
        ::testing::internal::CaptureStderr();
        speaker->say("Well met.", "tarvo", {});
        EXPECT_TRUE(goes_idle(*speaker));
        EXPECT_FALSE(contains(::testing::internal::GetCapturedStderr(), "ran behind"));
    }
    auto speaker = make(0.5);
    ::testing::internal::CaptureStderr();
    speaker->say("Well met, friend, and welcome to the inn of the two fish.", "tarvo", {});
    EXPECT_TRUE(goes_idle(*speaker));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "voice: tarvo: the engine ran behind the speaker, start held ")) << err;
}

TEST_F(SpeakerTest, StallShowsAsSilenceInWhatWasPlayed) {
    PacedClones* clones = nullptr;
    auto speaker = make(4.0, &clones);
    clones->stall = 700ms;
    clones->stall_at = 6;
    ::testing::internal::CaptureStderr();
    speaker->say("Well met.", "tarvo", {});
    EXPECT_TRUE(goes_idle(*speaker));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "s mid-line")) << err;
    const auto played = testing::read_wav(wav_).samples;
    EXPECT_GT(played.size(), line_.size());
}

TEST_F(SpeakerTest, SayOfAnotherLineSetsTheMadeLineAsideAndMakesItAfter) {
    PacedClones* clones = nullptr;
    auto speaker = make(4.0, &clones);
    ::testing::internal::CaptureStderr();
    clones->hold = true;
    speaker->make_ahead("Line two.", "tarvo");
    EXPECT_TRUE(starts(*clones, 1));  // "Line two." is being made
    speaker->say("Line one.", "tarvo", {});
    clones->hold = false;
    EXPECT_TRUE(goes_idle(*speaker));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Cut, "Line one." said, then "Line two." made again from its start.
    EXPECT_EQ(clones->asked(), (std::vector<std::string>{"tarvo:Line two.", "tarvo:Line one.", "tarvo:Line two."}));
    EXPECT_EQ(speaker->take_finished_lines(), (std::vector<std::string>{"Line one."}));
    EXPECT_EQ(testing::read_wav(wav_).samples.size(), line_.size());
    EXPECT_TRUE(contains(err, "voice: set aside for a line wanted now ")) << err;

    // Made: a say of it plays whole from the copy, the engine not asked again;
    // the sink holds both lines.
    speaker->say("Line   two.", "tarvo", {});
    EXPECT_TRUE(goes_idle(*speaker));
    EXPECT_EQ(clones->asked().size(), 3u);
    EXPECT_EQ(speaker->take_finished_lines(), (std::vector<std::string>{"Line   two."}));
    const std::vector<int16_t> played = testing::read_wav(wav_).samples;
    ASSERT_EQ(played.size(), 2 * line_.size());
    EXPECT_EQ(std::vector<int16_t>(played.begin() + static_cast<std::ptrdiff_t>(line_.size()), played.end()), line_);
}

TEST_F(SpeakerTest, SayOfTheLineBeingMadeTakesItOver) {
    PacedClones* clones = nullptr;
    auto speaker = make(2.0, &clones);
    ::testing::internal::CaptureStderr();
    clones->hold = true;
    speaker->make_ahead("Line two.", "tarvo");
    EXPECT_TRUE(starts(*clones, 1));
    speaker->say("Line two.", "tarvo", {});
    clones->hold = false;
    EXPECT_TRUE(goes_idle(*speaker));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // One making of the line, played to its end (with any gap the engine left).
    EXPECT_EQ(clones->asked(), (std::vector<std::string>{"tarvo:Line two."}));
    EXPECT_EQ(speaker->take_finished_lines(), (std::vector<std::string>{"Line two."}));
    EXPECT_GE(testing::read_wav(wav_).samples.size(), line_.size());
    EXPECT_TRUE(contains(err, "s into being made ahead, spoken from here\n")) << err;
}

TEST_F(SpeakerTest, HushCutsATakenOverLine) {
    PacedClones* clones = nullptr;
    auto speaker = make(1.0, &clones);
    ::testing::internal::CaptureStderr();
    clones->hold = true;
    speaker->make_ahead("Line two.", "tarvo");
    EXPECT_TRUE(starts(*clones, 1));
    const FirstWrites before = first_writes();
    speaker->say("Line two.", "tarvo", {});
    clones->hold = false;
    EXPECT_TRUE(plays(before));
    speaker->hush();
    EXPECT_TRUE(goes_idle(*speaker));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(speaker->busy());
    // Cut before its end, and not made again.
    EXPECT_EQ(clones->asked(), (std::vector<std::string>{"tarvo:Line two."}));
    EXPECT_LT(testing::read_wav(wav_).samples.size(), line_.size());
    EXPECT_TRUE(contains(err, "voice: hushed ")) << err;
}

TEST_F(SpeakerTest, DropReportsWhatItDropped) {
    PacedClones* clones = nullptr;
    auto speaker = make(1.0, &clones);
    clones->hold = true;
    ::testing::internal::CaptureStderr();
    speaker->drop_made_ahead();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::testing::internal::CaptureStderr();
    speaker->make_ahead("One.", "tarvo");
    EXPECT_TRUE(starts(*clones, 1));  // "One." is being made
    speaker->make_ahead("Two.", "tarvo");
    speaker->make_ahead(" Two. ", "tarvo");  // the same line
    speaker->make_ahead("Three.", "tarvo");
    EXPECT_TRUE(speaker->busy());
    speaker->drop_made_ahead();
    EXPECT_TRUE(goes_idle(*speaker));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "voice: the look moved on; 2 lines waiting to be made ahead dropped, and the one being "
                              "made cut\n"))
        << err;
    EXPECT_TRUE(contains(err, "voice: dropped, the look moved on, ")) << err;

    // A line being said and one queued behind it: the drop leaves both, the
    // hush takes both. Held, the queued line would never end if it were kept.
    ::testing::internal::CaptureStderr();
    speaker->say("Long line to keep the worker busy.", "tarvo", {});
    EXPECT_TRUE(starts(*clones, 2));
    speaker->say("Queued line.", "tarvo", {});
    speaker->make_ahead("Four.", "tarvo");
    speaker->drop_made_ahead();
    speaker->hush();
    EXPECT_TRUE(goes_idle(*speaker));
    EXPECT_TRUE(contains(::testing::internal::GetCapturedStderr(),
                         "voice: the look moved on; 1 line waiting to be made ahead dropped\n"));
    EXPECT_EQ(clones->asked(), (std::vector<std::string>{"tarvo:One.", "tarvo:Long line to keep the worker busy."}));
}

TEST_F(SpeakerTest, DestroyingStopsAtOnce) {
    auto speaker = make(1.0);
    const FirstWrites before = first_writes();
    speaker->say("Well met, friend.", "tarvo", {});
    EXPECT_TRUE(plays(before));
    // "At once" is the behaviour: well within the line's second and more.
    const auto start = std::chrono::steady_clock::now();
    speaker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(SpeakerTest, RenderTakesTheSpeakersOwnVoiceAndTrims) {
    PacedClones* clones = nullptr;
    auto speaker = make(1.0, &clones);
    EXPECT_EQ(speaker->render("\n word \n", "").samples.size(), line_.size());
    EXPECT_EQ(clones->asked(), (std::vector<std::string>{"tarvo:word"}));
    EXPECT_THROW(speaker->render(" \n", "tarvo"), std::runtime_error);
    try {
        speaker->render("word", "bad name");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "voice: clone bad name produced nothing to render");
    }
}

TEST(SpeakerSetUp, NamesAndSwitches) {
    TempDir tmp;
#ifdef _WIN32
    // The Windows C runtime holds no empty variable: setting one unsets it.
    ScopedEnv off("QUAVEL_OFF", "1");
#else
    ScopedEnv off("QUAVEL_OFF", "");
#endif
    for (const char* bad : {"kokoro_", "  "}) {
        try {
            Speaker s(bad, tmp.path(), tmp.path());
            FAIL() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "a Kokoro voice needs a name");
        }
    }
    ::testing::internal::CaptureStderr();
    Speaker s(" kokoro_bm_p286\t", tmp.path(), tmp.path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "voice: no lexicon.tsv beside the voices; the mouth's shapes will be read from the words' letters\n");
    EXPECT_EQ(s.voice(), "bm_p286");
    // QUAVEL_OFF, even empty: no engine, and nothing to render.
    EXPECT_THROW(s.render("Hello.", "tarvo"), std::runtime_error);
    EXPECT_EQ(voice_for_speaker("zezaz", "x"), "halvick");
    EXPECT_EQ(voice_for_speaker("Zezaz", ""), "tarvo");
    EXPECT_EQ(voice_for_speaker("npc", "mirel"), "mirel");
    EXPECT_EQ(voice_for_speaker("female", ""), "mirel");
    EXPECT_TRUE(is_valid_voice_name("a"));
    EXPECT_TRUE(is_valid_voice_name("a-B_9"));
    EXPECT_TRUE(is_valid_voice_name(std::string(64, 'x')));
    for (const std::string& bad : {std::string(), std::string(65, 'x'), std::string("a b"), std::string("\xc3\xa9")})
        EXPECT_FALSE(is_valid_voice_name(bad));
}

TEST(SpeakerSetUp, BackendSwitchAndWav) {
    TempDir tmp;
    ScopedEnv model("QUAVEL_MODEL_DIR", (tmp.path() / "none").string());
    ScopedEnv off("QUAVEL_OFF", std::nullopt);
    ScopedEnv backend("OSTREVANE_TTS_BACKEND", "Quavel");
    ::testing::internal::CaptureStderr();
    make_clones(tmp.path() / "clones");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "voice: OSTREVANE_TTS_BACKEND=Quavel asks for an engine this build has not; using Quavel\n"
                              "voice: spoken by Quavel on the CPU\n"))
        << err;

    write_wav_file(tmp.path() / "a" / "b.wav", {1, 2, 3}, 24000);
    const testing::WavData w = testing::read_wav(tmp.path() / "a" / "b.wav");
    EXPECT_EQ(w.file_size, 50u);
    EXPECT_EQ(w.riff_size, 42u);
    EXPECT_EQ(w.data_size, 6u);
    EXPECT_THROW(write_wav_file(tmp.path() / "c.wav", {}, 24000), std::runtime_error);
}

// The real engine behind the real interface.
TEST(SpeakerQuavel, SpeaksAndRendersWithTheGeneratedModel) {
    TempDir tmp;
    ScopedEnv model("QUAVEL_MODEL_DIR", testing::make_quavel_folder(tmp.path()).string());
    ScopedEnv off("QUAVEL_OFF", std::nullopt);
    ScopedEnv out("OSTREVANE_AUDIO_OUT", "wav:" + (tmp.path() / "played.wav").string());
    ::testing::internal::CaptureStderr();
    Speaker speaker("tarvo", tmp.path(), tmp.path());
    const RenderedAudio audio = speaker.render("Good day to you.", "");
    EXPECT_EQ(audio.sample_rate, 24000);
    ASSERT_GT(audio.samples.size(), 0u);
    speaker.say("Good day to you.", "", {});
    speaker.warm_up();
    EXPECT_TRUE(goes_idle(speaker));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "voice: warmed up in ")) << err;
    EXPECT_EQ(testing::read_wav(tmp.path() / "played.wav").samples, audio.samples);
}

// The voice a line is said in: the one it names, the speaker's own for none,
// and the folder's default for a voice the folder lacks; each compared with
// the engine's own audio of that voice.
TEST(SpeakerQuavel, SaysEachLineInTheVoiceItNames) {
    TempDir tmp;
    const fs::path folder = testing::make_quavel_folder(tmp.path(), {"tarvo", "mirel", "halvick"});
    ScopedEnv model("QUAVEL_MODEL_DIR", folder.string());
    ScopedEnv off("QUAVEL_OFF", std::nullopt);
    const std::string line = "Aye.";  // short: each line plays in real time
    ::testing::internal::CaptureStderr();
    QuavelEngine engine(folder, "");
    std::map<std::string, std::vector<int16_t>> in;
    for (const char* voice : {"tarvo", "mirel", "halvick"}) in[voice] = engine.speak(voice, line).samples;
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(in["tarvo"], in["mirel"]);
    ASSERT_NE(in["tarvo"], in["halvick"]);
    ASSERT_NE(in["mirel"], in["halvick"]);

    struct Case {
        std::string own, named, heard;
    };
    const Case cases[] = {
        {"tarvo", "mirel", "mirel"},
        {"halvick", "", "halvick"},
        {"mirel", "halvick", "halvick"},
        {"mirel", "nobody", "tarvo"},  // the folder's default
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own + " saying in '" + c.named + "'");
        // A sink of its own: the WAV sink keeps all a process played.
        const fs::path played = tmp.path() / ("played_" + std::to_string(n++) + ".wav");
        ScopedEnv out("OSTREVANE_AUDIO_OUT", "wav:" + played.string());
        ::testing::internal::CaptureStderr();
        Speaker speaker(c.own, tmp.path(), tmp.path());
        speaker.say(line, c.named, {});
        EXPECT_TRUE(goes_idle(speaker));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(speaker.take_finished_lines(), std::vector<std::string>{line});
        EXPECT_EQ(testing::read_wav(played).samples, in[c.heard]);
        EXPECT_EQ(speaker.render(line, c.named).samples, in[c.heard]);
    }
}

}  // namespace
}  // namespace ostrevane
