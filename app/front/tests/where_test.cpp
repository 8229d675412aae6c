/*
 * Checks the --where report against a small made-up installation in a temporary folder. The
 * fixture fills args so that the report comes out ready, and most tests then spoil or change a
 * part, call report() with the exit code they expect and look for the affected rows. The
 * environment and the working folder belong to the whole process, so SetUp changes them and
 * TearDown puts them back. The last test passes the same settings to the real program on its
 * command line.
 */
#include "app/front/where.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "tests/support/app_process.h"
#include "tests/support/persona_db.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::quoted_path;
using testing::TempDir;
using testing::write_file;

// Every search starts in an empty temporary home and working folder, so
// nothing of this machine's own installation shows in the report.
class Where : public ::testing::Test {
protected:
    // Variables that could lead a search to a real installation. SetUp clears them all except
    // HOME, which it points at the temporary home.
    static constexpr const char* kNames[] = {"HOME", "USERPROFILE", "ProgramFiles", "ProgramFiles(x86)",
                                             "LOCALAPPDATA", "QUAVEL_MODEL_DIR"};
    TempDir temp{"ostrevane-where"};
    // A deque builds each element in place and never moves it when it grows at the end, so the
    // guards stay put until env.clear() destroys them.
    std::deque<testing::ScopedEnv> env;
    fs::path old_cwd;
    Args args;

    // The home and work folders must exist before HOME names the one and the process moves into
    // the other. The old working folder is read before that move, since TearDown needs it.
    void SetUp() override {
        fs::create_directories(temp / "home");
        fs::create_directories(temp / "work");
        for (const char* name : kNames)
            env.emplace_back(name, std::string_view(name) == "HOME" ? std::optional((temp / "home").string())
                                                                   : std::nullopt);
        old_cwd = fs::current_path();
        fs::current_path(temp / "work");

        fs::create_directories(temp / "game");
        write_file(temp / "world.txt", "Bohemia.");
        // The builder is a temporary that is gone at the end of this statement. What stays is the
        // database file, which the report opens later.
        testing::PersonaDbBuilder{temp / "npcs.sqlite"};
        // One byte is enough, because the report checks only that the embedder's file exists and
        // how big it is.
        write_file(temp / "embed.gguf", "x");
        args.root = (temp / "game").string();
        // This folder is named but deliberately not created, so the baseline report shows a user
        // folder that is not there yet.
        args.user = (temp / "user").string();
        args.world = (temp / "world.txt").string();
        args.personas = (temp / "npcs.sqlite").string();
        args.embed_gguf = (temp / "embed.gguf").string();
        // Canned replies, no voice and no microphone turn three parts off, so their rows need no
        // files and the baseline can be ready.
        args.canned = true;
        args.no_voice = true;
        args.mic = false;
    }
    // The process leaves the temporary folder before the temp member is destroyed, as some systems
    // refuse to delete a folder that is in use as the working folder.
    void TearDown() override {
        fs::current_path(old_cwd);
        env.clear();
    }

    // Runs the report with the current args, checks its exit code and hands back the text. It uses
    // EXPECT because gtest's ASSERT macros work only in functions that return void.
    std::string report(int expected_code) {
        std::ostringstream out;
        EXPECT_EQ(report_where(args, out), expected_code);
        return out.str();
    }
    // A path under the temporary folder as the report prints it, with the
    // system's separators.
    std::string t(const char* name) const { return (temp.path() / fs::path(name).make_preferred()).string(); }
};

TEST_F(Where, ReadyReportLineByLine) {
    write_file(temp / "game" / "kcd.log", "");
    const std::string g = t("game");
    // The whole text is compared, so any change to a row's wording, order or padding shows up
    // here. The small files all round down to 0 MB. The missing user folder gets an explanation
    // instead of a turn path, and the result is still 0 because that folder is not required.
    EXPECT_EQ(report(0),
              "cwd:       " + t("work") + "\n"
              "game root: " + g + "\n"
              "log:       " + t("game/kcd.log") + " (present)\n"
              "%USER%:    " + t("user") + " (not there yet)\n"
              "turns will be written to:\n"
              "  " + quoted_path(t("game/ostrevane/turn_1.txt")) + "\n"
              "  " + quoted_path(t("game/Data/ostrevane/turn_1.txt")) + "\n"
              "  " + quoted_path(t("game/mods/ostrevane_names/Data/ostrevane/turn_1.txt")) + "\n"
              "  " + quoted_path(t("game/mods/ostrevane_names/ostrevane/turn_1.txt")) + "\n"
              "  (none under " + quoted_path(t("user")) + ": the user folder does not exist, and game mode makes "
              "no folder inside it until it does)\n"
              "world:     " + t("world.txt") + " (0 MB)\n"
              "personas:  " + t("npcs.sqlite") + " (0 MB)\n"
              "model:     canned placeholder turns; no weights needed\n"
              "embedder:  " + t("embed.gguf") + " (0 MB)\n"
              "voice:     off (--no-voice)\n"
              "ear:       off (--no-mic); the say row is typed into\n"
              "ready\n");
}

