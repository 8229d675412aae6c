// The terminal conversation end to end against the real back ends: the tiny
// GGUF model in process, and an Ollama-API server on the loopback.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/app_process.h"
#include "tests/support/fake_ollama.h"

namespace ostrevane {
namespace {

using testing::FakeOllama;
using testing::run_app;
using testing::TempDir;
using testing::write_file;

const std::string kTinyChat = std::string(OSTREVANE_FIXTURE_DIR) + "/tiny-chat.gguf";

TEST(BackendsEndToEnd, TinyModelInProcessHoldsTwoTurnsAndReusesThePrompt) {
    ASSERT_TRUE(std::filesystem::exists(kTinyChat));
    TempDir dir;
    write_file(dir / "setting.txt", "Bohemia, 1403.\n");
    const auto run = run_app({"--gguf", kTinyChat, "--world", (dir / "setting.txt").string()},
                             "hello\nand again\n/quit\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("loading tiny-chat.gguf ... done\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("llama.cpp in this process, tiny-chat on the CPU\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Cross-eyed Adam> "), std::string::npos);
    // Two timing lines, and the second turn found its prefix held already.
    const auto first = run.out.find("    [first audio");
    ASSERT_NE(first, std::string::npos);
    const auto second = run.out.find("    [first audio", first + 1);
    ASSERT_NE(second, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" of them cached", second), std::string::npos) << run.out.substr(second);
}

TEST(BackendsEndToEnd, OllamaServerOnTheLoopbackStreamsTheReply) {
    FakeOllama ollama(R"({"models":[{"name":"gemma4:12b"}]})");
    TempDir dir;
    write_file(dir / "setting.txt", "Bohemia, 1403.\n");
    const auto run = run_app({"--ollama", "--host", ollama.host(), "--world", (dir / "setting.txt").string()},
                             "hello\n/quit\n");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(", model gemma4:12b\n"), std::string::npos) << run.out;
    // Shorter than the speaking buffer, so both pieces come out as one line.
    EXPECT_NE(run.out.find("Cross-eyed Adam> Good day to you. The bread is cold.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("prefill 12 tok in"), std::string::npos) << run.out;
    EXPECT_NE(ollama.last_body.find("\"model\":\"gemma4:12b\""), std::string::npos) << ollama.last_body;
    EXPECT_NE(ollama.last_body.find("hello"), std::string::npos);
}

}  // namespace
}  // namespace ostrevane
