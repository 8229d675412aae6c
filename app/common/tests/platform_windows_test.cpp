#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/console.h"
#include "app/common/system_text.h"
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

// A file someone made at the very part name drawn first is not written
// through: the write draws again and goes through the second name.
TEST(AtomicReplace, AFilePlantedAtThePartNameIsLeftAlone) {
    TempDir dir("ostrevane-replace");
    const fs::path target = dir / "turn_2.txt";
    write_file(target, "old\n");
    const fs::path planted = part_beside(target, 7);
    write_file(planted, "planted\n");
    std::string why;
    EXPECT_EQ(write_new_file(planted, "new\n", std::nullopt, why), NewFile::name_taken) << why;
    const std::vector<std::uint64_t> draws = {7, 8};
    std::size_t calls = 0;
    const auto draw = [&] { return draws[std::min<std::size_t>(calls++, 1)]; };
    const WriteResult written = write_atomically(target, "new\n", draw);
    ASSERT_TRUE(written) << written.why;
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(read_file(target), "new\n");
    EXPECT_EQ(read_file(planted), "planted\n");
}

// A part no one has open and nothing wrote to for over a minute is what a
// killed write left, and the next write of its file removes it; a fresh one
// or one held open is a write under way.
TEST(AtomicReplace, TheNextWriteRemovesWhatAKilledWriteLeft) {
    TempDir dir("ostrevane-replace");
    const fs::path target = dir / "turn_3.txt";
    write_file(target, "old\n");
    const fs::path killed = part_beside(target, 1), fresh = part_beside(target, 2), held = part_beside(target, 3);
    for (const fs::path& part : {killed, fresh, held}) write_file(part, "half\n");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    fs::last_write_time(killed, long_ago);
    fs::last_write_time(held, long_ago);
    HANDLE writer = hold_open(held);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(write_atomically(target, "new\n"));
    CloseHandle(writer);
    EXPECT_EQ(read_file(target), "new\n");
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(held));
}

// The reason a write failed is the system's own text.
TEST(AtomicReplace, AFailedWriteSaysWhy) {
    TempDir dir("ostrevane-replace");
    const WriteResult written = write_atomically(dir / "bad|name.txt", "x");
    EXPECT_FALSE(written);
    EXPECT_EQ(written.why, system_error_text(ERROR_INVALID_NAME));
    EXPECT_EQ(written.why.find("system error"), std::string::npos) << written.why;
    const fs::path target = dir / "hook_2.lua";
    write_file(target, "old\n");
    HANDLE reader = hold_open(target);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const WriteResult refused = write_atomically(target, "new\n");
    CloseHandle(reader);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.why.empty());
    EXPECT_EQ(refused.why.find("system error"), std::string::npos) << refused.why;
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
