#include "app/game/game_paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const fs::path kGame = fs::path("steamapps") / "common" / "KingdomComeDeliverance2";

// The program-files variables point into a temporary folder; a drive library
// is a drive letter mapped onto another, so the search meets the real paths
// "D:\SteamLibrary" and "E:\Steam". Wine takes such a mapping but does not
// resolve paths through it; there the drive is the one the build's Wine
// prefix gives the tests (OSTREVANE_TEST_DRIVE), and what a test puts on it
// is gone again after the test. The cases that use a drive run alone (see
// tests/drive_cases.cmake), since every search for the game looks there.
class Locate : public ::testing::Test {
protected:
    TempDir temp{"ostrevane-locate"};
    ScopedEnv x86{"ProgramFiles(x86)", (temp / "pf86").string()};
    ScopedEnv pf{"ProgramFiles", (temp / "pf").string()};
    std::vector<std::wstring> mapped;
    std::optional<fs::path> given;

    void TearDown() override {
        for (const std::wstring& drive : mapped)
            DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_RAW_TARGET_PATH, drive.c_str(), nullptr);
        if (given) clear_libraries(*given);
    }
    static fs::path make_game(const fs::path& steam) {
        fs::create_directories(steam / kGame);
        return steam / kGame;
    }
    static void clear_libraries(const fs::path& root) {
        std::error_code ec;
        fs::remove_all(root / "SteamLibrary", ec);
        fs::remove_all(root / "Steam", ec);
    }
    // The root of the drive as a folder the test may fill: the drive mapped
    // onto a fresh folder, or the drive given to the tests; none when
    // neither is there.
    std::optional<fs::path> drive_root(const wchar_t* drive, const fs::path& folder) {
        const std::wstring root = std::wstring(drive) + L"\\";
        std::error_code ec;
        if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) {
            fs::create_directories(folder);
            if (!DefineDosDeviceW(0, drive, folder.wstring().c_str())) return std::nullopt;
            mapped.push_back(drive);
            if (fs::is_directory(root, ec)) return folder;
        }
        const char* test_drive = std::getenv("OSTREVANE_TEST_DRIVE");
        if (!test_drive || fs::path(test_drive).wstring() != drive || !fs::is_directory(root, ec)) return std::nullopt;
        given = fs::path(root);
        clear_libraries(*given);
        return given;
    }
};

TEST_F(Locate, SteamRootsAreTheProgramFilesThenThreeDrivesInOrder) {
    const std::vector<fs::path> roots = steam_roots();
    const std::vector<fs::path> want = {temp / "pf86" / "Steam", temp / "pf" / "Steam",  "C:\\SteamLibrary",
                                        "C:\\Steam",             "D:\\SteamLibrary",    "D:\\Steam",
                                        "E:\\SteamLibrary",      "E:\\Steam"};
    EXPECT_EQ(roots, want);
}

TEST_F(Locate, ProgramFilesX86WinsOverProgramFilesAndADriveLibrary) {
    const fs::path x86_game = make_game(temp / "pf86" / "Steam");
    make_game(temp / "pf" / "Steam");
    if (const std::optional<fs::path> d = drive_root(L"D:", temp / "d")) make_game(*d / "SteamLibrary");
    EXPECT_EQ(find_game_root(), x86_game);
}

TEST_F(Locate, TheGameInADriveLibraryIsFoundWithoutKcdLog) {
    const std::optional<fs::path> d = drive_root(L"D:", temp / "d");
    if (!d) GTEST_SKIP() << "drive D: cannot be mapped onto a folder here";
    make_game(*d / "SteamLibrary");
    const fs::path root = find_game_root();
    EXPECT_EQ(root, fs::path("D:\\SteamLibrary") / kGame);
    EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(Locate, NothingInstalledFindsNothing) {
    EXPECT_EQ(find_game_root(), fs::path());
    EXPECT_EQ(locate_game().mod_id, "ostrevane_names");
}

TEST_F(Locate, TheUserFolderComesFromUserProfileEvenBeforeTheGameMadeIt) {
    const fs::path profile = temp / "profile";
    {
        ScopedEnv home("USERPROFILE", profile.string());
        EXPECT_EQ(find_user_folder(), profile / "Saved Games" / "kingdomcome2");
        write_file(profile / "Saved Games" / "kingdomcome2", "not a folder");
        EXPECT_EQ(find_user_folder(), fs::path());
    }
    ScopedEnv none("USERPROFILE", std::nullopt);
    EXPECT_EQ(find_user_folder(), fs::path());
}

TEST_F(Locate, AProfileOutsideTheCodePageKeepsItsLetters) {
    const fs::path profile = temp.path() / fs::path(L"Kuttenberg \u0159\u00ed\u0161e \u4e2d");
    fs::create_directories(profile);
    SetEnvironmentVariableW(L"USERPROFILE", profile.wstring().c_str());
    const fs::path user = find_user_folder();
    SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    EXPECT_EQ(user, profile / "Saved Games" / "kingdomcome2");
}

}  // namespace
}  // namespace ostrevane
