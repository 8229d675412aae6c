#include "app/game/game_paths.h"

#include <gtest/gtest.h>

#include <windows.h>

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
// "D:\SteamLibrary" and "E:\Steam".
class Locate : public ::testing::Test {
protected:
    TempDir temp{"ostrevane-locate"};
    ScopedEnv x86{"ProgramFiles(x86)", (temp / "pf86").string()};
    ScopedEnv pf{"ProgramFiles", (temp / "pf").string()};
    std::vector<std::wstring> mapped;

    void TearDown() override {
        for (const std::wstring& drive : mapped)
            DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_RAW_TARGET_PATH, drive.c_str(), nullptr);
    }
    static fs::path make_game(const fs::path& steam) {
        fs::create_directories(steam / kGame);
        return steam / kGame;
    }
    // Maps the drive onto a fresh folder; false when the letter is taken.
    bool map_drive(const wchar_t* drive, const fs::path& folder) {
        fs::create_directories(folder);
        if (GetDriveTypeW((std::wstring(drive) + L"\\").c_str()) != DRIVE_NO_ROOT_DIR) return false;
        if (!DefineDosDeviceW(0, drive, folder.wstring().c_str())) return false;
        mapped.push_back(drive);
        // Wine takes the definition but does not resolve paths through it.
        std::error_code ec;
        return fs::is_directory(std::wstring(drive) + L"\\", ec);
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
    if (map_drive(L"D:", temp / "d")) make_game(temp / "d" / "SteamLibrary");
    EXPECT_EQ(find_game_root(), x86_game);
}

TEST_F(Locate, TheGameInADriveLibraryIsFoundWithoutKcdLog) {
    if (!map_drive(L"D:", temp / "d")) GTEST_SKIP() << "drive D: cannot be mapped onto a folder here";
    make_game(temp / "d" / "SteamLibrary");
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
