// Game mode end to end: the real program on a temporary game folder, driven
// through its log and its console.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "app/conversation/tests/session_fixture.h"
#include "app/game/game_files.h"
#include "app/game/log_follower.h"
#include "app/souls/voice_choice.h"
#include "app/voice/lip.h"
#include "app/voice/quavel_engine.h"
#include "tests/support/app_process.h"
#include "tests/support/fake_ollama.h"
#include "tests/support/kcd_log.h"
#include "tests/support/persona_db.h"
#include "tests/support/scoped_env.h"
#include "tests/support/voice_files.h"
#include "tests/support/recognition_fixtures.h"
#include "tests/support/fixture_skip.h"
#include "tests/support/utf8_check.h"

namespace ostrevane::testing {
namespace {

namespace fs = std::filesystem;

class GameMode : public ::testing::Test {
protected:
    // The database builder is a local, so it is destroyed when the constructor ends, before a test
    // body starts the program that opens the same file.
    GameMode() {
        paths.root = dir / "game";
        paths.user = dir / "user";
        fs::create_directories(paths.root);
        fs::create_directories(paths.user);
        write_file(dir / "world.txt", "Bohemia, in the year 1403.");
        PersonaDbBuilder db(dir / "npcs.sqlite");
        db.soul(anna());
    }

    // The greeting has two paragraphs parted by a blank line. Tests rely on that: it becomes two
    // turns, and the first holds "Who are you, then?" alone.
    static SoulRow anna() {
        SoulRow anna;
        anna.soul_name = "anna";
        anna.full_name = "Anna Mlynarova";
        anna.given = "Anna";
        anna.gender = "female";
        anna.greeting_stranger = "Who are you, then?\n\nSpeak up.";
        return anna;
    }

