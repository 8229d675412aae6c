// Which mode the program runs, and how each ends, through the real program.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/voice/quavel_engine.h"
#include "app/voice/speaker.h"
#include "tests/support/app_process.h"
#ifndef _WIN32
#include "tests/support/file_size_limit.h"
#endif
#include "tests/support/scoped_env.h"
#include "tests/support/voice_files.h"

namespace ostrevane {
namespace {

using testing::run_app;
using testing::TempDir;
using testing::write_file;
using namespace std::string_literals;

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir_ / "setting.txt", "Bohemia, 1403."); }

    // Runs in the temporary folder, where the default voices folder lives.
    testing::AppRun run(const std::vector<std::string>& args, const std::string& input = "") {
        return run_app(args, input, dir_.path());
    }
    void make_voices() {
        std::filesystem::create_directories(dir_ / "data/kcd2/voices");
        write_file(dir_ / "data/kcd2/voices/voices.txt", "# imported\nkokoro_af_heart\twarm\nbm_p286\n\n");
        write_file(dir_ / "data/kcd2/voices/bm_p286.kokorovoice", "");
        write_file(dir_ / "data/kcd2/voices/x.kokorovoice", "");
    }
    // A synthesis assets folder as the voice looks for it.
    std::string make_tts_root() {
        std::filesystem::create_directories(dir_ / "tts/kokoro");
        std::filesystem::create_directories(dir_ / "tts/en_gb");
        write_file(dir_ / "tts/kokoro/prosody.model.ort", "");
        return (dir_ / "tts").string();
    }

    TempDir dir_;
};

