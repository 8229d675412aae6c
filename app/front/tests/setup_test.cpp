/*
 * Calls the app's set-up helpers directly in the test process and checks what they return and the
 * exact text they print. The helpers read a text file, pick the phrase cache folder, and open the
 * knowledge base, the voice and the language model from one Args value. A test changes a field of
 * Args between calls, so later checks in a test build on the settings made before them. Printed
 * text is caught by starting a capture before the call and fetching it straight after.
 */
#include "app/front/setup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "app/voice/speaker.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::TempDir;
using testing::write_file;

// All carriage returns and line feeds at the end go, however many and in whatever mix, and those
// inside the text stay. "text\n\n\n\r\n" becomes "text", and a file of line ends alone becomes
// empty.
TEST(ReadTextFile, DropsTrailingLineEndsOnly) {
    TempDir dir;
    const struct {
        std::string bytes, expected;
    } cases[] = {
        {"line one\r\nline two\r\n", "line one\r\nline two"},
        {"text\n\n\n\r\n", "text"},
        {"\r\n\n", ""},
        {"a\rb", "a\rb"},
    };
    for (const auto& c : cases) {
        write_file(dir / "f.txt", c.bytes);
        EXPECT_EQ(read_text_file((dir / "f.txt").string()), c.expected);
    }
    try {
        read_text_file((dir / "missing.txt").string());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + (dir / "missing.txt").string());
    }
    // A folder exists but has no text, so it must raise an error and not pass for an empty file.
    EXPECT_THROW(read_text_file(dir.path().string()), std::runtime_error);
}

// With false the default folder counts only once it exists; with true it is returned even while it
// is missing.
TEST(PhraseCacheDir, GivenFolderDefaultFolderOrNone) {
    TempDir dir;
    Args args;
    args.voices_dir = dir / "voices";
    EXPECT_EQ(phrase_cache_dir(args, false), std::filesystem::path());  // no "phrases" folder yet
    EXPECT_EQ(phrase_cache_dir(args, true), dir / "voices" / "phrases");
    std::filesystem::create_directories(dir / "voices" / "phrases");
    EXPECT_EQ(phrase_cache_dir(args, false), dir / "voices" / "phrases");

    // A folder given outright is returned without having to exist, and it wins over the default
    // one, which exists by now.
    args.phrase_cache = dir / "elsewhere";
    EXPECT_EQ(phrase_cache_dir(args, false), dir / "elsewhere");
    // Turning the cache off beats the given folder when the flag is false, but a call with true
    // ignores the switch and still gets the folder.
    args.no_phrase_cache = true;
    EXPECT_EQ(phrase_cache_dir(args, false), std::filesystem::path());
    EXPECT_EQ(phrase_cache_dir(args, true), dir / "elsewhere");
}

// SQLite writes nothing to disk until something is stored, so one unrelated table makes this a
// real database file that lacks every table the app looks for.
void make_empty_database(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE unrelated (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

std::string knowledge_lines(const Args& args, bool* opened = nullptr) {
    ::testing::internal::CaptureStdout();
    const Knowledge k = open_knowledge(args);
    if (opened != nullptr) *opened = k.base != nullptr;
    return ::testing::internal::GetCapturedStdout();
}

TEST(OpenKnowledge, SaysWhySoulsAnswerFromTheSheetAlone) {
    TempDir dir;
    Args args;
    args.knowledge = false;
    args.personas = (dir / "npcs.sqlite").string();
    EXPECT_EQ(knowledge_lines(args), "knowledge:  off (--no-knowledge), so the model answers from the sheet alone\n");

    args.knowledge = true;
    const std::string missing = knowledge_lines(args);
    EXPECT_EQ(missing.rfind("knowledge:  cannot read " + args.personas + " (", 0), 0u) << missing;
    // Opening a missing database with SQLite's defaults would create it, so this checks that the
    // failed attempt left no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "npcs.sqlite"));

    make_empty_database(dir / "npcs.sqlite");
    // The vectors file is put beside the database so that the message is about the missing tables
    // and not about a missing neighbour.
    make_empty_database(dir / "npcs-vectors.sqlite");
    // Starts as true, so the false checked below must have been set by the call.
    bool opened = true;
    EXPECT_EQ(knowledge_lines(args, &opened),
              "knowledge:  " + args.personas +
                  " has no knowledge tables (run build_kcd2_knowledge.py), so every soul answers from the sheet alone\n");
    EXPECT_FALSE(opened);
}

TEST(OpenVoice, MakesTheSpeakerUnlessTurnedOff) {
    TempDir dir;
    testing::ScopedEnv off("QUAVEL_OFF", "");  // no engine: the set-up alone
    testing::ScopedEnv device("OSTREVANE_AUDIO_OUT", "null");
    Args args;
    args.voices_dir = dir.path();
    args.no_phrase_cache = true;
    args.no_voice = true;
    EXPECT_EQ(open_voice(args, true), nullptr);

    args.no_voice = false;
    // The prefix with nothing after it selects a Kokoro voice but names none, which yields no
    // speaker and one line on standard error.
    args.voice = "kokoro_";
    args.voice_given = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open_voice(args, false), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "voice: a Kokoro voice needs a name\n");

    args.voice = "tarvo";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto speaker = open_voice(args, false);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "voice: tarvo (cloned voices; Kokoro is not in this build)\n");
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(speaker->voice(), "tarvo");
}

TEST(OpenLlm, CannedTouchesNothing) {
    Args args;
    args.canned = true;
    // The path leads nowhere, so an attempt to load the weights would show up; canned replies must
    // win before the path is looked at.
    args.gguf = "/no/such/weights.gguf";
    ::testing::internal::CaptureStdout();
    const auto llm = open_llm(args);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(llm, nullptr);
    EXPECT_EQ(llm->describe(), "canned replies, no model");
}

}  // namespace
}  // namespace ostrevane
