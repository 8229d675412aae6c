// The program as a player runs it: each case starts the built ostrevane_app
// and reads what it prints and writes.

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/conversation/listen_socket.h"
#include "app/front/args.h"
#include "app/models/llama_llm.h"
#include "tests/support/app_process.h"
#include "tests/support/persona_db.h"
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

// A path's text as the program prints it and takes it: UTF-8.
std::string text(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Program, HelpIsTheUsageTextByteForByte) {
    ::testing::internal::CaptureStdout();
    print_usage();
    const std::string usage = ::testing::internal::GetCapturedStdout();
    ASSERT_GT(usage.size(), 1000u);
    const testing::AppRun run = testing::run_app({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, usage);
}

// Only the Steam library under the program-files folder holds the game; the
// user folder is the one under the profile, whose name is not ASCII.
TEST(Program, WhereFindsTheGameInASteamLibrary) {
    TempDir temp("ostrevane-program");
    const fs::path game = temp / "Program Files (x86)" / "Steam" / "steamapps" / "common" / "KingdomComeDeliverance2";
    fs::create_directories(game);
    write_file(game / "kcd.log", "");
    const fs::path home = temp.path() / fs::path(u8"Uživatel é Ж");
    fs::create_directories(home);
    ScopedEnv x86("ProgramFiles(x86)", text(temp / "Program Files (x86)"));
    ScopedEnv plain("ProgramFiles", std::nullopt);
    ScopedEnv profile("USERPROFILE", text(home));  // the Windows runner sets its own

    AppProcess app({"--where", "--canned", "--no-voice", "--no-mic"}, temp.path(), temp.path(), home);
    app.close_input();
    EXPECT_EQ(app.wait(120.0), 1) << app.err();  // no world or personas here
    const std::string out = app.out();
    EXPECT_TRUE(has(out, "game root: " + text(game) + "\n")) << out;
    EXPECT_TRUE(has(out, "log:       " + text(game / "kcd.log") + " (present)\n")) << out;
    EXPECT_TRUE(has(out, "%USER%:    " + text(home / "Saved Games" / "kingdomcome2") + " (not there yet)\n")) << out;
}

// Paths with letters outside every single-byte code page reach the files
// they name, and come back in the program's output as they were given.
TEST(Program, PathsOutsideAsciiAreUsedAsGiven) {
    TempDir temp("ostrevane-program");
    const fs::path dir = temp.path() / fs::path(u8"Hra é Ж");
    fs::create_directories(dir / "game");
    write_file(dir / "world.txt", "Bohemia.");
    { testing::PersonaDbBuilder personas{dir / "npcs.sqlite"}; }
    write_file(dir / "embed.gguf", "x");

    const testing::AppRun where = testing::run_app(
        {"--where", "--root", text(dir / "game"), "--user", text(dir / "user"), "--world", text(dir / "world.txt"),
         "--personas", text(dir / "npcs.sqlite"), "--embed-gguf", text(dir / "embed.gguf"), "--canned", "--no-voice",
         "--no-mic", "--log", text(dir / "where.log")},
        "", temp.path());
    EXPECT_EQ(where.exit_code, 0) << where.out << where.err;
    EXPECT_TRUE(has(where.out, "game root: " + text(dir / "game") + "\n")) << where.out;
    EXPECT_TRUE(has(where.out, "%USER%:    " + text(dir / "user") + " (not there yet)\n")) << where.out;
    EXPECT_TRUE(has(where.out, "world:     " + text(dir / "world.txt") + " (0 MB)\n")) << where.out;
    EXPECT_TRUE(has(where.out, "personas:  " + text(dir / "npcs.sqlite"))) << where.out;
    EXPECT_TRUE(has(testing::read_file(dir / "where.log"), "game root: " + text(dir / "game") + "\n"));

    // Spoken by the Quavel stand-in into a file of that folder.
    // Absolute with its drive under Wine, as the program runs on another.
    ScopedEnv model("QUAVEL_MODEL_DIR", text(fs::absolute(testing::generated_quavel())));
    ScopedEnv on("QUAVEL_OFF", std::nullopt);
    const testing::AppRun spoken =
        testing::run_app({"--speak", "Good day to you.", "--actor", "tarvo", "--out", text(dir / u8"řeč.wav")}, "",
                         temp.path());
    EXPECT_EQ(spoken.exit_code, 0) << spoken.err;
    EXPECT_TRUE(has(spoken.out, text(dir / u8"řeč.wav") + "\n")) << spoken.out;
    const testing::WavData wav = testing::read_wav(dir / u8"řeč.wav");
    EXPECT_EQ(wav.rate, 24000u);
    EXPECT_GT(wav.samples.size(), 0u);
}

// The Quavel model in a folder under the player's profile, whose name holds
// letters outside ASCII, is loaded by the speech library and speaks.
TEST(Program, QuavelModelInAFolderOutsideAsciiSpeaks) {
    for (const char8_t* name : {u8"René", u8"Jiří Ж"}) {
        TempDir temp("ostrevane-program");
        const fs::path profile = temp.path() / fs::path(std::u8string(name));
        ScopedEnv model("QUAVEL_MODEL_DIR", text(fs::absolute(testing::make_quavel_folder(profile))));
        ScopedEnv on("QUAVEL_OFF", std::nullopt);
        const fs::path out = profile / "line.wav";
        const testing::AppRun spoken =
            testing::run_app({"--speak", "Good day to you.", "--actor", "tarvo", "--out", text(out)}, "", temp.path());
        EXPECT_EQ(spoken.exit_code, 0) << text(profile) << "\n" << spoken.err;
        const testing::WavData wav = testing::read_wav(out);
        EXPECT_EQ(wav.rate, 24000u);
        EXPECT_GT(wav.samples.size(), 0u);
    }
}

// Started as a player starts it, with no voice model anywhere: the program
// says once that it talks without a voice, and no reply ends in a note that
// it went unspoken.
TEST(Program, CannedTalkWithoutAVoiceModelSaysSoOnce) {
    TempDir temp("ostrevane-program");
    write_file(temp / "setting.txt", "Bohemia, 1403.");
    ScopedEnv model("QUAVEL_MODEL_DIR", std::nullopt);
    ScopedEnv on("QUAVEL_OFF", std::nullopt);
    testing::AppProcess app({"--canned"}, temp.path());
    app.send("Good day.\nWhere is the mill?\n");
    app.close_input();
    EXPECT_EQ(app.wait(120.0), 0) << app.err();
    const std::string out = app.out();
    const std::string said =
        "voice: no Quavel voice model found (models/quavel, or QUAVEL_MODEL_DIR): the talk runs without a voice\n";
    const std::size_t at = out.find(said);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(said, at + 1), std::string::npos) << out;
    EXPECT_TRUE(has(out, "This is canned turn 2")) << out;
    EXPECT_FALSE(has(app.err(), "voice:")) << app.err();
}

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
    ScopedEnv model("QUAVEL_MODEL_DIR", text(fs::absolute(testing::generated_quavel())));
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
    std::string console = app.out();