TEST_F(Where, MissingPartsMakeItNotReady) {
    args.root.clear();
    args.user.clear();
    args.world = (temp / "game").string();  // a folder is no world file
    args.canned = false;
    // This file is never written, so the model row must say MISSING.
    args.gguf = t("weights.gguf");
    // With no embedder named, the program searches for one itself. Finding none gives a plain row,
    // not a MISSING one.
    args.embed_gguf.clear();
    const std::string out = report(1);
    EXPECT_NE(out.find("game root: not found under Steam's library folders; pass --root -- MISSING\n"), std::string::npos);
    // Without a game root the log path is reduced to its bare file name.
    EXPECT_NE(out.find("log:       kcd.log (not there yet)\n"), std::string::npos);
    EXPECT_NE(out.find("%USER%:    NOT FOUND (not there yet)\n"), std::string::npos);
    // Without either folder no turn goes under the working folder.
    EXPECT_NE(out.find("turns will be written to:\n"
                       "  none yet: no game folder was found and no user folder given; pass --root\nworld:"),
              std::string::npos);
    EXPECT_NE(out.find("world:     " + t("game") + " -- MISSING\n"), std::string::npos);
    EXPECT_NE(out.find("model:     " + t("weights.gguf") + " -- MISSING\n"), std::string::npos);
    EXPECT_NE(out.find("embedder:  none found (models/embeddinggemma-*.gguf); souls answer from the sheet alone\n"),
              std::string::npos);
    // The closing line is 52 characters long including its line end, so this compares exactly the
    // last line.
    EXPECT_EQ(out.substr(out.size() - 52), "NOT READY: something required is missing, see above\n");
}

TEST_F(Where, RootThatDoesNotExistGetsNoTurnFolder) {
    // Here the user folder exists and the game folder does not, the reverse of the baseline. The
    // result is still 0, because a root that was given counts as found even when no such folder
    // exists.
    fs::create_directories(temp / "user");
    args.root = t("typo/game");
    std::string out = report(0);
    EXPECT_NE(out.find("turns will be written to:\n"
                       "  " + quoted_path(t("user/ostrevane/turn_1.txt")) + "\n"
                       "  (none under " + quoted_path(t("typo/game")) + ": the game folder does not exist, and game "
                       "mode makes no folder inside it until it does)\nworld:"),
              std::string::npos)
        << out;
    // The report must not create the folders it talks about.
    EXPECT_FALSE(fs::exists(temp / "typo"));

    // With both folders gone each gets its own explanation, and the general "none yet" line must
    // stay away.
    fs::remove(temp / "user");
    out = report(0);
    EXPECT_NE(out.find("turns will be written to:\n  (none under " + quoted_path(t("user")) + ": "), std::string::npos)
        << out;
    EXPECT_NE(out.find("  (none under " + quoted_path(t("typo/game")) + ": "), std::string::npos) << out;
    EXPECT_EQ(out.find("none yet"), std::string::npos) << out;
}

TEST_F(Where, UserFolderAloneIsNotATurnFolderUnderTheWorkingFolder) {
    args.user.clear();
    const std::string out = report(0);
    // An empty user folder would turn the path into a relative one starting at ostrevane. The
    // opening quote in the search text finds just that case and passes over the full paths, which
    // end the same way.
    EXPECT_EQ(out.find("\"ostrevane/turn_1.txt\""), std::string::npos);
    EXPECT_NE(out.find("turns will be written to:\n  " + quoted_path(t("game/ostrevane/turn_1.txt")) + "\n"),
              std::string::npos);
}