    // The order of these arguments is part of the contract. Counting from 0, the value of --root
    // is at 5 and the pair --user with its value at 6 and 7, and some tests change or erase them
    // by position. Extra arguments go at the end, so they do not move those places.
    std::vector<std::string> args(std::vector<std::string> more = {}) const {
        std::vector<std::string> a = {"--game", "--no-voice", "--no-mic", "--no-knowledge", "--root",
                                      paths.root.string(), "--user", paths.user.string(), "--world",
                                      (dir / "world.txt").string(), "--personas", (dir / "npcs.sqlite").string()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    // True when every candidate folder holds the file.
    bool everywhere(const std::string& name) const {
        // One folder without the file settles it, so a wait on this ends when the last copy is
        // there, not the first.
        for (const fs::path& folder : candidate_folders(paths))
            if (!fs::exists(folder / name)) return false;
        return true;
    }
    // True when every candidate folder holds a file whose name begins so.
    bool everywhere_prefix(const std::string& prefix) const {
        // The folders need not hold the same file: lip_1_1.txt in one and lip_1_2.txt in another
        // would pass. A folder that does not exist counts as one without a match.
        for (const fs::path& folder : candidate_folders(paths)) {
            bool found = false;
            if (fs::exists(folder))
                for (const auto& entry : fs::directory_iterator(folder))
                    found = found || entry.path().filename().string().rfind(prefix, 0) == 0;
            if (!found) return false;
        }
        return true;
    }
    // This is not the opposite of everywhere(): with the file in one of two folders both are
    // false. Tests of a removal need this one, since a single copy left behind must fail them.
    bool nowhere(const std::string& name) const {
        for (const fs::path& folder : candidate_folders(paths))
            if (fs::exists(folder / name)) return false;
        return true;
    }
    // A heartbeat in one folder is enough, so a false result means that none is left in the
    // candidate folders. Folders that do not exist are skipped first, because listing one would
    // throw.
    bool any_alive() const {
        for (const fs::path& folder : candidate_folders(paths)) {
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().rfind("alive_", 0) == 0) return true;
        }
        return false;
    }
    // This reads the user folder's copy alone; everywhere() and nowhere() cover the other folders.
    // A missing file reads as empty text, so callers can poll for words without checking first,
    // but a check that words are absent also holds when the file is.
    std::string user_file(const std::string& name) const {
        const fs::path file = paths.user / "ostrevane" / name;
        return fs::exists(file) ? read_file(file) : std::string();
    }
    // Once the program follows the log, begins anna's talk there; true once
    // her rows are offered (the in-process model's pace under Wine allowed).
    static bool anna_offers_rows(AppProcess& app, KcdLog& log) {
        if (!app.wait_for("following the log.", 120)) return false;
        log.look("anna").begin("anna");
        return app.wait_for("-- offered ", 120);
    }
    // The number of the first turn file that holds the words; 0 for none.
    int turn_holding(const std::string& words) const {
        // A gap does not end the scan: a turn already played and removed reads as empty, and the
        // loop goes on up to 19. When several files hold the words, the lowest number wins.
        for (int n = 1; n < 20; ++n)
            if (user_file("turn_" + std::to_string(n) + ".txt").find(words) != std::string::npos) return n;
        return 0;
    }

    // Members of this base are built before those of the derived fixtures, so their initialisers
    // can already make paths inside this folder.
    TempDir dir{"ostrevane-game"};
    GamePaths paths;
};

// One long run through a whole visit, where the numbers carry over from step to step. The log
// starts with 5 turns played and hook 3 run, so the greeting takes turns 6 and 7, the rows 8, the
// canned reply 9, and the first hook written is 4. A step added in the middle shifts the numbers
// after it.
TEST_F(GameMode, CannedRoadFromSetUpToTheGamesQuit) {
    KcdLog log(paths.root / "kcd.log");
    log.played(5).bridge("hook 3 ran");
    // These leftovers must be in place before the program starts, since their removal is part of
    // its set-up. The checks below look for them once it follows the log.
    write_file(paths.user / "ostrevane_met.txt", "old");
    fs::create_directories(paths.user / "ostrevane");
    write_file(paths.user / "ostrevane" / "turn_9.txt", "stale");
    write_file(paths.user / "ostrevane" / "hook_2.txt", "stale");

    AppProcess app(args({"--canned", "--log", (dir / "app.log").string()}), dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    // The copy is taken once the log is being followed, so the lines looked for in it must have
    // been printed during set-up and not later.
    const std::string setup = app.out();
    for (const std::string& line :
         {"game at " + quoted_path(paths.root) + "\n", "writing turns under " + quoted_path(paths.user) + "\n",
          std::string("personas: 1 named souls in "), std::string("prefilling the world\n"),
          std::string("world:      0 tok, and the backend reported no timings, so nothing below will say what was "
                      "reused\n"),
          std::string("cache:      ours, in this process, so nothing can drop it between conversations\n"),
          "removed:    " + quoted_path(paths.user / "ostrevane_met.txt") + " -- the save keeps this now\n",
          std::string("memory:     in the saved game, dumped by the mod before each conversation\n"),
          std::string("greetings:  written where there are any, so the opening line is instant\n"),
          std::string("-- joining a game that has played 5 turns already; the next is 6\n"),
          std::string("-- the game has run 3 hooks already; the next is 4\n")})
        EXPECT_NE(setup.find(line), std::string::npos) << line << "\n---\n" << setup;
    EXPECT_FALSE(fs::exists(paths.user / "ostrevane_met.txt"));
    // This has to be checked before the talk begins, because the canned reply will be written
    // under the same number, 9.
    EXPECT_FALSE(fs::exists(paths.user / "ostrevane" / "turn_9.txt"));
    EXPECT_FALSE(fs::exists(paths.user / "ostrevane" / "hook_2.txt"));
    EXPECT_TRUE(any_alive()) << "the first heartbeat";
    EXPECT_EQ(app.err().find("ostrevane_app:"), std::string::npos) << app.err();

    // A written greeting: one turn per paragraph, in every folder.
    log.look("anna").begin("anna");
    ASSERT_TRUE(app.wait_for("-- offered ")) << app.out();
    EXPECT_TRUE(everywhere("turn_6.txt"));
    EXPECT_EQ(user_file("turn_6.txt"), "@beat Who are you, then?\n");
    EXPECT_EQ(user_file("turn_7.txt"), "Speak up.\n");
    // Comparing rfind(text, 0) with 0 asks whether the file begins with the text; the rest of the
    // menu is left open.
    EXPECT_EQ(user_file("turn_8.txt").rfind("@opt 1 ", 0), 0u);

    // The player's line from the game, then one typed at the console.
    log.said("I am a traveller.");
    ASSERT_TRUE(app.wait_for("-- the player typed: I am a traveller.")) << app.out();
    // The printed line says that the words were taken, not that the answer is on disk, so the file
    // itself is waited for, in the last folder too.
    ASSERT_TRUE(AppProcess::wait_until([&] { return everywhere("turn_9.txt"); })) << app.out();
    EXPECT_NE(user_file("turn_9.txt").find("This is canned turn"), std::string::npos);
    app.type("Where is the mill?");
    // The 18 is the length of "Where is the mill?", which marks where the player's words end and
    // the reply begins. The exact turn is not fixed, because the reply to the line before may have
    // taken more than turn 9, so 10 to 13 are tried.
    ASSERT_TRUE(AppProcess::wait_until([&] {
        for (int n = 10; n < 14; ++n)
            if (user_file("turn_" + std::to_string(n) + ".txt").rfind("@said 18:Where is the mill? ", 0) == 0) return true;
        return false;
    })) << app.out();

    // Played turns go; a hook is written and goes once it ran.
    log.played(6);
    ASSERT_TRUE(app.wait_for("-- said turn 6")) << app.out();
    EXPECT_TRUE(nowhere("turn_6.txt"));
    // The run has --no-mic, so the request finds no ear, yet the game still gets its answer as a
    // hook. It is number 4 because the log already showed hook 3.
    log.bridge("say start voice");
    ASSERT_TRUE(app.wait_for("-- hook 4 written, no ear")) << app.out();
    EXPECT_TRUE(everywhere("hook_4.txt"));
    EXPECT_TRUE(lua_valid(user_file("hook_4.txt")));
    log.bridge("hook 4 ran");
    ASSERT_TRUE(app.wait_for("-- the game's hook 4 ran")) << app.out();
    EXPECT_TRUE(nowhere("hook_4.txt"));
    log.left();
    ASSERT_TRUE(app.wait_for("-- conversation over")) << app.out();

    // The game starts again: numbering from one, the old files gone.
    log.restart();
    ASSERT_TRUE(app.wait_for("-- the game restarted, counting turns from one again")) << app.out();
    EXPECT_TRUE(nowhere("turn_9.txt"));
    EXPECT_TRUE(any_alive());
    // There is no bob in the database, so this also shows that someone without a persona gets a
    // first turn, numbered 1.
    log.begin("bob");
    ASSERT_TRUE(AppProcess::wait_until([&] { return everywhere("turn_1.txt"); })) << app.out();

    // The game's quit ends a canned run by itself, with nothing typed. The exit is waited for
    // before the heartbeat and the log copy are looked at, since both are settled only when the
    // process has ended.
    log.quit();
    EXPECT_EQ(app.wait(), 0) << app.out();
    EXPECT_NE(app.out().find("-- the game quit; a canned app has no business outliving it, stopping\n"),
              std::string::npos);
    EXPECT_FALSE(any_alive());
    EXPECT_NE(read_file(dir / "app.log").find("-- the game quit; a canned app has no business outliving it"),
              std::string::npos)
        << "the log tee is flushed before the process ends";
}

// The voice with the generated Quavel model, its sound in a WAV file and the
// game's facial clips beside the voices.
class GameModeVoice : public GameMode {
protected:
    GameModeVoice() {
        fs::create_directories(dir / "data/kcd2/voices");
        write_file(dir / "data/kcd2/voices/facials.txt", "f talk_a 1.2 0111111110\nf talk_b 0.8 01111110\n"
                                                         "f talk_c 2.0 01111111111111111110\nf shut 1.0 0000000000\n");
    }
    // The erase needs the flag to be there, because erasing at end() is undefined. The base list
    // puts it in, so that holds. The --no-mic flag stays, and these runs speak but do not listen.
    std::vector<std::string> voiced_args(std::vector<std::string> more = {}) const {
        std::vector<std::string> a = args(std::move(more));
        a.erase(std::find(a.begin(), a.end(), "--no-voice"));
        return a;
    }
    // Waits for the program to follow the log, then walks up to Anna and
    // waits for her greeting.
    void meet_anna(AppProcess& app, KcdLog& log) const {
        // A failed ASSERT leaves this helper alone, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would go on with a program
        // that is not ready.
        ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
        log.look("anna").begin("anna");
        ASSERT_TRUE(app.wait_for("-- offered ")) << app.out();
    }
    // The names of the lip files in the user folder.
    std::vector<std::string> lip_files() const {
        // The folder must exist or the listing throws, so this is called after the program has run
        // there. The names come in no set order.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(paths.user / "ostrevane")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("lip_", 0) == 0) names.push_back(name);
        }
        return names;
    }

    // The order of these members matters: each path is made before the environment variable that
    // carries it, and the variables are set before a test body starts the program.
    fs::path model_folder = make_quavel_folder(dir / "models");
    ScopedEnv model{"QUAVEL_MODEL_DIR", model_folder.string()};
    ScopedEnv off{"QUAVEL_OFF", std::nullopt};
    fs::path played_wav = dir / "played.wav";
    ScopedEnv played{"OSTREVANE_AUDIO_OUT", "wav:" + played_wav.string()};
};

// The reply is spoken, the mod hears that it was, and the face moves with it.
TEST_F(GameModeVoice, CannedReplyIsSpokenWithLipScripts) {
    // The log exists but shows no turn played, so the numbering starts at 1 and the greeting is in
    // turn_1.txt. Other tests open their log the same way.
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(voiced_args({"--canned"}), dir.path());
    ASSERT_NO_FATAL_FAILURE(meet_anna(app, log));
    EXPECT_EQ(user_file("turn_1.txt"), "@beat @voiced Who are you, then?\n");
    log.said("I am a traveller.");
    ASSERT_TRUE(AppProcess::wait_until([&] { return everywhere_prefix("lip_"); })) << app.out() << app.err();
    ASSERT_TRUE(AppProcess::wait_until([&] {
        // Hooks are written beside their names and renamed, and go once run.
        for (const auto& entry : fs::directory_iterator(paths.user / "ostrevane")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("hook_", 0) != 0 || entry.path().extension() != ".txt") continue;
            // A hook can vanish between the listing and this open. The stream then fails, the text
            // is empty, and the search goes on to the next file instead of throwing.
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find("Ostrevane.Spoken(") != std::string::npos) return true;
        }
        return false;
    })) << app.out() << app.err();
    // The scripts and the hook could be written without a sound, so the recording is checked as
    // well.
    EXPECT_GT(read_wav(played_wav).samples.size(), 0u);
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0) << app.out() << app.err();
}

