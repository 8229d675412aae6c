// --hear on the stand-in streaming recogniser, with a spoken sentence played
// as the microphone.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/app_process.h"
#include "tests/support/recognition_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::run_app;
using testing::TempDir;

// Each test gets its own copy of the model folder inside a temporary folder, so a test may rename
// or damage it without touching the shared fixture.
class HearTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "home");
        model_ = dir_ / "medium-streaming-en";
        fs::create_directories(model_);
        fs::copy(recognition_fixtures::folder("streaming"), model_, fs::copy_options::recursive);
        wav_ = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/transcriber/sentence1_16k.wav";
    }
    testing::AppRun hear(const std::vector<std::string>& extra, const std::string& mic) {
        // The variable is scoped to this call and has to stay set until run_app returns, because
        // the app is a child process and inherits its environment from the test.
        testing::ScopedEnv in("OSTREVANE_AUDIO_IN", mic);
        std::vector<std::string> args = {"--hear", "6"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_app(args, "", dir_.path());
    }
    TempDir dir_{"ostrevane-hear"};
    fs::path model_;
    std::string wav_;
};

TEST_F(HearTest, PrintsTheWordsAsTheyGrowAndTheLastText) {
    const auto r = hear({"--stt-model", model_.string()}, "wav:" + wav_);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // rfind with position 0 can match only at the very start, so this asserts that the output
    // begins with the model line. The load time after it varies from run to run and is left
    // unchecked.
    EXPECT_EQ(r.out.rfind("ear: " + model_.string() + " loaded in ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("s; listening for 6s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] the "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (done) the "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nheard: the "), std::string::npos) << r.out;
}

TEST_F(HearTest, RefusesWithoutAModelANamelessFolderOrAMicrophone) {
    auto r = hear({"--stt-model", (dir_ / "nothing").string()}, "wav:" + wav_);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ear: no Ostrevane speech model found; pass --stt-model\n");

    // The folder keeps all its model files and loses only its telling name, so the refusal can
    // come from nothing but the name. It is renamed back afterwards because the microphone cases
    // below need a model that loads.
    const fs::path models = dir_ / "models";
    fs::rename(model_, models);
    r = hear({"--stt-model", models.string()}, "wav:" + wav_);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ear: cannot tell which Ostrevane model " + models.string() +
                         " is from its name (medium-streaming-en and the like)\n");
    fs::rename(models, model_);

    // Only a regular file is taken as the microphone: a FIFO would block the
    // open until a writer came (Windows has no named pipe in the file system).
    std::vector<fs::path> mics = {dir_ / "missing.wav", dir_.path()};
#ifndef _WIN32
    const fs::path fifo = dir_ / "mic.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    mics.push_back(fifo);
#endif
    // The model is good in every round, so only the microphone can fail. The missing file gives
    // "cannot be read", while the folder and the FIFO exist and give "is not a regular file".
    for (const fs::path& wav : mics) {
        r = hear({"--stt-model", model_.string()}, "wav:" + wav.string());
        EXPECT_EQ(r.exit_code, 1) << wav;
        EXPECT_NE(r.err.find("ear: " + wav.string() + ": " +
                             (wav == dir_ / "missing.wav" ? "cannot be read" : "is not a regular file") + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("ostrevane_app: the microphone would not open (waveInOpen)\n"), std::string::npos) << r.err;
        // A run that never opened its microphone must not print a result line, not even an empty
        // one.
        EXPECT_EQ(r.out.find("heard:"), std::string::npos);
    }
}

}  // namespace
}  // namespace ostrevane
