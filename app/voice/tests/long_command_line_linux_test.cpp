// The speech library in a process whose command line is 64 KB long: the
// runtime's first environment once overflowed the stack reading it.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ostrevane.h"
#include "tests/support/recognition_fixtures.h"

extern char** environ;

namespace ostrevane {
namespace {

constexpr const char* kChild = "OSTREVANE_LONG_COMMAND_LINE_CHILD";

TEST(LongCommandLine, TheSpeechLibraryLoadsUnderASixtyFourKilobyteArgument) {
    if (std::getenv(kChild) != nullptr) {
        const int32_t handle = ostrevane_load_transcriber_from_files(
            recognition_fixtures::folder("streaming").c_str(), OSTREVANE_MODEL_ARCH_MEDIUM_STREAMING, nullptr, 0,
            OSTREVANE_VERSION);
        ASSERT_GE(handle, 0);
        ostrevane_free_transcriber(handle);
        return;
    }
    // This program again, running only this test, with a 64 KB argument.
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=LongCommandLine.*",
                                     std::string(65536, 'a')};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {std::string(kChild) + "=1"};
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ostrevane