// To show that the line was cut, its full length must be known. The test first speaks the sentence
// to its end with an engine of its own, then has the program say it, skips, and compares the
// number of samples. The sentence is long so that the skip arrives while it still sounds.
TEST_F(GameModeVoice, ASkippedTurnHushesTheVoice) {
    const std::string said = "I am a traveller from the south, and I have walked for many days along the river.";
    std::size_t whole = 0;
    {
        ::testing::internal::CaptureStderr();
        // The inner block destroys this engine before the program starts on the same model folder.
        // Capturing the error stream keeps the engine's messages out of the test's output.
        QuavelEngine engine(model_folder, "");
        whole = engine.speak("tarvo", said).samples.size();
        ::testing::internal::GetCapturedStderr();
    }
    ASSERT_GT(whole, 0u);
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(voiced_args({"--canned"}), dir.path());
    ASSERT_NO_FATAL_FAILURE(meet_anna(app, log));
    // The player's line is spoken first, the reply queued behind it; the
    // player skips the reply's turn while their own line still sounds.
    log.said(said);
    // The key is worked out here from the speaker's name and the text, as it must be for the file
    // names to match. Both have to be exactly what the program uses.
    const uint32_t own = line_key("zezaz", said);
    // The first script of the player's line shows that its voicing has begun. A skip sent before
    // that would leave nothing to cut.
    ASSERT_TRUE(AppProcess::wait_until([&] { return everywhere(lip_file_name(own, 1)); })) << app.out() << app.err();
    int turn = 0;
    // The lambda stores the number it finds, so turn still holds it after the wait. The skip must
    // name the reply's own turn, which exists once its file does.
    ASSERT_TRUE(AppProcess::wait_until([&] { return (turn = turn_holding("This is canned turn")) > 0; })) << app.out();
    log.bridge("skipped turn=" + std::to_string(turn));
    ASSERT_TRUE(app.wait_for("-- the player skipped the line; the voice is hushed\n")) << app.out();
    // The sink closes when the line is cut, before its end.
    ASSERT_TRUE(AppProcess::wait_until([&] { return read_wav(played_wav).data_size > 0; })) << app.out() << app.err();
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0) << app.out() << app.err();
    EXPECT_LT(read_wav(played_wav).samples.size(), whole);
    // The reply was dropped: the only scripts are the player's line's, the
    // last of them its stop script.
    const std::vector<std::string> lips = lip_files();
    // Without this check an empty list would pass the loop below unseen. The last line also needs
    // it: scripts are numbered from 1 without gaps, so their count is the number of the last one,
    // and with three files the stop script is number 3.
    ASSERT_FALSE(lips.empty());
    for (const std::string& name : lips) EXPECT_EQ(name.rfind("lip_" + std::to_string(own) + "_", 0), 0u) << name;
    EXPECT_EQ(user_file(lip_file_name(own, static_cast<uint32_t>(lips.size()))), lip_stop_script("zezaz", own));
}

