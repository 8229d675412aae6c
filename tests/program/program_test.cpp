// The program as a player runs it: each case starts the built ostrevane_app
// and reads what it prints and writes.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/front/args.h"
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

}  // namespace
}  // namespace ostrevane
