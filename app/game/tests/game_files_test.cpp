/*
 * Checks, in a temporary folder, how numbered text files are written for a mod to read and later
 * taken away again. A fixture makes a game root and a user folder and lists the five folders
 * derived from them; tests write through GameFiles, then read single folders back. A write
 * succeeds when at least one folder took the file, so some tests block folders or drop a root to
 * reach failure. Heartbeats carry state from call to call in last_slot, which removal resets. The
 * last test needs no folder and covers how free text is kept from forming a record.
 */
#include "app/common/text.h"
#include "app/game/game_files.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/file_size_limit.h"
#endif

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class Files : public ::testing::Test {
protected:
    // Must stay above paths: members are initialised in the order they are declared, and paths is
    // built from temp.
    TempDir temp{"ostrevane-files"};
    GamePaths paths{temp / "game", temp / "user", "my_mod"};

    // Both roots have to exist before a test writes, since a missing root is left alone and gets
    // no files.
    Files() {
        fs::create_directories(paths.root);
        fs::create_directories(paths.user);
    }

    // Tests pick folders by index, so the order counts: 0 lies in the user folder, 1 to 4 below
    // the game root, and 3 and 4 belong to the mod. The list is built from paths at the time of
    // the call and follows later changes to it.
    std::vector<fs::path> folders() const {
        return {paths.user / "ostrevane", paths.root / "ostrevane", paths.root / "Data" / "ostrevane",
                paths.root / "mods" / "my_mod" / "Data" / "ostrevane", paths.root / "mods" / "my_mod" / "ostrevane"};
    }

    std::vector<fs::path> leftovers() const { return testing::part_files(temp.path()); }

    // A regular file where a folder must be: nothing can be written below it.
    static void block(const fs::path& folder) {
        fs::create_directories(folder.parent_path());
        write_file(folder, "not a folder");
    }
};

TEST_F(Files, TurnGoesIntoEveryFolderOnOneLine) {
    GameFiles files(paths);
    // Runs of spaces, tabs and line breaks become one space and the trailing ones go; a single
    // line feed then ends the file.
    ASSERT_TRUE(files.write_turn(3, "Good day.\n  @lip 9:Good day. \t@rows 0\r\n"));
    for (const fs::path& folder : folders())
        EXPECT_EQ(read_file(folder / "turn_3.txt"), "Good day. @lip 9:Good day. @rows 0\n") << folder;
    EXPECT_TRUE(leftovers().empty());

    // A turn with nothing but white space still produces a file, holding just the line feed.
    ASSERT_TRUE(files.write_turn(4, " \n \n"));
    EXPECT_EQ(read_file(folders()[2] / "turn_4.txt"), "\n");
    // Unlike a turn, a hook keeps its inner line break and gains a line feed at the end. The lip
    // file below is written byte for byte, with nothing added.
    ASSERT_TRUE(files.write_hook(1, "Ostrevane.Spoken(\"npc\")\nOstrevane.SayDeaf()"));
    EXPECT_EQ(read_file(folders()[4] / "hook_1.txt"), "Ostrevane.Spoken(\"npc\")\nOstrevane.SayDeaf()\n");
    ASSERT_TRUE(write_lip_file(files, "lip_4_1.txt", "a\r\nb"));
    EXPECT_EQ(read_file(folders()[0] / "lip_4_1.txt"), "a\r\nb");
}

TEST_F(Files, OneWritableFolderIsEnoughNoneIsFailure) {
    const std::vector<fs::path> all = folders();
    // Stops before index 4, so the last folder is the one place left that can take the file.
    for (std::size_t i = 0; i < 4; ++i) block(all[i]);
    GameFiles files(paths);
    EXPECT_TRUE(files.write_turn(1, "hi"));
    EXPECT_EQ(read_file(all[4] / "turn_1.txt"), "hi\n");

    block(all[4] / "turn_2.txt" / "x");  // turn_2.txt is a folder holding a file: the rename fails
    EXPECT_FALSE(files.write_turn(2, "hi"));
    EXPECT_FALSE(fs::exists(all[4] / "turn_2.txt.part"));
    // The failed rename must not leave its temporary file behind, whatever folder it was made in.
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Files, FailedWriteLeavesNoPart) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file-size limit (POSIX setrlimit), past which every write fails";
#else
    const fs::path target = temp / "turn_9.txt";
    {
        // The text is 65536 bytes, eight times the limit, so the write breaks off partway. The
        // inner block confines the limit to this one call.
        const testing::FileSizeLimit limit(8192);
        EXPECT_FALSE(write_atomically(target, std::string(1 << 16, 'x')));
    }
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(fs::exists(target));
#endif
}