// A soul speaks in the voice chosen for it, here one the model folder has:
// the reply as played begins with the engine's own audio of it in that
// voice, not in the default one (its first second: the stand-in's line runs
// far longer than the test need wait).
TEST_F(GameModeVoice, TheSoulSpeaksInItsOwnVoice) {
    // The chosen voice must differ from tarvo, the default. If they were the same, the recording
    // could not tell the two apart and the test would prove nothing.
    const std::string voice = voice_for_persona("female", "", "anna");
    ASSERT_NE(voice, "tarvo");
    // The stream is a temporary, closed at the end of this statement, so the voice is complete on
    // disk before the engines below or the program read the folder.
    std::ofstream(model_folder / "voices" / (voice + ".safetensors"), std::ios::binary)
        << testing::quavel_voice_bytes(voice);
    // This must match the canned reply word for word, its number 1 included, because the sound
    // made from it is compared sample by sample with what the program played.
    const std::string reply =
        "This is canned turn 1, standing in for something a model would have said. "
        "If you can read this, the mod found the file and said the words.";
    // The callback stops the engine once 24000 samples are in hand. The last chunk may overshoot:
    // with chunks of 1920, twelve give 23040 and a thirteenth 24960, which is cut back to 24000.
    // The minimum keeps a shorter line at its own length instead of filling it with zeros, so the
    // size check below can catch it.
    auto first_second = [&](const std::string& in) {
        ::testing::internal::CaptureStderr();
        QuavelEngine engine(model_folder, "");
        std::vector<int16_t> samples;
        engine.speak(in, reply, [&](const int16_t* chunk, std::size_t count, int) {
            samples.insert(samples.end(), chunk, chunk + count);
            return samples.size() < 24000;
        }, {});
        ::testing::internal::GetCapturedStderr();
        samples.resize(std::min<std::size_t>(samples.size(), 24000));
        return samples;
    };
    const std::vector<int16_t> in_voice = first_second(voice);
    const std::vector<int16_t> in_default = first_second("tarvo");
    ASSERT_EQ(in_voice.size(), 24000u);
    ASSERT_NE(in_voice, in_default);
    // The recording also holds the greeting and the player's line, so the reply may start anywhere
    // in it. The samples must match exactly and without a break.
    auto holds = [](const std::vector<int16_t>& played, const std::vector<int16_t>& line) {
        return std::search(played.begin(), played.end(), line.begin(), line.end()) != played.end();
    };
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(voiced_args({"--canned"}), dir.path());
    ASSERT_NO_FATAL_FAILURE(meet_anna(app, log));
    log.said("I am a traveller.");
    EXPECT_TRUE(AppProcess::wait_until([&] { return holds(read_wav(played_wav).samples, in_voice); }))
        << app.out() << app.err();
    // This is checked after the chosen voice was found. Before that the reply might not have been
    // played yet, and its absence would say nothing.
    EXPECT_FALSE(holds(read_wav(played_wav).samples, in_default));
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0) << app.out() << app.err();
}