TEST_F(Where, RelativeUserFolderIsLeftOutAsGameModeLeavesIt) {
    // A relative folder would be resolved against the working folder, so it must yield no turn
    // path and be explained instead.
    args.user = "user";
    const std::string out = report(0);
    EXPECT_EQ(out.find("user/ostrevane/turn_1.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("turns will be written to:\n  " + quoted_path(t("game/ostrevane/turn_1.txt")) + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("  (not under \"user\": the user folder is not a full path, and game mode writes nothing "
                       "to the working folder)\n"),
              std::string::npos)
        << out;
    // Now no usable folder is left and none is merely absent, so the general line appears. The
    // result becomes 1 because the game root is missing.
    args.root.clear();
    EXPECT_NE(report(1).find("  none yet: no game folder was found and no user folder given; pass --root\n"),
              std::string::npos);
}

TEST_F(Where, FileThatIsNoPersonaDatabaseIsNotReady) {
    // Replaces the good database with plain text. The file still exists, so only opening it can
    // show that it is unusable.
    write_file(temp / "npcs.sqlite", "these are no souls");
    EXPECT_NE(report(1).find("personas:  " + t("npcs.sqlite") +
                             " is not a persona database: file is not a database -- NOT READY\n"),
              std::string::npos);
}

TEST_F(Where, OllamaIsNotAsked) {
    args.canned = false;
    args.ollama = true;
    // The address is only copied into the row. The result is 0 whether or not a server answers
    // there.
    args.host = "http://127.0.0.1:9";
    args.options.model = "tiny:1b";
    EXPECT_NE(report(0).find("model:     Ollama at http://127.0.0.1:9, model tiny:1b (not probed)\n"), std::string::npos);
}

TEST_F(Where, VoiceLinesWithoutQuavel) {
    args.no_voice = false;
    args.mic = true;
    args.voices_dir = temp / "voices";
    // The first line is a heading that does not count, so the voices row below says 1 imported.
    write_file(temp / "voices" / "voices.txt", "# name\tnote\nanna\tclear\n");
    write_file(temp / "voices" / "facials.txt", "x");
    write_file(temp / "voices" / "phrases" / "a.opus", "x");
    write_file(temp / "voices" / "phrases" / "b.opus", "x");
    // This file sits beside the two .opus files to show that the phrase count of 2 goes by
    // extension.
    write_file(temp / "voices" / "phrases" / "index.txt", "x");
    const std::string out = report(1);
    // Only the missing Quavel model makes this report fail. The absent lexicon and speech model
    // get plain rows that say what happens instead.
    EXPECT_NE(out.find("voice:     no Quavel model (models/quavel, or QUAVEL_MODEL_DIR; scripts/fetch_models.sh --only "
                       "quavel) -- MISSING\n"
                       "voices:    : 0 voice(s), 1 imported\n"
                       "facials:   " + t("voices/facials.txt") + " (0 MB)\n"
                       "lexicon:   no lexicon.tsv beside the voices; the mouth's shapes are read from the words' letters\n"
                       "phrases:   " + t("voices/phrases") + ": 2 line(s) spoken ahead\n"
                       "ear:       no medium-streaming-en in the ostrevane_voice cache; the say row is typed into\n"),
              std::string::npos)
        << out;

    // The same part is treated more strictly once it is named: a speech model given by path and
    // not found is MISSING.
    args.stt_model = temp / "no-model";
    args.no_phrase_cache = true;
    const std::string more = report(1);
    EXPECT_NE(more.find("phrases:   off (--no-phrase-cache); every line is spoken live\n"), std::string::npos);
    EXPECT_NE(more.find("ear:       " + t("no-model") + " -- MISSING\n"), std::string::npos);
}

TEST_F(Where, SizeNoteAndCounts) {
    const fs::path big = temp / "big.bin";
    write_file(big, "");
    // Sets the length without writing the bytes. 1500000 divided by 1000000 is cut to 1, and
    // 999999 gives 0.
    fs::resize_file(big, 1500000);
    EXPECT_EQ(size_note(big), " (1 MB)");
    fs::resize_file(big, 999999);
    EXPECT_EQ(size_note(big), " (0 MB)");
    EXPECT_EQ(size_note(temp / "absent"), "");
    // Of the three entries made here, b.opus.part does not count because its last extension is
    // .part, while the folder c.opus does, since only the name is looked at. That makes 2.
    write_file(temp / "d" / "a.opus", "");
    write_file(temp / "d" / "b.opus.part", "");
    fs::create_directories(temp / "d" / "c.opus");
    EXPECT_EQ(count_with_extension(temp / "d", ".opus"), 2u);
    EXPECT_EQ(count_with_extension(temp / "absent", ".opus"), 0u);
}

TEST_F(Where, QuotedPathsAndABadModId) {
    // The name holds quotes and a backslash to exercise the escaping. The folder need not be
    // created, because the row for an absent root prints the path too.
    args.root = (temp / "game" / "a \"q\" b\\c").string();
    EXPECT_NE(report(0).find("  (none under " + quoted_path(args.root) + ": the game folder does not exist"),
              std::string::npos);
    args.modid = "../../elsewhere";
    // The call throws before it can return a code, so this case goes to report_where directly and
    // not through report().
    std::ostringstream out;
    EXPECT_THROW(report_where(args, out), std::invalid_argument);
}

TEST_F(Where, ProgramExitsWithTheReport) {
    const std::vector<std::string> ready = {"--where", "--root", t("game"), "--user", t("user"), "--world", t("world.txt"),
                                            "--personas", t("npcs.sqlite"), "--canned", "--embed-gguf", t("embed.gguf"),
                                            "--no-voice", "--no-mic"};
    const testing::AppRun ok = testing::run_app(ready, "", temp / "work");
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out.substr(ok.out.size() - 6), "ready\n");

    std::vector<std::string> missing = ready;
    // Element 6 is the value after --world, so only the world file changes between the two runs.
    missing[6] = t("absent.txt");
    const testing::AppRun bad = testing::run_app(missing, "", temp / "work");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.out.find("world:     " + t("absent.txt") + " -- MISSING\n"), std::string::npos);
}

}  // namespace
}  // namespace ostrevane