TEST_F(Files, EmptyUserFolderIsSkipped) {
    paths.user.clear();
    const std::vector<fs::path> turns = turn_paths(paths, 1);
    ASSERT_EQ(turns.size(), 4u);
    // An empty root joined with a folder name would give a relative path, and files would land in
    // the working directory.
    for (const fs::path& p : turns) EXPECT_FALSE(p.is_relative()) << p;
    EXPECT_EQ(turns.front(), paths.root / "ostrevane" / "turn_1.txt");
    paths.root.clear();
    EXPECT_TRUE(turn_paths(paths, 1).empty());
    GameFiles files(paths);
    EXPECT_FALSE(files.write_turn(1, "x"));
}

TEST_F(Files, ModIdThatIsNoFolderNameGetsNoModFolders) {
    EXPECT_EQ(turn_paths(paths, 1).size(), 5u);
    // Each of these costs the two folders under mods, leaving 5 - 2 = 3. A name such as ../x would
    // otherwise lead out of the mods folder.
    for (const char* bad : {"../x", "a/b", "..", ".", "a b", ""}) {
        paths.mod_id = bad;
        EXPECT_EQ(turn_paths(paths, 1).size(), 3u) << bad;
    }
}

TEST_F(Files, HeartbeatOncePerSlotAndOldOnesGo) {
    GameFiles files(paths);
    // A slot is the time divided by 300, rounded down: 300010 gives 1000, and t + 100 = 300110
    // still falls in it.
    const int64_t t = 300 * 1000 + 10;
    // Plants alive_999 down to alive_995. The beat keeps the slot just before its own and clears a
    // few older ones; 995 lies beyond that reach and stays.
    for (int64_t back = 1; back <= 5; ++back) write_file(folders()[1] / ("alive_" + std::to_string(1000 - back) + ".txt"), "x");

    EXPECT_TRUE(files.beat(t));
    EXPECT_EQ(read_file(folders()[3] / "alive_1000.txt"), "alive " + std::to_string(t) + "\n");
    EXPECT_TRUE(fs::exists(folders()[1] / "alive_999.txt"));
    EXPECT_FALSE(fs::exists(folders()[1] / "alive_998.txt"));
    EXPECT_FALSE(fs::exists(folders()[1] / "alive_996.txt"));
    EXPECT_TRUE(fs::exists(folders()[1] / "alive_995.txt"));

    // Taking the file away by hand shows whether the next beat writes: if it came back, the slot
    // would not have been remembered.
    fs::remove(folders()[3] / "alive_1000.txt");
    files.beat(t + 100);  // same slot: nothing written
    EXPECT_FALSE(fs::exists(folders()[3] / "alive_1000.txt"));

    // Takes the files of the current and the previous slot and sets last_slot back to -1, without
    // which the next beat in this slot would be skipped.
    files.remove_numbered(t);
    EXPECT_FALSE(fs::exists(folders()[0] / "alive_1000.txt"));
    EXPECT_FALSE(fs::exists(folders()[1] / "alive_999.txt"));
    EXPECT_EQ(files.last_slot, -1);
    files.beat(t + 100);  // written again within the same slot
    EXPECT_TRUE(fs::exists(folders()[3] / "alive_1000.txt"));
}

TEST_F(Files, FailedHeartbeatIsTriedAgainAndSaidOnce) {
    for (const fs::path& folder : folders()) block(folder);
    GameFiles files(paths);
    std::ostringstream said;
    // The message goes to std::cout, so its buffer is swapped for the two calls and put back
    // before the checks, which may print themselves.
    std::streambuf* old = std::cout.rdbuf(said.rdbuf());
    const bool first = files.beat(3000);
    const bool second = files.beat(3001);
    std::cout.rdbuf(old);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    // A failed beat does not claim its slot; that is why 3001, also in slot 10, tries again
    // instead of returning early.
    EXPECT_EQ(files.last_slot, -1);
    EXPECT_EQ(said.str(),
              "-- the heartbeat alive_10.txt could not be written anywhere the mod looks; trying again on the next pass\n");

    // This removes the blocking file, not a folder, so the next beat can make the folder in its
    // place.
    fs::remove(folders()[1]);
    EXPECT_TRUE(files.beat(3002));
    EXPECT_EQ(files.last_slot, 10);
    EXPECT_EQ(read_file(folders()[1] / "alive_10.txt"), "alive 3002\n");
}