// With the voice switched off the game runs in text, though a model is there.
TEST_F(GameModeVoice, NoVoiceRunsInText) {
    // The fixture still offers a model, facial clips and a place for the sound, so the flag alone
    // keeps them unused. The checks cover each trace a voice would leave: the mark in the turns,
    // the messages, the recording and the lip scripts.
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(args({"--canned"}), dir.path());
    ASSERT_NO_FATAL_FAILURE(meet_anna(app, log));
    log.said("I am a traveller.");
    int turn = 0;
    ASSERT_TRUE(AppProcess::wait_until([&] { return (turn = turn_holding("This is canned turn")) > 0; })) << app.out();
    const std::string reply = user_file("turn_" + std::to_string(turn) + ".txt");
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0) << app.out() << app.err();
    EXPECT_EQ(user_file("turn_1.txt"), "@beat Who are you, then?\n");
    EXPECT_EQ(reply.find("@voiced"), std::string::npos) << reply;
    EXPECT_EQ(app.out().find("voice:"), std::string::npos) << app.out();
    EXPECT_EQ(app.out().find("mouth:"), std::string::npos) << app.out();
    EXPECT_EQ(app.err().find("voice:"), std::string::npos) << app.err();
    // No recording at all, not merely an empty one: the file must not have been created.
    EXPECT_FALSE(fs::exists(played_wav));
    EXPECT_TRUE(lip_files().empty());
}

TEST_F(GameMode, QuitAtTheConsoleEndsWithZeroAndNoHeartbeat) {
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(args({"--canned"}), dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    app.type("Hello?");
    ASSERT_TRUE(app.wait_for("-- nobody is listening; walk up to someone and talk to them\n")) << app.out();
    // The leading space is deliberate. A command is not trimmed into shape, so this line is
    // answered and the program runs on until the exact word comes.
    app.type(" /quit");
    ASSERT_TRUE(app.wait_for("not a command")) << app.out();
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0) << app.out();
    EXPECT_FALSE(any_alive());
}

