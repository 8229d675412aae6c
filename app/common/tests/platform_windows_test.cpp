#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/common/atomic_file.h"
#include "app/common/console.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Opens the file as the game reads one: for reading, sharing reads and
// writes but not deletion, which is what refuses a rename over it.
HANDLE hold_open(const fs::path& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(AtomicReplace, WaitsForAReaderThatLetsGoSoon) {
    TempDir dir("ostrevane-replace");
    const fs::path target = dir / "turn_1.txt";
    write_file(target, "old\n");
    HANDLE reader = hold_open(target);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread release([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        CloseHandle(reader);
    });
    const bool written = static_cast<bool>(write_atomically(target, "new\n"));
    release.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(read_file(target), "new\n");
    EXPECT_TRUE(testing::part_files(dir.path()).empty());
}

TEST(AtomicReplace, GivesUpOnAReaderThatNeverLetsGoAndLeavesNoPart) {
    TempDir dir("ostrevane-replace");
    const fs::path target = dir / "hook_1.lua";
    write_file(target, "old\n");
    HANDLE reader = hold_open(target);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(write_atomically(target, "new\n"));
    CloseHandle(reader);
    EXPECT_EQ(read_file(target), "old\n");
    EXPECT_TRUE(testing::part_files(dir.path()).empty());
}

// A file someone made at the part name of old, NAME.part, is not written
// through: the part is a new file of its own.
TEST(AtomicReplace, AFilePlantedAtThePartNameIsLeftAlone) {
    TempDir dir("ostrevane-replace");
    const fs::path target = dir / "turn_2.txt";
    write_file(target, "old\n");
    write_file(dir / "turn_2.txt.part", "planted\n");
    ASSERT_TRUE(write_atomically(target, "new\n"));
    EXPECT_EQ(read_file(target), "new\n");
    EXPECT_EQ(read_file(dir / "turn_2.txt.part"), "planted\n");
}

// Line ends reach a redirected stream as written, and a console shows UTF-8.
TEST(Console, StreamsCarryTheBytesAsWritten) {
    use_utf8_console();
    EXPECT_EQ(_setmode(_fileno(stdout), _O_BINARY), _O_BINARY);
    EXPECT_EQ(_setmode(_fileno(stderr), _O_BINARY), _O_BINARY);
    if (GetConsoleWindow() != nullptr) EXPECT_EQ(GetConsoleOutputCP(), UINT{CP_UTF8});
}

}  // namespace
}  // namespace ostrevane
