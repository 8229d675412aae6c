#include <gtest/gtest.h>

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
    const bool written = write_atomically(target, "new\n");
    release.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(read_file(target), "new\n");
    EXPECT_FALSE(fs::exists(dir / "turn_1.txt.part"));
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
    EXPECT_FALSE(fs::exists(dir / "hook_1.lua.part"));
}

TEST(AtomicReplace, AReaderThatSharesDeletionIsReplacedUnderIt) {
    TempDir dir("ostrevane-replace");
    const fs::path target = dir / "alive_1.txt";
    write_file(target, "old\n");
    HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(write_atomically(target, "new\n"));
    CloseHandle(reader);
    EXPECT_EQ(read_file(target), "new\n");
}

// A console of its own, so that the code page is the console's and not a
// redirected stream's.
TEST(Console, OutputCodePageIsUtf8AndTextReachesTheConsoleAsWritten) {
    const bool own = AllocConsole() != 0;
    const UINT before = GetConsoleOutputCP();
    SetConsoleOutputCP(1252);
    use_utf8_console();
    EXPECT_EQ(GetConsoleOutputCP(), UINT{CP_UTF8});
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    const std::string text = "Kutn\xc3\xa1 Hora \xc5\x99\xc3\xad\xc5\xa1\x65";  // "Kutná Hora říše"
    DWORD written = 0;
    COORD home{0, 0};
    SetConsoleCursorPosition(out, home);
    ASSERT_TRUE(WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    wchar_t shown[15] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(out, shown, 15, home, &read));
    EXPECT_EQ(std::wstring(shown, read), L"Kutn\u00e1 Hora \u0159\u00ed\u0161e");
    CloseHandle(out);
    SetConsoleOutputCP(before);
    if (own) FreeConsole();
}

}  // namespace
}  // namespace ostrevane