// A closed input must not be taken for a wish to quit. The talk begun afterwards proves that the
// log is still read, and the run then ends through the game's own quit.
TEST_F(GameMode, EndOfInputKeepsFollowingTheLog) {
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(args({"--canned"}), dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    app.close_input();
    ASSERT_TRUE(app.wait_for("no more typed input; still following the log. Stop me to quit.\n")) << app.out();
    log.begin("anna");
    ASSERT_TRUE(AppProcess::wait_until([&] { return everywhere("turn_1.txt"); })) << app.out();
    log.quit();
    EXPECT_EQ(app.wait(), 0);
}

TEST_F(GameMode, WithoutAGameItEndsWithOneAndOneLine) {
    AppProcess app({"--game", "--canned", "--no-voice", "--no-mic", "--world", (dir / "world.txt").string()},
                   dir.path());
    EXPECT_EQ(app.wait(), 1);
    // The whole error text is compared, so a second message or a stray warning would fail the
    // test, not just a wrong wording.
    EXPECT_EQ(app.err(), "ostrevane_app: cannot find the game. Pass --root.\n");
}

TEST_F(GameMode, WithoutAUserFolderNothingLandsInTheWorkingFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the user folder always comes from USERPROFILE, so no run is without one";
#endif
    write_file(dir / "ostrevane_met.txt", "old");
    std::vector<std::string> a = args({"--canned"});
    // Positions 6 and 7 are --user and its value. Both must go, since a flag left alone would take
    // the next argument as its value.
    a.erase(a.begin() + 6, a.begin() + 8);  // no --user
    AppProcess app(a, dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    EXPECT_NE(app.out().find("nothing is written to or deleted from the working folder"), std::string::npos)
        << app.out();
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0);
    // The same name under the user folder is removed in the first test. Here it lies in the
    // working folder and has to survive, as nothing there belongs to the program.
    EXPECT_TRUE(fs::exists(dir / "ostrevane_met.txt"));
    EXPECT_FALSE(fs::exists(dir / "ostrevane"));
}

TEST_F(GameMode, MistypedRootGetsNoFolderAndIsSaidOnce) {
    // The parent folder is missing too, so the last check of this test can tell that not even the
    // outer folder was made. No game log is written either, as that would create the path.
    const fs::path typo = dir / "typo" / "game";
    std::vector<std::string> a = args({"--canned"});
    a[5] = typo.string();  // the value of --root
    AppProcess app(a, dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    const std::string said = "-- the game folder " + quoted_path(typo) +
                             " does not exist, so no file for the mod is written inside it until it does\n";
    const std::size_t at = app.out().find(said);
    EXPECT_NE(at, std::string::npos) << app.out();
    // The second search starts one past the first hit, so it finds a repeat but not the same line
    // again.
    EXPECT_EQ(app.out().find(said, at + 1), std::string::npos) << app.out();
    EXPECT_NE(app.out().find("waiting for " + quoted_path(typo / "kcd.log") + " to appear\n"), std::string::npos);
    EXPECT_TRUE(any_alive()) << "the user folder still gets the heartbeat";
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0);
    EXPECT_FALSE(fs::exists(dir / "typo"));
}

TEST_F(GameMode, MissingSpeechModelIsNamedAsAskedAndTheRunGoesOn) {
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    std::vector<std::string> a = args({"--canned", "--stt-model", (dir / "no-such-model").string()});
    // With --no-mic left in, the speech model would not be asked for and there would be no message
    // to check.
    a.erase(std::find(a.begin(), a.end(), "--no-mic"));
    AppProcess app(a, dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    EXPECT_NE(app.err().find("ear: no Ostrevane speech model found (" + (dir / "no-such-model").string() +
                             " in the ostrevane_voice cache); pass --stt-model, or --no-mic\n"),
              std::string::npos)
        << app.err();
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0);
}

TEST_F(GameMode, QuestSetMismatchIsWarnedOncePerHashAndTheGamesConsoleIsAnswered) {
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(args({"--canned"}), dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    const std::string warning = "-- WARNING: the game's mod was built from a different quest set (mod qset=";
    // Two talks carry the hash aaaa and one bbbb. The new hash comes last on purpose: once its
    // warning is printed, both aaaa talks have been handled, and a repeated warning would already
    // be in the output.
    log.begin("anna", "qset=aaaa").left().begin("anna", "qset=aaaa").left().begin("anna", "qset=bbbb");
    ASSERT_TRUE(app.wait_for(warning + "bbbb")) << app.out();
    const std::string out = app.out();
    const std::size_t first = out.find(warning + "aaaa");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(warning + "aaaa", first + 1), std::string::npos) << "once per hash";
    ASSERT_TRUE(AppProcess::wait_until([&] { return !user_file("hook_1.txt").empty(); }));
    EXPECT_NE(user_file("hook_1.txt").find("Game.SendInfoText("), std::string::npos);
    EXPECT_TRUE(lua_valid(user_file("hook_1.txt")));

    log.bridge("console line /help");
    ASSERT_TRUE(app.wait_for("-- the game's console asked: /help\n")) << app.out();
    // The number follows from the warnings: one hook for aaaa, one for bbbb, so the console's
    // answer is the third. A warning for each talk would have made it the fourth.
    ASSERT_TRUE(app.wait_for("hook 3 written")) << app.out();
    EXPECT_TRUE(lua_valid(user_file("hook_3.txt")));
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0);
}

TEST_F(GameMode, InProcessModelReusesTheWorldAndSaysAGuessedReplyAtOnce) {
    const fs::path model = fs::path(OSTREVANE_FIXTURE_DIR) / "tiny-chat.gguf";
    SKIP_IF_MISSING(!fs::exists(model), "no " << model);
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(args({"--gguf", model.string()}), dir.path());
    ASSERT_TRUE(app.wait_for("following the log.", 120)) << app.out() << app.err();
    EXPECT_NE(app.out().find("tok cached in"), std::string::npos) << app.out();

    log.begin("bob");
    ASSERT_TRUE(app.wait_for("-- offered ", 120)) << app.out();
    // The guess has to be finished before the row is picked. Picked earlier, the reply could not
    // have been ready and the lines expected below would not come.
    ASSERT_TRUE(app.wait_for("-- guessed the reply to \"Tell me about yourself.\" ahead", 120)) << app.out();
    EXPECT_NE(app.out().find("tokens were already cached"), std::string::npos) << app.out();

    // The menu was ask (1) and about (2).
    log.picked(2, "about", "Tell me about yourself.").said("Tell me about yourself.");
    ASSERT_TRUE(app.wait_for("-- the reply to \"Tell me about yourself.\" was guessed ahead, and is said at once", 60))
        << app.out();
    ASSERT_TRUE(app.wait_for(", paid ahead of the press: guessed]", 60)) << app.out();
    app.type("/quit");
    EXPECT_EQ(app.wait(120), 0) << app.out();
}