TEST_F(DispatchTest, VoicesAreListedBeforeAnyOtherMode) {
    auto r = run({"--voices", "--game", "--canned"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ostrevane_app: no imported voices in \"data/kcd2/voices\"\n");

    make_voices();
    r = run({"--voices", "--game", "--canned"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "af_heart\twarm\nbm_p286\nx\n");
}

// The list file in its order, repeats and notes as they stand, then the voice
// files it does not name.
TEST_F(DispatchTest, VoiceListTakesTheListFileThenTheVoiceFiles) {
    struct Case {
        std::string list;  // voices.txt; empty for none
        std::vector<std::string> files;
        int exit_code;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"bm_p286\tlow\n\tno name\n  kokoro_  \nbm_p286\n#bm_x\n kokoro_af_heart \t a note \n", {"af_heart.kokorovoice"},
         0, "bm_p286\tlow\nbm_p286\naf_heart\t a note \n"},
        {"", {"a.kokorovoice", "b.kokorovoice.bak", "c.KOKOROVOICE"}, 0, "a\n"},
        {"# imported\n\n\t\n", {"b.kokorovoice.bak"}, 1, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const std::filesystem::path voices = dir_ / std::to_string(n++) / "data/kcd2/voices";
        std::filesystem::create_directories(voices);
        if (!c.list.empty()) write_file(voices / "voices.txt", c.list);
        for (const std::string& f : c.files) write_file(voices / f, "");
        const testing::AppRun r = run_app({"--voices"}, "", voices.parent_path().parent_path().parent_path());
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.exit_code == 0 ? "" : "ostrevane_app: no imported voices in \"data/kcd2/voices\"\n");
    }
}

TEST_F(DispatchTest, VoiceModesRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--speak", "Hello.", "--no-voice"}, "ostrevane_app: --speak needs the voice; leave off --no-voice\n"},
        {{"--hear", "3"}, "ear: no Ostrevane speech model found; pass --stt-model\n"},
        {{"--bake-phrases", "lines.txt", "--no-voice"},
         "ostrevane_app: --bake-phrases needs the voice; leave off --no-voice\n"},
        {{"--render", "no\"such.txt"}, "ostrevane_app: cannot read \"no\\\"such.txt\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(DispatchTest, RenderChecksItsAssetsAndLines) {
    for (const char* unreadable : {"no-such-batch.txt", "data"}) {
        std::filesystem::create_directories(dir_ / "data");
        const auto r = run({"--render", unreadable});
        EXPECT_EQ(r.exit_code, 1) << unreadable;
        EXPECT_EQ(r.err, "ostrevane_app: cannot read \"" + std::string(unreadable) + "\"\n");
    }

    write_file(dir_ / "batch.txt", "# voice, wav, words\r\n\r\ntarvo\tone.wav\n");
    auto r = run({"--render", "batch.txt", "--no-voice"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "voice: no Ostrevane Voice assets found. Pass --tts-root, or set\n"
              "  OSTREVANE_TTS_ROOT to the directory that holds kokoro/ and en_gb/.\n");

    const std::string root = make_tts_root();
    r = run({"--render", "batch.txt", "--tts-root", root});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "ostrevane_app: line 3 of \"batch.txt\" not rendered: it has only two fields (--render lines are "
              "voice, tab, wav path, tab, text)\n"
              "ostrevane_app: 1 of 1 lines in \"batch.txt\" not rendered\n");

    write_file(dir_ / "batch.txt", "# only a comment\n\n");
    r = run({"--render", "batch.txt", "--tts-root", root});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ostrevane_app: no lines in \"batch.txt\"\n");
}

TEST_F(DispatchTest, ListeningNeedsAPositiveNumber) {
    // --hear 0 falls through to the terminal conversation (--serve 0 is
    // refused with the other bad values).
    const auto r = run({"--canned", "--hear", "0"}, "/quit\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("canned replies, no model\nworld 14 chars\n", 0), 0u);
    EXPECT_NE(r.out.find("\nsheet 499 chars\n"), std::string::npos);
}

TEST_F(DispatchTest, BackEndsThatCannotBeOpenedEndWithOne) {
    auto r = run({"--ollama", "--host", "http://127.0.0.1:1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ostrevane_app: nothing answering at http://127.0.0.1:1\n");
    EXPECT_EQ(r.out, "");

    r = run({"--model", "no-such-model:x"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "ostrevane_app: no weights found for no-such-model:x.\n"
              "  Either --gguf PATH, or `ollama pull no-such-model:x` and this will read the blob it stores.\n");

    write_file(dir_ / "bad.gguf", "not weights at all");
    r = run({"--gguf", (dir_ / "bad.gguf").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "loading bad.gguf ...\n");
    // The back end's own failure text ends the error stream, after whatever
    // llama.cpp reported on the way.
    ASSERT_GE(r.err.size(), 2u);
    const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
    const std::string last_line = r.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(last_line.rfind("ostrevane_app: ", 0), 0u) << r.err;

    // An embedding model is refused before llama.cpp is asked to chat with it.
    const std::string embed = std::string(OSTREVANE_FIXTURE_DIR) + "/tiny-embed.gguf";
    r = run({"--gguf", embed});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("ostrevane_app: " + embed + " is an embedding model, not a chat model\n")) << r.err;
}

}  // namespace
}  // namespace ostrevane

namespace ostrevane {
namespace {

// The voice's modes with the generated Quavel model behind the interface.
class VoiceModesTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        std::filesystem::create_directories(dir_ / "data/kcd2/voices");
        model_ = std::make_unique<testing::ScopedEnv>("QUAVEL_MODEL_DIR",
                                                      testing::make_quavel_folder(dir_ / "models").string());
    }
    // The line as the engine itself speaks it in a voice of the model folder.
    std::vector<int16_t> spoken_in(const std::string& voice, const std::string& text) const {
        ::testing::internal::CaptureStderr();
        QuavelEngine engine(dir_ / "models" / "quavel", "");
        std::vector<int16_t> samples = engine.speak(voice, text).samples;
        ::testing::internal::GetCapturedStderr();
        return samples;
    }
    testing::ScopedEnv off_{"QUAVEL_OFF", std::nullopt};
    testing::ScopedEnv played_{"OSTREVANE_AUDIO_OUT", "wav:" + (dir_ / "played.wav").string()};
    std::unique_ptr<testing::ScopedEnv> model_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(VoiceModesTest, SpeakWritesOrPlaysTheLine) {
    auto r = run({"--speak", "Good day to you.", "--actor", "tarvo", "--out", "line.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "\nline.wav\n")) << r.out;
    const testing::WavData wav = testing::read_wav(dir_ / "line.wav");
    EXPECT_EQ(wav.rate, 24000u);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits, 16);
    ASSERT_GT(wav.samples.size(), 0u);
    EXPECT_EQ(wav.data_size, wav.samples.size() * 2);
    EXPECT_EQ(wav.riff_size, wav.data_size + 36);
    const std::vector<int16_t> tarvo = spoken_in("tarvo", "Good day to you.");
    EXPECT_EQ(wav.samples, tarvo);

    // Played through the sound layer, in the speaker's own voice.
    r = run({"--speak", "Good day to you.", "--voice", "tarvo"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testing::read_wav(dir_ / "played.wav").samples, wav.samples);

    // The actor's voice over the speaker's own, which is taken without one.
    const std::vector<int16_t> mirel = spoken_in("mirel", "Good day to you.");
    ASSERT_NE(mirel, tarvo);
    r = run({"--speak", "Good day to you.", "--voice", "tarvo", "--actor", "mirel"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testing::read_wav(dir_ / "played.wav").samples, mirel);
    r = run({"--speak", "Good day to you.", "--voice", "mirel"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testing::read_wav(dir_ / "played.wav").samples, mirel);
}

TEST_F(VoiceModesTest, RenderWritesOneFilePerLine) {
    write_file(dir_ / "batch.txt", "tarvo\tone.wav\tGood day.\ntarvo\tout/two.wav\tWell met.\nmirel\tthree.wav\tAye.\n");
    const auto r = run({"--render", "batch.txt", "--tts-root", make_tts_root()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "voice: tarvo\none.wav\nout/two.wav\nvoice: mirel\nthree.wav\n")) << r.out;
    // Each line in the voice its row names.
    EXPECT_EQ(testing::read_wav(dir_ / "one.wav").samples, spoken_in("tarvo", "Good day."));
    EXPECT_EQ(testing::read_wav(dir_ / "out/two.wav").samples, spoken_in("tarvo", "Well met."));
    EXPECT_EQ(testing::read_wav(dir_ / "three.wav").samples, spoken_in("mirel", "Aye."));
}

// A row that fails is named and the rows after it are still written; the
// run ends with one. A row that is no row is named by its line number, the
// comment and empty lines counted.
TEST_F(VoiceModesTest, RenderGoesOnPastAFailedRow) {
    std::filesystem::create_directories(dir_ / "taken.wav");
    write_file(dir_ / "batch.txt",
               "tarvo\tone.wav\tGood day.\n"
               "tarvo\ttaken.wav\tWell met.\n"
               "# the stranger\n"
               "\n"
               "tarvo\tempty.wav\t\r\n"
               " \tnameless.wav\tAye.\n"
               "tarvo\tshort.wav\n"
               "tarvo\n"
               "tarvo\ttwo.wav\tFarewell.\n");
    const auto r = run({"--render", "batch.txt", "--tts-root", make_tts_root()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.out, "voice: tarvo\none.wav\nvoice: tarvo\ntwo.wav\n")) << r.out;
    EXPECT_TRUE(has(r.err, "ostrevane_app: \"taken.wav\" not rendered: cannot write taken.wav: it is a folder\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "ostrevane_app: \"nameless.wav\" not rendered: a Kokoro voice needs a name\n")) << r.err;
    const std::string form = " (--render lines are voice, tab, wav path, tab, text)\n";
    for (const char* row : {"line 5 of \"batch.txt\" not rendered: its text is empty",
                                   "line 7 of \"batch.txt\" not rendered: it has only two fields",
                                   "line 8 of \"batch.txt\" not rendered: it has one field"})
        EXPECT_TRUE(has(r.err, "ostrevane_app: " + std::string(row) + form)) << r.err;
    EXPECT_TRUE(has(r.err, "ostrevane_app: 5 of 7 lines in \"batch.txt\" not rendered\n")) << r.err;
    EXPECT_EQ(testing::read_wav(dir_ / "one.wav").samples, spoken_in("tarvo", "Good day."));
    EXPECT_EQ(testing::read_wav(dir_ / "two.wav").samples, spoken_in("tarvo", "Farewell."));
    for (const char* unmade : {"nameless.wav", "empty.wav", "short.wav"})
        EXPECT_FALSE(std::filesystem::exists(dir_ / unmade)) << unmade;
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "taken.wav"));
}

// A row holding a NUL is refused whole: the path and the text would end at
// it, writing "z2" for "z2\0.wav" and saying "Good" for "Good\0 day.". So is
// a text longer than a line made whole may be, before any of it is made. A
// byte order mark at the file's start is no part of the first voice's name.
TEST_F(VoiceModesTest, RenderRefusesRowsItWouldCutAndTakesAByteOrderMark) {
    write_file(dir_ / "notes", "the user's notes");
    const std::string long_text = "Good day to you. " + std::string(kMaxWholeLineBytes, 'a');
    write_file(dir_ / "batch.txt", "\xEF\xBB\xBFtarvo\tone.wav\tGood day.\n"
                                   "tarvo\tz2\0.wav\tFarewell.\n"
                                   "tarvo\tnotes\0.wav\tAye.\n"
                                   "tarvo\tgood.wav\tGood\0 day.\n"s +
                                       "tarvo\tlong.wav\t" + long_text + "\r\n" +
                                       "mirel\t\u0158e\u010d \u0416.wav\tWell met.\n");
    const auto r = run({"--render", "batch.txt", "--tts-root", make_tts_root()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.out, "voice: tarvo\none.wav\nvoice: mirel\n\u0158e\u010d \u0416.wav\n")) << r.out;
    for (int line : {2, 3, 4})
        EXPECT_TRUE(has(r.err, "ostrevane_app: line " + std::to_string(line) +
                                   " of \"batch.txt\" not rendered: it holds a NUL byte\n"))
            << r.err;
    EXPECT_TRUE(has(r.err, "ostrevane_app: line 5 of \"batch.txt\" not rendered: its text has " +
                               std::to_string(long_text.size()) + " bytes, more than the " +
                               std::to_string(kMaxWholeLineBytes) + " a line may have\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "ostrevane_app: 4 of 6 lines in \"batch.txt\" not rendered\n")) << r.err;
    EXPECT_EQ(testing::read_wav(dir_ / "one.wav").samples, spoken_in("tarvo", "Good day."));
    EXPECT_EQ(testing::read_wav(dir_.path() / std::filesystem::path(u8"\u0158e\u010d \u0416.wav")).samples,
              spoken_in("mirel", "Well met."));
    EXPECT_EQ(testing::read_file(dir_ / "notes"), "the user's notes");
    for (const char* unmade : {"z2", "good.wav", "long.wav"})
        EXPECT_FALSE(std::filesystem::exists(dir_ / unmade)) << unmade;
}

// --speak --out makes the folders its path lacks, and makes its line whole as
// a row does, within the same bound.
TEST_F(VoiceModesTest, SpeakToAFileMakesItsFoldersAndTakesNoLongerTextThanARow) {
    const std::string text = "Good day to you." + std::string(kMaxWholeLineBytes - 15, 'a');
    auto r = run({"--speak", text, "--actor", "tarvo", "--out", "new/deeper/line.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "ostrevane_app: voice: the line has " + std::to_string(text.size()) +
                               " bytes, more than the " + std::to_string(kMaxWholeLineBytes) + " a line may have\n"))
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new"));

    r = run({"--speak", "Good day to you.", "--actor", "tarvo", "--out", "new/deeper/line.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testing::read_wav(dir_ / "new/deeper/line.wav").samples, spoken_in("tarvo", "Good day to you."));
}

// A row that is no row is named by its line number and counted, and the
// rows after it are still baked.
TEST_F(VoiceModesTest, BakeGoesOnPastAMalformedRow) {
    write_file(dir_ / "bake.txt",
               "\xEF\xBB\xBFtarvo\tGood day to you.\n"
               "tarvo Good day.\n"
               "# the stranger\n"
               "tarvo\t\r\n"
               "tarvo\tGood\0 day.\n"
               "tarvo\tWell met.\n"s);
    const auto r = run({"--bake-phrases", "bake.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.out, "baking: tarvo  Good day to you.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "baking: tarvo  Well met.\n")) << r.out;
    EXPECT_FALSE(has(r.out, "baking: tarvo  Good\n")) << r.out;
    EXPECT_TRUE(has(r.out, "cached 2 lines in ")) << r.out;
    const std::string form = " (--bake-phrases lines are actor, tab, text)\n";
    for (const std::string& row : {"line 2 of \"bake.txt\" not baked: it has one field" + form,
                                   "line 4 of \"bake.txt\" not baked: its text is empty" + form,
                                   std::string("line 5 of \"bake.txt\" not baked: it holds a NUL byte\n")})
        EXPECT_TRUE(has(r.err, "ostrevane_app: " + row)) << r.err;
    EXPECT_TRUE(has(r.err, "ostrevane_app: 3 of 5 lines in \"bake.txt\" not baked\n")) << r.err;
    const std::string index = testing::read_file(dir_ / "data/kcd2/voices/phrases/index.tsv");
    EXPECT_TRUE(has(index, "\tGood day to you.\n")) << index;
    EXPECT_TRUE(has(index, "\tWell met.\n")) << index;
    EXPECT_FALSE(has(index, "\tGood\n")) << index;
}

// The start of a long row is shown in whole characters: the 72nd byte here
// is the first of "\u00e9".
TEST_F(VoiceModesTest, BakeShowsTheStartOfALongRowInWholeCharacters) {
    const std::string text = std::string(71, 'a') + "\u00e9 and more.";
    write_file(dir_ / "bake.txt", "tarvo\t" + text + "\n");
    const auto r = run({"--bake-phrases", "bake.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "baking: tarvo  " + std::string(71, 'a') + "...\n")) << r.out;
}

TEST_F(VoiceModesTest, BakedLinesAreSpokenFromTheCache) {
    write_file(dir_ / "bake.txt", "tarvo\tGood day to you.\n");
    auto r = run({"--bake-phrases", "bake.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "baking: tarvo  Good day to you.\n")) << r.out;
    const std::string phrases = (std::filesystem::path("data/kcd2/voices") / "phrases").string();
    EXPECT_TRUE(has(r.out, "cached 1 lines in " + phrases)) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "data/kcd2/voices/phrases/index.tsv"));

    testing::ScopedEnv off("QUAVEL_OFF", "1");
    r = run({"--speak", "Good day to you.", "--actor", "tarvo"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "voice: tarvo speaks a cached line\n")) << r.err;
    EXPECT_GT(testing::read_wav(dir_ / "played.wav").samples.size(), 0u);
}

TEST_F(VoiceModesTest, SpeakEndsWithOneWhenTheLineWentUnheard) {
    const struct {
        const char* name;
        std::string model;  // QUAVEL_MODEL_DIR; empty keeps the generated model
        std::string device;
        std::string reason;
    } cases[] = {
        {"no voice model", (dir_ / "nowhere" / "quavel").string(), "wav:" + (dir_ / "played.wav").string(),
         "voice: clone tarvo produced no audio, not spoken\n"},
        {"no sound device", "", "no-such-sound-device", "voice: could not open the audio output \"no-such-sound-device\" ("},
        {"unwritable wav", "", "wav:" + (dir_ / "no-folder" / "played.wav").string(),
         "voice: " + (dir_ / "no-folder" / "played.wav").string() + " cannot be written: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::optional<testing::ScopedEnv> model;
        if (!c.model.empty()) model.emplace("QUAVEL_MODEL_DIR", c.model);
        testing::ScopedEnv device("OSTREVANE_AUDIO_OUT", c.device);
        const auto r = run({"--speak", "Good day to you.", "--actor", "tarvo"});
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_TRUE(has(r.err, c.reason)) << c.name << ": " << r.err;
        EXPECT_TRUE(has(r.err, "ostrevane_app: the line was neither played nor written\n")) << c.name << ": " << r.err;
    }
}

// The runtime's first environment reads the whole command line; 64 KB of it
// once overflowed the stack there.
TEST_F(VoiceModesTest, SpeakTakesASixtyFourKilobyteText) {
    const std::string text = "Good day to you." + std::string(65536 - 16, ' ');
    const auto r = run({"--speak", text, "--actor", "tarvo"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(testing::read_wav(dir_ / "played.wav").samples.size(), 0u);
}

// A write that fails partway (here the file-size limit, as a full disk would)
// leaves the old file whole and no part file beside it.
TEST_F(VoiceModesTest, OutAndRenderKeepTheOldFileWhenTheWriteFails) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file-size limit on the child (POSIX setrlimit), which Windows does not have";
#else
    write_file(dir_ / "line.wav", "the old line");
    write_file(dir_ / "batch.txt", "tarvo\tline.wav\tGood day to you.\n");
    const std::vector<std::vector<std::string>> runs = {
        {"--speak", "Good day to you.", "--actor", "tarvo", "--out", "line.wav"},
        {"--render", "batch.txt", "--tts-root", make_tts_root()},
    };
    for (const auto& args : runs) {
        const auto r = [&] {
            const testing::FileSizeLimit limit(8192);  // inherited by the program
            return run(args);
        }();
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_TRUE(has(r.err, "cannot write line.wav: File too large\n")) << r.err;
        EXPECT_EQ(testing::read_file(dir_ / "line.wav"), "the old line") << args[0];
        EXPECT_TRUE(testing::part_files(dir_.path()).empty()) << args[0];
    }
    // What a run killed before its rename would have left goes with the next
    // write of the file.
    write_file(part_beside(dir_ / "line.wav", 5), "half a line");
    const auto r = run(runs[0]);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(testing::read_wav(dir_ / "line.wav").samples.size(), 0u);
    EXPECT_TRUE(testing::part_files(dir_.path()).empty());
#endif
}

// Another user's link in a folder where everyone may make files is not
// followed: the file it names keeps its bytes and the run says why.
TEST_F(VoiceModesTest, OutRefusesALinkAnotherUserPlantedInASharedFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no sticky folders";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
    std::filesystem::create_directory(dir_ / "tmp");
    ASSERT_EQ(::chmod((dir_ / "tmp").c_str(), 01777), 0);
    write_file(dir_ / "bashrc", "precious");
    std::filesystem::create_symlink(dir_ / "bashrc", dir_ / "tmp/line.wav");
    ASSERT_EQ(::lchown((dir_ / "tmp/line.wav").c_str(), 65534, 65534), 0);
    const auto r = run({"--speak", "Good day to you.", "--actor", "tarvo", "--out", "tmp/line.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "cannot write tmp/line.wav: it is a link of another user in a folder where everyone may "
                           "make files\n"))
        << r.err;
    EXPECT_EQ(testing::read_file(dir_ / "bashrc"), "precious");
    EXPECT_TRUE(testing::part_files(dir_.path()).empty());
#endif
}

// Standard output named as the path gets the WAV alone, as a stream: the
// status lines go to standard error, and the file it was sent to is written
// at its end, not replaced.
TEST_F(VoiceModesTest, OutToStandardOutputCarriesTheWavAlone) {
    const std::vector<std::string> speak = {"--speak", "Good day to you.", "--actor", "tarvo", "--out"};
    auto with_out = [&](const std::string& path) {
        std::vector<std::string> args = speak;
        args.push_back(path);
        return args;
    };
    ASSERT_EQ(run(with_out("take.wav")).exit_code, 0);
    const std::string take = testing::read_file(dir_ / "take.wav");

    // The very file standard output was sent to, by its own name.
    TempDir io("ostrevane-app-run");
    testing::AppProcess same(with_out((io / "stdout.txt").string()), io.path(), dir_.path(), {});
    same.close_input();
    EXPECT_EQ(same.wait(600.0), 0) << same.err();
    EXPECT_EQ(same.out(), take);
    EXPECT_TRUE(has(same.err(), "(cloned voices")) << same.err();
#ifndef _WIN32
    // Through the shell's own redirections.
    write_file(dir_ / "batch.txt", "tarvo\t/dev/stdout\tGood day to you.\n");
    const std::string render = "--render batch.txt --tts-root '" + make_tts_root() + "'";
    auto shell = [&](const std::string& command) {
        const std::string line = "cd '" + dir_.path().string() + "' && '" + OSTREVANE_APP_PATH + "' " + command;
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string speak_line = "--speak 'Good day to you.' --actor tarvo --out /dev/stdout";
    for (const std::string& mode : {speak_line, render}) {
        SCOPED_TRACE(mode);
        shell(mode + " 2>err.txt | cat > piped.wav");
        EXPECT_EQ(testing::read_file(dir_ / "piped.wav"), take);
        const std::string err = testing::read_file(dir_ / "err.txt");
        EXPECT_TRUE(has(err, "voice: ")) << err;
        EXPECT_TRUE(has(err, "\n/dev/stdout\n")) << err;

        write_file(dir_ / "log.txt", "earlier\n");
        EXPECT_EQ(shell(mode + " >> log.txt 2>err.txt"), 0) << testing::read_file(dir_ / "err.txt");
        EXPECT_EQ(testing::read_file(dir_ / "log.txt"), "earlier\n" + take);
    }

    // Closed, standard output takes nothing: not the file that would take
    // its descriptor, and no row counts as written.
    EXPECT_EQ(shell(speak_line + " >&- 2>err.txt"), 1);
    EXPECT_EQ(testing::read_file(dir_ / "err.txt"), "ostrevane_app: cannot write: standard output is closed\n");
    write_file(dir_ / "batch.txt", "tarvo\t/dev/stdout\tGood day to you.\ntarvo\tone.wav\tGood day to you.\n");
    EXPECT_EQ(shell(render + " >&- 2>err.txt"), 1);
    const std::string err = testing::read_file(dir_ / "err.txt");
    EXPECT_TRUE(has(err, "ostrevane_app: \"/dev/stdout\" not rendered: cannot write /dev/stdout: standard output is "
                         "closed\n"))
        << err;
    EXPECT_TRUE(has(err, "ostrevane_app: 1 of 2 lines in \"batch.txt\" not rendered\n")) << err;
    EXPECT_EQ(testing::read_file(dir_ / "one.wav"), take);
#endif
}

TEST_F(VoiceModesTest, WithoutAModelNothingIsMade) {
    testing::ScopedEnv none("QUAVEL_MODEL_DIR", (dir_ / "nowhere" / "quavel").string());
    const auto r = run({"--speak", "Hello.", "--actor", "tarvo", "--out", "x.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "voice: " + (dir_ / "nowhere" / "quavel").string() + " has no backbone.ort")) << r.err;
    EXPECT_TRUE(has(r.err, "ostrevane_app: voice: clone tarvo produced nothing to render\n")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.wav"));
}

}  // namespace
}  // namespace ostrevane
