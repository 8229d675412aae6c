// The mod channel alone: numbering, what a turn carries in front of its
// words, and what a failed write keeps for the next one.

#include "app/conversation/mod_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/game/game_files.h"
#include "tests/support/temp_dir.h"

namespace ostrevane::testing {
namespace {

class Channel : public ::testing::Test {
protected:
    static GamePaths paths_in(const TempDir& dir) {
        GamePaths p;
        p.root = dir / "game";
        p.user = dir / "user";
        std::filesystem::create_directories(p.root);
        std::filesystem::create_directories(p.user);
        return p;
    }
    std::string turn(int n) const {
        const auto file = paths.user / "ostrevane" / ("turn_" + std::to_string(n) + ".txt");
        return std::filesystem::exists(file) ? read_file(file) : std::string("<none>");
    }

    // The members are built in the order they stand: paths needs dir, files needs paths, and
    // channel takes a plain pointer out of files. Destruction runs backwards, so channel is gone
    // before the GameFiles it points to, and the folder goes last.
    TempDir dir{"ostrevane-channel"};
    GamePaths paths = paths_in(dir);
    std::unique_ptr<GameFiles> files = std::make_unique<GameFiles>(paths);
    std::vector<std::string> logs;
    ModChannel channel{files.get(), [this](std::string_view s) { logs.emplace_back(s); }};
};

TEST_F(Channel, NextNumbersArePastWhatWasPlayedAndWhatWasWritten) {
    EXPECT_EQ(channel.next_turn(), 1);
    channel.join_turns(4);
    channel.join_hooks(2);
    EXPECT_EQ(channel.next_turn(), 5);
    EXPECT_EQ(channel.next_hook(), 3);
    // Each paragraph becomes a turn of its own: these two take 5 and 6, which leaves 7 as the
    // next.
    ASSERT_TRUE(channel.write_paragraphs("One.\n\nTwo."));
    EXPECT_EQ(channel.next_turn(), 7);
    channel.turn_played(3);  // an old number moves nothing back
    EXPECT_EQ(channel.next_turn(), 7);
    channel.turn_played(9);
    EXPECT_EQ(channel.next_turn(), 10);
    channel.restart();
    EXPECT_EQ(channel.next_turn(), 1);
    EXPECT_EQ(channel.next_hook(), 1);
}

TEST_F(Channel, ATurnCarriesQuestCommandsThenRecordsThenTheEnd) {
    channel.set_voiced(true);
    channel.carry_quest_command("q7", "accept");
    channel.carry("@heard anna");
    channel.close_after_reply();
    ReplyWriter writer;
    // Set once only: write_reply moves the writer on, so the second reply below lands in turn 2.
    writer.next = channel.next_turn();
    // The doubled space is folded to one before the text is counted: "Go now." has 7 characters,
    // hence "@lip 7:" in the file.
    writer.lips = {"Go  now."};
    ASSERT_TRUE(channel.write_reply(writer, "Go now. And quickly."));
    EXPECT_EQ(turn(1), "@lip 7:Go now. @quest q7 accept @heard anna @end @voiced Go now. And quickly.\n");
    EXPECT_EQ(channel.closing_line, "Go now. And quickly.");
    EXPECT_TRUE(channel.carried().empty());
    // Closing and voiced are states of the channel and mark this turn too, while the lip text and
    // the carried record were used up by the turn before.
    ASSERT_TRUE(channel.write_reply(writer, "@more x"));
    EXPECT_EQ(turn(2), "@end @voiced @more x\n") << "the quest commands went with the first turn";
}

// With no GameFiles behind it the channel cannot write, which makes the failure certain without
// touching the disk.
TEST_F(Channel, AFailedWriteKeepsWhatTheTurnWasToCarry) {
    ModChannel nowhere(nullptr, [this](std::string_view s) { logs.emplace_back(s); });
    nowhere.carry_quest_command("q7", "complete");
    nowhere.carry("@memory anna 1 2 folded");
    EXPECT_FALSE(nowhere.write_paragraphs("Thank you."));
    EXPECT_EQ(logs.back(), "turn 1 could not be written");
    EXPECT_EQ(nowhere.carried(), (std::vector<std::string>{"@memory anna 1 2 folded"}));
    // The snapshot holds one record and no closing. Restoring it undoes both calls made after it,
    // the record for pavel and the close.
    const ModChannel::Outgoing saved = nowhere.outgoing();
    nowhere.carry("@heard pavel");
    nowhere.close_after_reply();
    nowhere.restore(saved);
    EXPECT_FALSE(nowhere.closing());
    EXPECT_EQ(nowhere.carried().size(), 1u);
    EXPECT_EQ(nowhere.keep_only_folds(), 1u);
}

}  // namespace
}  // namespace ostrevane::testing