// A line that may be a yes to the errand on offer asks the judge, here the
// in-process model, whose sampler keeps the likeliest token alone.
TEST_F(GameMode, TheInProcessModelJudgesALineThatMayBeAYes) {
    const fs::path model = fs::path(OSTREVANE_FIXTURE_DIR) / "tiny-chat.gguf";
    SKIP_IF_MISSING(!fs::exists(model), "no " << model);
    {
        // The block closes the builder, and with it the database, before the program opens the
        // file. The quest names anna as its giver, which makes it her errand in the talk that
        // follows.
        PersonaDbBuilder db(dir / "npcs.sqlite");
        db.soul(anna());
        db.quest(QuestRow{.quest_id = "q1", .kind = "find", .giver_soul = "anna", .giver_name = "Anna",
                          .item_name = "poppies", .reward_groschen = 10, .name = "Poppies"});
    }
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(args({"--gguf", model.string()}), dir.path());
    ASSERT_TRUE(anna_offers_rows(app, log)) << app.out() << app.err();
    log.said("I will bring you the poppies.");
    // The model's reply after it is not this test's: the program is ended
    // once the judge has spoken.
    EXPECT_TRUE(app.wait_for("-- judged \"I will bring you the poppies.\" as ", 120)) << app.out() << app.err();
}

