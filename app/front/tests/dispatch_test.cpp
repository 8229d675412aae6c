// Which mode the program runs, and how each ends, through the real program.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/app_process.h"

namespace ostrevane {
namespace {

using testing::run_app;
using testing::TempDir;
using testing::write_file;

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

TEST_F(DispatchTest, VoiceModesWithoutAVoice) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--speak", "Hello.", "--soul", "x"}, "voice: this build has no voice\n"},
        {{"--speak", "Hello.", "--no-voice"}, "ostrevane_app: --speak needs the voice; leave off --no-voice\n"},
        {{"--hear", "3"}, "ostrevane_app: this build cannot hear\n"},
        {{"--bake-phrases", "lines.txt"}, "voice: this build has no voice\n"},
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
    EXPECT_EQ(r.err, "ostrevane_app: --render lines are voice, tab, wav path, tab, text\n");

    write_file(dir_ / "batch.txt", "# only a comment\n\n");
    r = run({"--render", "batch.txt", "--tts-root", root});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ostrevane_app: no lines in \"batch.txt\"\n");
}

TEST_F(DispatchTest, ListeningAndServingNeedAPositiveNumber) {
    // --hear 0 and --serve 0 fall through to the terminal conversation.
    const auto r = run({"--canned", "--hear", "0", "--serve", "0"}, "/quit\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("canned replies, no model\nworld 14 chars\nsheet 499 chars\n", 0), 0u);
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
}

}  // namespace
}  // namespace ostrevane
