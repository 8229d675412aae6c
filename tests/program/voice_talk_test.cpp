// The terminal talk as a player runs it with the voice's files found, or
// asked for: what the console shows while the voice speaks, and what the
// program says once when the voice cannot be had.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/app_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/voice_files.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::AppProcess;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

std::string text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A talk started in its own folder, with the world text there, HOME inside it
// and no voice model of this machine's to be found.
class VoiceTalk : public ::testing::Test {
protected:
    void SetUp() override { write_file(temp_ / "setting.txt", "Bohemia, 1403."); }

    // Runs the talk to its end on the typed lines; both streams in one file.
    std::string talk(const std::vector<std::string>& args, const std::string& typed) {
        AppProcess app(args, temp_.path(), temp_.path(), temp_ / "home", true);
        app.send(typed);
        app.close_input();
        EXPECT_EQ(app.wait(300.0), 0) << app.out();
        return app.out();
    }

    TempDir temp_{"ostrevane-program"};
    ScopedEnv on_{"QUAVEL_OFF", std::nullopt};
    ScopedEnv model_{"QUAVEL_MODEL_DIR", std::nullopt};
};

// The voice's lines fail in the player's thread while the talk goes on in the
// main one: on the one console and in the --log copy, each line is one
// line of one writer, and the prompt comes back after a line of the voice.
TEST_F(VoiceTalk, EveryConsoleLineStaysWholeWhileTheVoiceReports) {
    ScopedEnv model("QUAVEL_MODEL_DIR", text(fs::absolute(testing::make_quavel_folder(temp_ / "models"))));
    const std::string sink = text(temp_ / "no-folder" / "played.wav");
    ScopedEnv device("OSTREVANE_AUDIO_OUT", "wav:" + sink);
    const std::string failed = "voice: " + sink + " cannot be written: No such file or directory";

    AppProcess app({"--canned", "--log", "talk.log"}, temp_.path(), temp_.path(), temp_ / "home", true);
    for (std::size_t turn = 1; turn <= 3; ++turn) {
        app.type("Good day.");
        // Each of the reply's two lines reports once it was to be played.
        ASSERT_TRUE(app.wait_until([&] { return count(app.out(), failed) >= 2 * turn; }, 120.0)) << app.out();
    }
    app.close_input();
    ASSERT_EQ(app.wait(120.0), 0) << app.out();

    static const std::regex main_thread(
        "(you> )*(Cross-eyed Adam> (This is canned turn [0-9]+, standing in for something a model would have "
        "said\\.|If you can read this, the mod found the file and said the words\\.)|    \\[first audio [^\\]]*\\])?");
    static const std::regex no_such_voice(
        "voice: quavel has no voice named bm_p286 \\(.*bm_p286\\.safetensors\\); speaking it in tarvo");
    static const std::regex stamp("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ");
    const std::string log = std::regex_replace(testing::read_file(temp_ / "talk.log"), stamp, "$1");
    for (const std::string& shown : {app.out(), log}) {
        const std::size_t talk = shown.find("you> ");
        ASSERT_NE(talk, std::string::npos) << shown;
        for (const std::string& line : lines_of(shown.substr(talk)))
            EXPECT_TRUE(line == failed || std::regex_match(line, main_thread) || std::regex_match(line, no_such_voice))
                << "[" << line << "] in\n"
                << shown;
        EXPECT_EQ(count(shown, failed), 6u) << shown;
    }
}

// No sound device to be opened: the talk says so once, with the reason and
// what to do, and goes on without a voice.
TEST_F(VoiceTalk, AnAudioOutputThatWillNotOpenIsSaidOnce) {
    ScopedEnv model("QUAVEL_MODEL_DIR", text(fs::absolute(testing::make_quavel_folder(temp_ / "models"))));
    ScopedEnv device("OSTREVANE_AUDIO_OUT", "no-such-sound-device");
    const std::string shown = talk({"--canned"}, "Good day.\nWhere is the mill?\n");
    const std::string opening = "voice: the audio output \"no-such-sound-device\" will not open (";
    const std::string rest =
        "): the talk runs without a voice. OSTREVANE_AUDIO_OUT names the device (null: heard by nobody), and "
        "--speak TEXT --out FILE writes a line to a WAV file\n";
    const std::size_t at = shown.find(opening);
    ASSERT_NE(at, std::string::npos) << shown;
    const std::string line = shown.substr(at, shown.find('\n', at) + 1 - at);
    // Between them the system's reason, in its own words.
    EXPECT_GT(line.size(), opening.size() + rest.size()) << line;
    EXPECT_TRUE(line.ends_with(rest)) << line;
    EXPECT_EQ(count(shown, "voice:"), 1u) << shown;
    EXPECT_TRUE(has(shown, "This is canned turn 2")) << shown;
}

// A QUAVEL_MODEL_DIR that names no folder, or a folder without the model, is
// said once in the talk and MISSING in --where, and the talk has no voice.
TEST_F(VoiceTalk, AModelFolderThatHoldsNoModelIsNoVoice) {
    ScopedEnv device("OSTREVANE_AUDIO_OUT", "null");
    fs::create_directories(temp_ / "empty" / "quavel");
    for (const fs::path& folder : {temp_ / "nowhere" / "quavel", temp_ / "empty" / "quavel"}) {
        SCOPED_TRACE(text(folder));
        ScopedEnv model("QUAVEL_MODEL_DIR", text(folder));
        const std::string named = "the folder named by QUAVEL_MODEL_DIR, " + text(folder) +
                                  ", holds no Quavel model (backbone.ort, model.json, tokenizer.bin)";
        const std::string shown = talk({"--canned"}, "Good day.\nWhere is the mill?\n");
        EXPECT_TRUE(has(shown, "voice: " + named + ": the talk runs without a voice\n")) << shown;
        EXPECT_EQ(count(shown, "voice:"), 1u) << shown;
        EXPECT_TRUE(has(shown, "This is canned turn 2")) << shown;

        AppProcess where({"--where", "--canned", "--no-mic"}, temp_.path(), temp_.path(), temp_ / "home");
        where.close_input();
        where.wait(120.0);
        EXPECT_TRUE(has(where.out(), "voice:     " + named + " -- MISSING\n")) << where.out();
    }
}

// Without a voice model the talk runs without a voice unless one was asked
// for; each of these asks, and gets the speaker made.
TEST_F(VoiceTalk, EachOptionThatAsksForAVoiceMakesTheSpeakerWithoutAModel) {
    ScopedEnv device("OSTREVANE_AUDIO_OUT", "null");
    fs::create_directories(temp_ / "folder");
    const std::vector<std::vector<std::string>> asks = {
        {"--voice", "tarvo"},
        {"--actor", "tarvo"},
        {"--tts-root", text(temp_ / "folder")},
        {"--phrase-cache", text(temp_ / "folder")},
    };
    for (const std::vector<std::string>& ask : asks) {
        SCOPED_TRACE(ask[0]);
        std::vector<std::string> args = {"--canned"};
        args.insert(args.end(), ask.begin(), ask.end());
        const std::string shown = talk(args, "");
        EXPECT_FALSE(has(shown, "no Quavel voice model found")) << shown;
        EXPECT_TRUE(has(shown, " (cloned voices; Kokoro is not in this build)\n")) << shown;
    }
}

}  // namespace
}  // namespace ostrevane
