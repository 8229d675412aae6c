// The ear on the stand-in streaming recogniser, fed real speech through the
// WAV microphone: discovery of the architecture, the client's events, the
// heard text, the refresh rhythm, and the microphone's refusals.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/voice/discovery.h"
#include "app/voice/listener.h"
#include "app/voice/ostrevane_client.h"
#include "app/voice/transcript_stream.h"
#include "tests/support/recognition_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
namespace fx = recognition_fixtures;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string speech_wav(const std::string& name) {
    return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/transcriber/" + name;
}

// The stand-in streaming model under a name that tells architecture 5.
fs::path medium_model(const TempDir& dir) {
    // The folder's name matters as much as its files: Listener works out the architecture from it,
    // and another name could make the load fail.
    const fs::path folder = dir / "medium-streaming-en";
    fs::create_directories(folder);
    fs::copy(fx::folder("streaming"), folder, fs::copy_options::recursive);
    return folder;
}

using testing::ScopedEnv;

// Names are tried from the end of the path upwards, whatever their case. In /m/base-en/streaming-x
// the last name tells nothing, so base-en gives 1, and the word streaming is not carried over to
// make it 3. In /small-streaming/a/b/c the telling name is the fourth from the end and is not
// reached. The size has to come first, so streaming-base gives -1.
TEST(SttArch, TellsTheArchitectureFromUpToThreeNames) {
    const struct {
        const char* path;
        int arch;
    } cases[] = {
        {"/m/medium-streaming-en/quantized", 5}, {"/m/Tiny-Streaming-JA", 2}, {"/m/small-en", -1},
        {"/m/streaming-base", -1},               {"/m/base-en/streaming-x", 1}, {"/m/tiny-en", 0},
        {"/m/base-streaming-en/a/b", 3},         {"/small-streaming/a/b/c", -1}, {"/m/small-streaming-de/", 4},
        {"/a/b/models", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(stt_arch_from_path(c.path), c.arch) << c.path;
    // The quantized subfolder is skipped for the display name, and the case is kept, unlike in the
    // architecture match.
    EXPECT_EQ(stt_model_name("/m/Medium-Streaming-EN/quantized"), "Medium-Streaming-EN");
}

TEST(HeardText, TrimsJoinsAndTellsWhetherAllIsComplete) {
    auto line = [](std::string text, bool complete) {
        ClientTranscriptLine l;
        l.text = std::move(text);
        l.is_complete = complete;
        return l;
    };
    HeardText h = make_heard_text({line(" Hello ", true), line("", false), line("there", false)});
    EXPECT_EQ(h.text, "Hello there");
    EXPECT_FALSE(h.complete);
    // The middle line is unfinished but blank once trimmed, so it adds no space to the text and
    // does not hold back completeness.
    h = make_heard_text({line("\tHello\n", true), line(" \r ", false), line("there", true)});
    EXPECT_EQ(h.text, "Hello there");
    EXPECT_TRUE(h.complete);
    // With no text left there is nothing to call complete, even when each line is marked so.
    for (const auto& lines : {std::vector<ClientTranscriptLine>{}, {line("  ", true), line("\n", true)}}) {
        h = make_heard_text(lines);
        EXPECT_EQ(h.text, "");
        EXPECT_FALSE(h.complete);
    }
}

// The gaps between refreshes are 4, 5, 4, 4 and 4 buffers of 1600 samples. A plain count of four
// would give 4, 8, 12, 16 and 20 and fail here.
TEST(FeedTally, RefreshesAfterTheFourthNinthThirteenthBuffer) {
    FeedTally tally;
    std::vector<int> refreshed;
    for (int buffer = 1; buffer <= 21; ++buffer)
        if (tally.add(1600)) refreshed.push_back(buffer);
    EXPECT_EQ(refreshed, (std::vector<int>{4, 9, 13, 17, 21}));
}

TEST(PackOptions, PutsTheSpellingPathFirst) {
    const OptionPairs pairs = {{"a", "1"}, {"b", "2"}};
    // An empty spelling path adds no entry at all, so the options keep their places; a path given
    // takes the first place and moves the others back by one.
    PackedOptions plain = pack_options("", pairs);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_STREQ(plain.options[0].name, "a");
    EXPECT_STREQ(plain.options[1].value, "2");
    PackedOptions spelled = pack_options("/s", pairs);
    ASSERT_EQ(spelled.size(), 3u);
    EXPECT_STREQ(spelled.options[0].name, "spelling_model_path");
    EXPECT_STREQ(spelled.options[0].value, "/s");
    EXPECT_STREQ(spelled.options[2].name, "b");
}

// Writes down what it receives; may throw from on_line_started.
struct Recorder : TranscriptEventListener {
    std::vector<std::string> got;
    bool throws = false;
    void on_line_started(const TranscriptEvent&) override {
        // Recorded before the throw, so the list shows that the event arrived even when the
        // listener fails on it.
        got.push_back("started");
        if (throws) throw std::runtime_error("listener broke");
    }
    void on_line_updated(const TranscriptEvent&) override { got.push_back("updated"); }
    void on_line_text_changed(const TranscriptEvent&) override { got.push_back("text"); }
    void on_line_speakers_changed(const TranscriptEvent&) override { got.push_back("speakers"); }
    void on_line_completed(const TranscriptEvent&) override { got.push_back("completed"); }
    void on_error(const TranscriptEvent& e) override {
        // The cast relies on on_error being called with nothing but Error events.
        got.push_back("error:" + static_cast<const Error&>(e).message);
    }
};

class Client : public ::testing::Test {
protected:
    TempDir dir{"ostrevane-ear"};
    // Declared after dir because its model folder is made inside it; members are destroyed in
    // reverse order, so the client goes before the folder does.
    TranscriberClient client{medium_model(dir).string(), 5, 1e9, "", {}};
};

TEST_F(Client, RaisesOneEventPerChangeAndHandsOnAListenersFailure) {
    auto stream = client.create_stream(1e9, 0);
    Recorder first, second;
    first.throws = true;
    std::vector<std::string> called;
    stream->add_listener(&first);
    stream->add_listener(&second);
    stream->add_callback([&](const TranscriptEvent& e) { called.push_back(std::to_string(e.type)); });

    ClientTranscriptLine fresh_done, updated, done_before;
    // A new line raises started, text and completed but no updated, although is_updated is set.
    // The second line raises updated alone. The third was complete already and has no change
    // flagged, so it raises nothing.
    fresh_done.is_new = fresh_done.is_updated = fresh_done.is_complete = fresh_done.has_text_changed = true;
    updated.is_updated = true;
    done_before.is_complete = true;
    stream->raise_events({fresh_done, updated, done_before});
    EXPECT_EQ(first.got, (std::vector<std::string>{"started", "text", "completed", "updated"}));
    // The first listener throws on started, and the error reaches the second before its own
    // started does. The one that threw is not told of its own failure and still gets the later
    // events.
    EXPECT_EQ(second.got,
              (std::vector<std::string>{"error:listener broke", "started", "text", "completed", "updated"}));
    // The callback sees the same order by type number: 5 for the error, then 0 started, 2 text, 4
    // completed and 1 updated.
    EXPECT_EQ(called, (std::vector<std::string>{"5", "0", "2", "4", "1"}));
    stream->close();
    EXPECT_EQ(stream->stream_id(), -1);
}

TEST_F(Client, CodesAboveZeroPassAndFailuresCarryTheLibrarysText) {
    // Zero and the positive codes pass without an exception; the negative one below throws with
    // the library's text for it.
    for (int32_t code : {0, 1, 2, 3}) EXPECT_NO_THROW(TranscriberClient::check(code));
    try {
        TranscriberClient::check(-2);
        FAIL();
    } catch (const OstrevaneException& e) {
        EXPECT_STREQ(e.what(), "Invalid handle");
    }
    auto stream = client.create_stream(1e9, 0);
    // Audio before the stream was started is refused; the stream survives.
    EXPECT_THROW(stream->add_audio(std::vector<float>(1600, 0.0f), 16000), OstrevaneException);
    stream->start();
    EXPECT_NO_THROW(stream->add_audio(std::vector<float>(1600, 0.0f), 16000));
}

TEST(ListenerLoad, RefusesAFolderWhoseNameTellsNoArchitecture) {
    TempDir dir{"ostrevane-ear"};
    const fs::path models = dir / "models";
    fs::create_directories(models);
    // The files are the same ones medium_model copies, so the folder's name alone makes the load
    // fail.
    fs::copy(fx::folder("streaming"), models, fs::copy_options::recursive);
    try {
        Listener listener(models);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot tell which Ostrevane model " + models.string() +
                                             " is from its name (medium-streaming-en and the like)");
    }
}

// Polls every 20 ms for at most 30 seconds and adds to seen only when the text or the complete
// flag differs from the last entry. On a timeout it returns whatever is heard by then, so callers
// must check complete themselves.
HeardText wait_for_complete(const Listener& listener, std::vector<HeardText>& seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        const HeardText h = listener.heard();
        if (seen.empty() || h.text != seen.back().text || h.complete != seen.back().complete) seen.push_back(h);
        if (h.complete) return h;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return listener.heard();
}

TEST(ListenerEar, HearsASpokenSentenceThroughTheWavMicrophone) {
    TempDir dir{"ostrevane-ear"};
    ScopedEnv mic("OSTREVANE_AUDIO_IN", "wav:" + speech_wav("sentence1_16k.wav"));
    Listener listener(medium_model(dir));
    listener.set_context("Rattay Talmberg");
    listener.start();
    listener.start();  // already listening: nothing
    EXPECT_TRUE(listener.listening());
    EXPECT_EQ(listener.heard().text, "");
    std::vector<HeardText> seen;
    const HeardText heard = wait_for_complete(listener, seen);
    EXPECT_TRUE(heard.complete);
    EXPECT_FALSE(heard.text.empty());
    // A find result of 0 means the expected text begins with the first ten characters heard; what
    // follows them is not compared.
    EXPECT_EQ(std::string(fx::streaming_text()).find(heard.text.substr(0, 10)), 0u) << heard.text;
    listener.stop();
    // A second stop does nothing, and stopping also clears the heard text.
    listener.stop();
    EXPECT_FALSE(listener.listening());
    EXPECT_EQ(listener.heard().text, "");

    // A new press is a new stream: it hears the sentence afresh.
    listener.start();
    // Cleared so that the last text of the first press is not what the new one is compared with.
    seen.clear();
    EXPECT_TRUE(wait_for_complete(listener, seen).complete);
    listener.stop();
}

// One listener goes through seven failed starts, and each must leave it stopped with no text. It
// is built before the variable is set, which works because the microphone is chosen at each start.
TEST(ListenerEar, AMicrophoneThatWillNotOpenLeavesNothingRunning) {
    TempDir dir{"ostrevane-ear"};
    const fs::path good = speech_wav("sentence1_16k.wav");
    const std::string bytes = read_file(good);
    write_file(dir / "cut.wav", bytes.substr(0, 100));
    const fs::path stereo48 = fs::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "voice" / "stereo_48k.wav";
    ASSERT_TRUE(fs::exists(stereo48)) << stereo48;
    Listener listener(medium_model(dir));
    for (const fs::path& wav : {dir / "missing.wav", dir / "cut.wav", stereo48}) {
        ScopedEnv mic("OSTREVANE_AUDIO_IN", "wav:" + wav.string());
        // The second press shows that the first left no half-started state: start returns quietly
        // when already listening, and that would run into FAIL.
        for (int press = 0; press < 2; ++press) {
            ::testing::internal::CaptureStderr();
            try {
                listener.start();
                FAIL() << wav;
            } catch (const std::runtime_error& e) {
                // The exception has the same words for each of the three files; which file it was
                // is told on standard error alone.
                EXPECT_STREQ(e.what(), "the microphone would not open (waveInOpen)");
            }
            const std::string why = ::testing::internal::GetCapturedStderr();
            EXPECT_NE(why.find(wav.string()), std::string::npos) << why;
            EXPECT_FALSE(listener.listening());
            EXPECT_EQ(listener.heard().text, "");
        }
    }
    {
        ScopedEnv mic("OSTREVANE_AUDIO_IN", "no-such-capture-device");
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(listener.start(), std::runtime_error);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("no-such-capture-device"), std::string::npos);
        EXPECT_FALSE(listener.listening());
    }
    // The next press tries again and hears.
    ScopedEnv mic("OSTREVANE_AUDIO_IN", "wav:" + good.string());
    // The same listener is used again, so this also shows that the failed starts did not spoil the
    // loaded model.
    listener.start();
    std::vector<HeardText> seen;
    EXPECT_TRUE(wait_for_complete(listener, seen).complete);
}

}  // namespace
}  // namespace ostrevane