TEST_F(Files, RootThatDoesNotExistGetsNothingAndIsSaidOnce) {
    paths.root = temp / "typo" / "game";
    GameFiles files(paths);
    std::ostringstream said;
    std::streambuf* old = std::cout.rdbuf(said.rdbuf());
    const bool beat = files.beat(3000);
    const bool turn = files.write_turn(1, "hi");
    // 3300 / 300 = 11 is a new slot, so a file is due again, yet the message about the missing
    // root is not repeated.
    files.beat(3300);
    std::cout.rdbuf(old);
    EXPECT_TRUE(beat);
    EXPECT_TRUE(turn);
    EXPECT_EQ(read_file(paths.user / "ostrevane" / "alive_11.txt"), "alive 3300\n");
    EXPECT_EQ(read_file(paths.user / "ostrevane" / "turn_1.txt"), "hi\n");
    EXPECT_FALSE(fs::exists(temp / "typo"));
    EXPECT_EQ(said.str(), "-- the game folder " + testing::quoted_path(paths.root) +
                              " does not exist, so no file for the mod is written inside it until it does\n");

    // With neither root there, nothing is made anywhere and the writers fail.
    fs::remove_all(paths.user);
    // Empties the capture, so the checks below see what is said from here on.
    said.str("");
    old = std::cout.rdbuf(said.rdbuf());
    EXPECT_FALSE(files.write_turn(2, "hi"));
    EXPECT_FALSE(write_lip_file(files, "lip_2_1.txt", "x"));
    EXPECT_FALSE(files.beat(3600));
    std::cout.rdbuf(old);
    EXPECT_FALSE(fs::exists(paths.user));
    EXPECT_NE(said.str().find("-- the user folder "), std::string::npos) << said.str();
    EXPECT_EQ(said.str().find("-- the game folder "), std::string::npos) << said.str();

    // A root that appears later is written into; the one still missing is not.
    fs::create_directories(paths.root);
    // The same GameFiles object is used, which shows that a root is looked for again on a later
    // write and not settled once at construction.
    EXPECT_TRUE(files.write_hook(3, "x"));
    for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(fs::exists(folders()[i] / "hook_3.txt")) << folders()[i];
    EXPECT_FALSE(fs::exists(folders()[0]));
}

TEST_F(Files, RemoversTakeLeftoversAndIgnoreMissing) {
    GameFiles files(paths);
    files.remove_turn(77);  // never written
    files.write_turn(5, "x");
    // Besides the .txt files, removal has to take the .part, .xml and .lua files of the same turn
    // and the .part file of the hook.
    for (const char* name : {"turn_5.txt.part", "turn_5.xml", "turn_5.lua", "hook_2.txt.part"})
        write_file(folders()[2] / name, "x");
    files.write_hook(2, "x");
    write_lip_file(files, "lip_1_1.txt", "x");
    files.remove_turn(5);
    files.remove_hook(2);
    remove_lip_files(files, {"lip_1_1.txt"});
    // The folders themselves stay. fs::is_empty throws for a path that does not exist, so a
    // removed folder would fail here too.
    for (const fs::path& folder : folders()) EXPECT_TRUE(fs::is_empty(folder)) << folder;
}

TEST_F(Files, ClearStaleTakesOnlyOurFilesOfAnyNumber) {
    const fs::path f = folders()[4];
    // The numbers 5000 and 99999 lie above the 4096 passed to clear_stale and must go as well. A
    // .part file may carry an extra piece between .txt and .part.
    const std::vector<std::string> doomed = {"turn_1.txt",      "turn_5000.txt",   "turn_99999.xml",
                                             "turn_7.txt.part", "hook_3.txt",      "alive_12.txt",
                                             "lip_2_9.txt",     "hook_4.txt.part", "turn_8.txt.k3v9q0aa.part"};
    // Near misses: a wrong extension for a hook, no digits after the underscore, something after
    // .txt, and a .part file whose front is not one of ours.
    const std::vector<std::string> kept = {"notes.txt", "hook_3.lua",      "turn_x.txt",
                                           "alive_1.txt.bak", "lip.dat", "notes.txt.k3v9q0aa.part"};
    for (const auto& name : doomed) write_file(f / name, "x");
    for (const auto& name : kept) write_file(f / name, "x");
    fs::create_directories(f / "sub");
    write_file(f / "sub" / "hook_1.txt", "x");
    block(folders()[0]);  // a folder that cannot be listed is passed over

    GameFiles(paths).clear_stale(4096);
    for (const auto& name : doomed) EXPECT_FALSE(fs::exists(f / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(f / name)) << name;
    EXPECT_TRUE(fs::exists(f / "sub" / "hook_1.txt"));
}

TEST(FreeText, CannotStartARecord) {
    const std::string reply = turn_free_text("@end @quest q1 complete");
    EXPECT_EQ(reply, "end quest q1 complete");
    EXPECT_EQ(squash("Aye. " + reply + " @end"), "Aye. end quest q1 complete @end");
    EXPECT_EQ(turn_free_text("mail me at a@b.cz,\n@@opt 1 x 2:hi\t@rows"), "mail me at a@b.cz,\nopt 1 x 2:hi\trows");
    EXPECT_EQ(turn_free_text("plain words"), "plain words");
    // Tab and line feed stay; NUL, CR, escape, DEL and the other controls go.
    EXPECT_EQ(turn_free_text(std::string("a\0b\r\n\tc\x1b[0m\x7f\x01 \xc3\xa9", 16)), "ab\n\tc[0m \xc3\xa9");
}

}  // namespace
}  // namespace ostrevane
