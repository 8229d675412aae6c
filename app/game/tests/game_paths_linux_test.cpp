/*
 * Checks how the game root and the user folder are found on Linux. The search is driven by
 * environment variables, so a fixture clears them, points HOME into a temporary folder and
 * restores them after the test. Tests then build pieces of a Steam library and watch which
 * candidate wins. Overrides are tested apart, on plain values.
 */
#include "app/game/game_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

const fs::path kGame = fs::path("steamapps") / "common" / "KingdomComeDeliverance2";

// Points every variable the search reads into a temporary folder, and puts
// them back afterwards.
class Locate : public ::testing::Test {
protected:
    // The values in saved are matched to these names by index, so both must keep the same order
    // and length.
    static constexpr const char* kNames[] = {"HOME", "USERPROFILE", "ProgramFiles", "ProgramFiles(x86)"};
    TempDir temp{"ostrevane-locate"};
    // An empty optional records a variable that was not set, which TearDown must unset again
    // rather than set to an empty text.
    std::vector<std::optional<std::string>> saved;

    void SetUp() override {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            // The value is copied before unsetenv, as the pointer from getenv may not outlive a
            // change to the environment.
            saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
        setenv("HOME", (temp / "home").c_str(), 1);
    }
    void TearDown() override {
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (saved[i]) setenv(kNames[i], saved[i]->c_str(), 1);
            else unsetenv(kNames[i]);
        }
    }
    // Makes the folder alone, without kcd.log or any other file, which is enough for the search to
    // accept it.
    fs::path make_game(const fs::path& steam) {
        fs::create_directories(steam / kGame);
        return steam / kGame;
    }
};

TEST_F(Locate, NothingInstalledFindsNothing) {
    const GamePaths paths = locate_game();
    EXPECT_TRUE(paths.root.empty());
    EXPECT_TRUE(paths.user.empty());
    EXPECT_EQ(paths.mod_id, "ostrevane_names");
}

TEST_F(Locate, ProgramFilesComesBeforeSteamUnderHome) {
    // The variable names a folder that does not exist yet, so the game under HOME is found first;
    // once pf86 holds a game as well, that one takes precedence.
    setenv("ProgramFiles(x86)", (temp / "pf86").c_str(), 1);
    const fs::path home_game = make_game(temp / "home" / ".local" / "share" / "Steam");
    EXPECT_EQ(find_game_root(), home_game);  // a folder without kcd.log counts
    const fs::path pf_game = make_game(temp / "pf86" / "Steam");
    EXPECT_EQ(find_game_root(), pf_game);
    EXPECT_EQ(log_path(pf_game), pf_game / "kcd.log");
}

TEST_F(Locate, UserFolderFromProfileEvenBeforeTheGameMadeIt) {
    setenv("USERPROFILE", (temp / "profile").c_str(), 1);
    EXPECT_EQ(find_user_folder(), temp / "profile" / "Saved Games" / "kingdomcome2");
    // Something that is no folder there: the profile's candidate is refused.
    write_file(temp / "profile" / "Saved Games" / "kingdomcome2", "x");
    // A missing folder is accepted from the profile, but a regular file in its place is not, and
    // no other candidate is there to fall back on.
    EXPECT_TRUE(find_user_folder().empty());
}

TEST_F(Locate, UserFolderInsideTheProtonPrefix) {
    const fs::path steam = temp / "home" / ".steam" / "steam";
    const fs::path root = make_game(steam);
    const fs::path user = steam / "steamapps" / "compatdata" / "4242" / "pfx" / "drive_c" / "users" / "steamuser" /
                          "Saved Games" / "kingdomcome2";
    fs::create_directories(steam / "steamapps" / "compatdata" / "17" / "pfx");  // another game's prefix
    // With USERPROFILE unset, only the prefixes are left. Here the user folder must already exist,
    // unlike the one taken from the profile.
    EXPECT_TRUE(locate_game().user.empty());
    fs::create_directories(user);
    const GamePaths paths = locate_game();
    EXPECT_EQ(paths.root, root);
    EXPECT_EQ(paths.user, user);
}

TEST(Overrides, ApplyWhenGivenAndRefuseABadModId) {
    GamePaths paths{"/found/root", "/found/user", "ostrevane_names"};
    // An override that is not given leaves the found value as it is.
    apply_overrides(paths, "", "", "");
    EXPECT_EQ(paths.root, "/found/root");
    EXPECT_EQ(paths.user, "/found/user");
    EXPECT_EQ(paths.mod_id, "ostrevane_names");
    // A given root is taken without asking whether it exists. The mod id may hold letters, digits,
    // hyphens, dots and underscores.
    apply_overrides(paths, "/no/such/root", "/u", "my-mod.v2_1");
    EXPECT_EQ(paths.root, "/no/such/root");
    EXPECT_EQ(paths.user, "/u");
    EXPECT_EQ(paths.mod_id, "my-mod.v2_1");
    for (const char* bad : {"../up", "a/b", "..", "a b", "x\\y"}) {
        GamePaths p;
        EXPECT_THROW(apply_overrides(p, "", "", bad), std::invalid_argument) << bad;
        // The exception must come before the id is assigned, so a refused override leaves the
        // default in place.
        EXPECT_EQ(p.mod_id, "ostrevane_names");
    }
}

}  // namespace
}  // namespace ostrevane