#ifdef _WIN32
    // The speech runtime's own C library writes this line (with "\r\n") on
    // standard error by itself, around the program's streams, as it ends.
    if (const std::size_t at = console.rfind("Failed to create DXGI factory."); at != std::string::npos)
        console.erase(at, console.find('\n', at) + 1 - at);
#endif
    for (const std::string& shown : {console, log}) {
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

#ifndef _WIN32
// llama.cpp's OpenMP workers, which start with the program, spin only briefly
// before they sleep, unless the player's environment says how they wait.
// Their runtime shows what it took when OMP_DISPLAY_ENV asks it to.
TEST(Program, OpenMpWorkersSpinBrieflyUnlessTheEnvironmentSaysHowTheyWait) {
    const std::string ours = openmp_spin_count_for([](const char*) { return std::nullopt; }).value();
    struct Case {
        std::optional<std::string> policy, count;
        std::string shown;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "GOMP_SPINCOUNT = '" + ours + "'"},
        {"active", std::nullopt, "GOMP_SPINCOUNT = '30000000000'"},
        {"passive", std::nullopt, "GOMP_SPINCOUNT = '0'"},
        {std::nullopt, "77", "GOMP_SPINCOUNT = '77'"},
    };
    ScopedEnv display("OMP_DISPLAY_ENV", "VERBOSE");
    for (const Case& c : cases) {
        ScopedEnv policy("OMP_WAIT_POLICY", c.policy);
        ScopedEnv spin("GOMP_SPINCOUNT", c.count);
        const testing::AppRun run = testing::run_app({"--help"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(has(run.err, c.shown)) << c.shown << "\n" << run.err;
    }
}
#endif

// Every file and folder under `dir`, one a line; empty when there is none.
std::string entries_under(const fs::path& dir) {
    std::string listed;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        listed += text(it->path()) + "\n";
    return listed;
}

// The speech runtime inside the program keeps nothing of its own: no device
// id or event store in the player's home or local application data, and no
// log of its in the temporary folder. The runtime keeps quiet by itself when
// it sees a CI service, so their variables are taken away here.
TEST(Program, SpeakingLeavesNothingOfTheSpeechRuntimeBehind) {
    TempDir temp("ostrevane-program");
    const fs::path home = temp / "home";
    const fs::path local = temp / "local";
    fs::create_directories(local);
    ScopedEnv ci("CI", std::nullopt);
    ScopedEnv github("GITHUB_ACTIONS", std::nullopt);
    ScopedEnv azure("TF_BUILD", std::nullopt);
    ScopedEnv chosen("ORT_DISABLE_TELEMETRY", std::nullopt);
    ScopedEnv local_data("LOCALAPPDATA", text(local));
    ScopedEnv model("QUAVEL_MODEL_DIR", text(fs::absolute(testing::generated_quavel())));
    ScopedEnv on("QUAVEL_OFF", std::nullopt);
    const fs::file_time_type started = fs::file_time_type::clock::now() - std::chrono::seconds(1);

    AppProcess app({"--speak", "Good day to you.", "--actor", "tarvo", "--out", text(temp / "line.wav")},
                   temp.path(), temp.path(), home);
    app.close_input();
    ASSERT_EQ(app.wait(600.0), 0) << app.err();
    EXPECT_GT(testing::read_wav(temp / "line.wav").samples.size(), 0u);
    EXPECT_EQ(entries_under(home), "");
    EXPECT_EQ(entries_under(local), "");
#ifndef _WIN32
    const fs::path log = "/tmp/mat-debug-" + std::to_string(app.process_id()) + ".log";
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(log, ec);
    EXPECT_TRUE(ec || written < started) << text(log) << " was written by the program's run";
#endif
}

// The Quavel model in a folder whose full name is past 260 characters loads
// its voices from there and speaks into a file beside them. The working
// folder holds a voice file that must not be taken for one of them.
TEST(Program, QuavelModelInAFolderPast260CharactersSpeaks) {
    TempDir temp("ostrevane-program");
    const fs::path deep = fs::absolute(testing::make_long_folder(temp.path() / "profile", 300));
    const fs::path model = testing::make_quavel_folder(deep);
    ASSERT_GE(text(model / "voices").size(), 300u);
    write_file(temp / "decoy.safetensors", "not a voice");
    ScopedEnv model_dir("QUAVEL_MODEL_DIR", text(model));
    ScopedEnv on("QUAVEL_OFF", std::nullopt);
    const fs::path out = deep / "line.wav";
    const testing::AppRun spoken =
        testing::run_app({"--speak", "Good day to you.", "--actor", "tarvo", "--out", text(out)}, "", temp.path());
    EXPECT_EQ(spoken.exit_code, 0) << spoken.err;
    EXPECT_EQ(spoken.err.find("holds no .safetensors voice"), std::string::npos) << spoken.err;
    const testing::WavData wav = testing::read_wav(out);
    EXPECT_EQ(wav.rate, 24000u);
    EXPECT_GT(wav.samples.size(), 0u);
}

// A port nothing listens on at the moment it is asked for. The probe's socket
// is closed only by a server that has run, so it runs for a moment.
int free_port() {
    httplib::Server probe;
    const int port = probe.bind_to_any_port("127.0.0.1");
    if (port <= 0) return port;
    std::thread loop([&probe] { probe.listen_after_bind(); });
    while (!probe.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    probe.stop();
    loop.join();
    return port;
}

// The tiny generated chat models (the fixture_gguf target).
std::string gguf(const char* name) { return text(fs::path(OSTREVANE_FIXTURE_DIR) / name); }

// The in-process model where its sampler is left one candidate: the judge
// (its sampler keeps the likeliest token alone) and a chat with top_k 1.
TEST(Program, ServeAnswersTheJudgeAndATopKOneChatWithTheInProcessModel) {
    TempDir temp("ostrevane-program");
    write_file(temp / "setting.txt", "Bohemia, 1403.");
    const int port = free_port();
    ASSERT_GT(port, 0);
    AppProcess app({"--serve", std::to_string(port), "--gguf", gguf("tiny-chat.gguf")}, temp.path());
    ASSERT_TRUE(app.wait_for("serving:    http://127.0.0.1:" + std::to_string(port), 120.0)) << app.out() << app.err();

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    const nlohmann::json judge{{"messages", {{{"role", "user"}, {"content", "I will mend your wheel."}}}},
                               {"question", "Did they offer to mend the wheel?"}};
    for (int ask = 0; ask < 2; ++ask) {
        const auto verdict = client.Post("/api/judge", judge.dump(), "application/json");
        ASSERT_TRUE(verdict) << "no reply to the judge's request " << ask + 1 << "\n" << app.err();
        ASSERT_EQ(verdict->status, 200) << verdict->body;
        const std::string word = nlohmann::json::parse(verdict->body)["verdict"];
        EXPECT_TRUE(word == "yes" || word == "no" || word == "unclear") << verdict->body;
    }

    const nlohmann::json chat{{"stream", false},
                              {"messages", {{{"role", "user"}, {"content", "Good day, miller."}}}},
                              {"options", {{"num_predict", 8}, {"top_k", 1}}}};
    const auto reply = client.Post("/api/chat", chat.dump(), "application/json");
    ASSERT_TRUE(reply) << "no reply to the chat\n" << app.err();
    ASSERT_EQ(reply->status, 200) << reply->body;
    const nlohmann::json body = nlohmann::json::parse(reply->body);
    EXPECT_EQ(body["done"], true) << reply->body;
    EXPECT_GE(body["eval_count"].get<int>(), 1) << reply->body;
    app.close_input();
    EXPECT_EQ(app.err().find("page fault"), std::string::npos) << app.err();
}

// The model that says E2 82 AC A7 C3 D0 BD F0 9F, a byte a token, and ends:
// its first bytes are near-certain, and the talk prints whole characters.
TEST(Program, TerminalTalkWithTheCutCharacterModelAnswers) {
    TempDir temp("ostrevane-program");
    write_file(temp / "setting.txt", "Bohemia, 1403.");
    const testing::AppRun run =
        testing::run_app({"--gguf", gguf("tiny-chat-cut.gguf"), "--world", text(temp / "setting.txt"), "--no-voice",
                          "--no-mic"},
                         "Say it.\n/quit\n", temp.path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string said = "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xD0\xBD\xEF\xBF\xBD";
    EXPECT_TRUE(has(run.out, "> " + said + "\n")) << ::testing::PrintToString(run.out) << run.err;
}

TEST(Program, ServeAnswersALoopbackClient) {
    TempDir temp("ostrevane-program");
    write_file(temp / "setting.txt", "Bohemia, 1403.");
    const int port = free_port();
    ASSERT_GT(port, 0);
    AppProcess app({"--serve", std::to_string(port), "--canned"}, temp.path());
    ASSERT_TRUE(app.wait_for("serving:    http://127.0.0.1:" + std::to_string(port), 120.0)) << app.out() << app.err();

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const auto version = client.Get("/api/version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 200);
    const auto chat = client.Post("/api/chat", R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})",
                                  "application/json");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->status, 200);
    EXPECT_TRUE(has(chat->body, "\"message\"")) << chat->body;
}

// The port is taken before the model is loaded, so a port that cannot be had
// is said at once, with the system's reason, even where the model named would
// not load either.
TEST(Program, ServeSaysATakenPortBeforeLoadingTheModel) {
    TempDir temp("ostrevane-program");
    write_file(temp / "setting.txt", "Bohemia, 1403.");
    const ListenSocket holder(0);
    const std::string port = std::to_string(holder.port());
    const testing::AppRun run = testing::run_app({"--serve", port, "--gguf", text(temp / "missing.gguf")}, "", temp.path());
    EXPECT_EQ(run.exit_code, 1);
    const std::string refusal = "ostrevane_app: could not listen on port " + port + ": ";
    EXPECT_TRUE(run.err.starts_with(refusal)) << run.err;
#ifdef _WIN32
    EXPECT_FALSE(run.err.substr(refusal.size()).starts_with("system error")) << run.err;
#else
    EXPECT_EQ(run.err, refusal + "Address already in use\n");
#endif
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace ostrevane