TEST_F(GameMode, FileThatIsNoPersonaDatabaseIsSaidOnceAndEveryoneIsAStranger) {
    KcdLog log(paths.root / "kcd.log");
    log.played(1);
    // This replaces the database the fixture built, so the file is there and readable but is not
    // SQLite. That is a different case from a missing file.
    write_file(dir / "npcs.sqlite", "these lines are no persona database, whatever the name says");
    AppProcess app(args({"--canned"}), dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    const std::string said = "personas: " + quoted_path(dir / "npcs.sqlite") +
                             " is not a persona database: file is not a database\n"
                             "          everyone will be talked to as a stranger\n";
    EXPECT_NE(app.out().find(said), std::string::npos) << app.out();
    log.look("anna").begin("anna");
    ASSERT_TRUE(app.wait_for("-- offered ")) << app.out();
    // The notice itself contains these words, so the search starts behind it. What is left is the
    // output of the talk with anna, where the database would be asked for her again.
    EXPECT_EQ(app.out().find("not a persona database", app.out().find(said) + said.size()), std::string::npos);
}

TEST_F(GameMode, ControlBytesOfTheModelNeverReachTheTurnFiles) {
    FakeOllama ollama(R"({"models":[{"name":"control-bytes"}]})");
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(args({"--ollama", "--host", ollama.host(), "--model", "control-bytes"}), dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    log.look("anna").begin("anna");
    ASSERT_TRUE(app.wait_for("-- offered ")) << app.out();
    log.said("Where is the mill?");

    int turn = 0;
    ASSERT_TRUE(AppProcess::wait_until([&] { return (turn = turn_holding("Aye")) > 0; })) << app.out();
    const std::string reply = user_file("turn_" + std::to_string(turn) + ".txt");
    for (const char c : reply) {
        // Where char is signed, bytes above 0x7F are negative and would pass for control bytes
        // below 0x20. The cast keeps letters outside ASCII from failing the check.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F)
            << "byte " << static_cast<int>(byte) << " in " << ::testing::PrintToString(reply);
    }
    // The rest of the words stay as they came; the spoken line's white space is one space.
    EXPECT_EQ(reply, "Aye, the mill[31m is near the ford. Go now.\n");
}

TEST_F(GameMode, TheModelsBytesReachTheTurnFilesAndTheConsoleAsWholeCharacters) {
    // The model says E2 82 AC A7 C3 D0 BD F0 9F, a byte a token, and ends: a
    // euro sign, a stray continuation byte, a lead byte cut by another, a
    // letter, and half a four-byte character.
    const fs::path model = fs::path(OSTREVANE_FIXTURE_DIR) / "tiny-chat-cut.gguf";
    SKIP_IF_MISSING(!fs::exists(model), "no " << model);
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(args({"--gguf", model.string()}), dir.path());
    ASSERT_TRUE(anna_offers_rows(app, log)) << app.out() << app.err();
    log.said("Where is the mill?");

    // The expected text, piece by piece: E2 82 AC stays, A7 and C3 become one replacement
    // character (EF BF BD) each, D0 BD stays, and F0 9F together become a single one. The cut
    // character at the end must be written out too, not held back for bytes that will not come.
    const std::string said = "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xD0\xBD\xEF\xBF\xBD";
    ASSERT_TRUE(AppProcess::wait_until([&] { return turn_holding(said + "\n") > 0; }, 120)) << app.out();
    app.type("/quit");
    EXPECT_EQ(app.wait(120), 0) << app.out();
    // The sweep covers the greeting and the menu as well as the reply; numbers without a file read
    // as empty text.
    for (int n = 1; n < 20; ++n) {
        const std::string turn = user_file("turn_" + std::to_string(n) + ".txt");
        EXPECT_TRUE(is_utf8(turn)) << n << ": " << ::testing::PrintToString(turn);
    }
    EXPECT_NE(app.out().find(said), std::string::npos) << app.out();
    EXPECT_TRUE(is_utf8(app.out())) << ::testing::PrintToString(app.out());
}

TEST_F(GameMode, ALogLongerThanOneReadIsFollowedInWholeLines) {
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(args({"--canned"}), dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    // More than one read's worth of the game's chatter arrives at once, the
    // conversation's start behind it.
    std::string chatter;
    // The loop stops just past one and a half times the read limit, so at least two reads are
    // needed and the first is likely to end inside a line. The talk's start lies in the later
    // part, and is found only if reading goes on and cut lines are joined.
    for (int i = 0; chatter.size() < kLogReadLimit + kLogReadLimit / 2; ++i)
        chatter += "[Physics] body " + std::to_string(i) + " settled after a long fall through the barn roof\n";
    log.raw(chatter);
    log.look("anna").begin("anna");
    ASSERT_TRUE(app.wait_for("-- offered ")) << app.out();
    EXPECT_EQ(user_file("turn_1.txt"), "@beat Who are you, then?\n");
}

// The ear in game mode: the stand-in streaming recogniser, a spoken sentence
// played as the microphone.
class GameModeEar : public GameMode {
protected:
    GameModeEar() {
        // The folder's name matters: the program prints it as the name of the ear, and a test
        // waits for that line.
        model = dir / "medium-streaming-en";
        fs::create_directories(model);
        fs::copy(recognition_fixtures::folder("streaming"), model, fs::copy_options::recursive);
    }
    std::vector<std::string> ear_args() const {
        std::vector<std::string> a = args({"--canned", "--stt-model", model.string()});
        a.erase(std::find(a.begin(), a.end(), "--no-mic"));
        return a;
    }
    // Every hook file's text, in their order.
    std::string all_hooks() const {
        // Missing numbers add an empty line and do not end the loop. The ear tests do not log a
        // hook as run, so earlier hooks are still there to be read when the talk is over.
        std::string all;
        for (int n = 1; n < 200; ++n) all += user_file("hook_" + std::to_string(n) + ".txt") + "\n";
        return all;
    }
    // This must be called before the program is started, which takes its environment as it stands
    // then. Until it is called the variable is left as it was.
    void use_microphone(const std::string& wav) { mic.emplace("OSTREVANE_AUDIO_IN", "wav:" + wav); }
    fs::path model;
    std::optional<testing::ScopedEnv> mic;
};

TEST_F(GameModeEar, SayStartListensAndTheHeardTextReachesTheMod) {
    const std::string wav = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/transcriber/sentence1_16k.wav";
    use_microphone(wav);
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(ear_args(), dir.path());
    ASSERT_TRUE(app.wait_for("ear: medium-streaming-en listens while the talk button is held")) << app.out() << app.err();
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    log.begin("anna");
    ASSERT_TRUE(AppProcess::wait_until([&] { return everywhere("turn_1.txt"); })) << app.out();
    log.bridge("say start");
    ASSERT_TRUE(app.wait_for("-- listening: ")) << app.out() << app.err();
    // Two things are waited for: a hook whose heard text begins with "the ", and a call that ends
    // in true. Calls ending in false must be there too, which is checked afterwards on one copy of
    // the hooks.
    ASSERT_TRUE(AppProcess::wait_until([&] { return all_hooks().find("Ostrevane.SayHeard(\"the ") != std::string::npos &&
                                                    all_hooks().find(", true)") != std::string::npos; }))
        << app.out() << app.err() << all_hooks();
    const std::string hooks = all_hooks();
    EXPECT_NE(hooks.find(", false)"), std::string::npos) << hooks;
    log.bridge("say stop");
    ASSERT_TRUE(app.wait_for("-- stopped listening")) << app.out();
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0);
}

TEST_F(GameModeEar, AMicrophoneThatWillNotOpenRefusesEveryPress) {
    // The named WAV file does not exist, so opening the microphone fails while the speech model
    // itself is present. The failure therefore shows at the press and not during set-up.
    use_microphone((dir / "missing.wav").string());
    KcdLog log(paths.root / "kcd.log");
    log.line("game log");
    AppProcess app(ear_args(), dir.path());
    ASSERT_TRUE(app.wait_for("following the log.")) << app.out() << app.err();
    log.begin("anna");
    ASSERT_TRUE(AppProcess::wait_until([&] { return everywhere("turn_1.txt"); })) << app.out();
    // Two presses show that the first failure does not silence the second. The count must be
    // exactly one more after each press, so a refusal that is skipped or printed twice fails the
    // test.
    for (int press = 0; press < 2; ++press) {
        log.bridge("say start");
        ASSERT_TRUE(AppProcess::wait_until([&] {
            const std::string out = app.out();
            std::size_t count = 0;
            for (std::size_t at = out.find("cannot listen"); at != std::string::npos; at = out.find("cannot listen", at + 1))
                ++count;
            return count == static_cast<std::size_t>(press + 1);
        })) << app.out();
        // The button is let go between the presses, so that the next "say start" is a new press
        // and not part of the one before.
        log.bridge("say stop");
    }
    EXPECT_NE(app.err().find("ear: the microphone would not open (waveInOpen)"), std::string::npos) << app.err();
    EXPECT_NE(all_hooks().find("Ostrevane.SayDeaf()"), std::string::npos);
    app.type("/quit");
    EXPECT_EQ(app.wait(), 0);
}

}  // namespace
}  // namespace ostrevane::testing
