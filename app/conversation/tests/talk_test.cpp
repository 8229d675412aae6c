/*
 * Checks how a Talk combines what the save reports about a soul with what happens during one
 * conversation. Records and memory lines are matched by soul, finished quests are written back
 * into the record, and recent notes are capped. Opening another talk clears the conversation's own
 * state but leaves the record in place, so the tests set records and open talks in a deliberate
 * order.
 */
#include "app/conversation/talk.h"

#include <gtest/gtest.h>

namespace ostrevane {
namespace {

// The opening alms value differs from the one used when a talk is reopened later, so a stale value
// would show.
Talk talk_with(const std::string& soul) {
    Talk talk;
    Approach approach;
    approach.alms = "mf";
    talk.open(soul, approach, "sweeping");
    return talk;
}

TEST(Talk, TheSaveSpeaksOnlyOfTheSoulItsRecordNames) {
    Talk talk = talk_with("beggar");
    SoulRecord record;
    record.npc = "beggar";
    record.known = {"smith"};
    talk.set_record(record);

    // A memory line for another soul is refused and leaves the record unchanged.
    EXPECT_FALSE(talk.add_memory({"miller", 0, 2, false, "p", 10.0, "not ours"}));
    EXPECT_TRUE(talk.add_memory({"beggar", 0, 2, false, "p", 10.0, "we met"}));
    EXPECT_FALSE(talk.record().memory_complete);
    // This line, with true and an empty text, completes the memory without adding a second note.
    EXPECT_TRUE(talk.add_memory({"beggar", 1, 2, true, "", -1.0, ""}));
    ASSERT_EQ(talk.record().notes.size(), 1u);
    EXPECT_EQ(talk.record().notes[0].text, "we met");
    EXPECT_TRUE(talk.record().memory_complete);

    talk.add_known({"miller", {"priest"}});
    talk.add_known({"beggar", {"smith", "priest"}});
    // The smith is in both the record and the added line, yet appears once.
    EXPECT_EQ(talk.record().known, (std::vector<std::string>{"smith", "priest"}));

    // Known by the save, named in this talk, or the soul itself.
    EXPECT_TRUE(talk.hear_of("reeve"));
    // Hearing a name again returns false, so a caller can tell a first mention from a repeat.
    EXPECT_FALSE(talk.hear_of("reeve"));
    for (const char* person : {"beggar", "smith", "priest", "reeve"}) EXPECT_TRUE(talk.knows(person)) << person;
    EXPECT_FALSE(talk.knows("miller"));
}

TEST(Talk, AFinishedQuestIsWrittenIntoTheRecord) {
    Talk talk = talk_with("beggar");
    talk.finish_quest("q1", "");
    // A record that named nobody becomes this soul's, and is whole.
    EXPECT_EQ(talk.record().npc, "beggar");
    EXPECT_TRUE(talk.record().memory_complete);
    EXPECT_EQ(talk.record().quest_states, (std::vector<std::pair<std::string, std::string>>{{"q1", "done"}}));
    // An empty how leaves no entry, while "lied" below is stored beside its quest.
    EXPECT_TRUE(talk.record().quest_hows.empty());

    SoulRecord record;
    record.npc = "beggar";
    record.quest = "q2";
    record.quest_states = {{"q2", "accepted"}};
    talk.set_record(record);
    talk.finish_quest("q2", "lied");
    // The accepted state is replaced by done, not joined by a second q2 entry.
    EXPECT_EQ(talk.record().quest_states, (std::vector<std::pair<std::string, std::string>>{{"q2", "done"}}));
    EXPECT_EQ(talk.record().quest_hows, (std::vector<std::pair<std::string, std::string>>{{"q2", "lied"}}));
    EXPECT_TRUE(talk.record().facts.done);
}

TEST(Talk, NotesKeepTheLastEightAndANewTalkForgetsTheLastOne) {
    Talk talk = talk_with("beggar");
    talk.retag_last_note("quest:q1");  // nothing to retag
    for (int i = 0; i < 10; ++i) talk.add_note("", "reply " + std::to_string(i));
    talk.retag_last_note("quest:q1");
    ASSERT_EQ(talk.recent_notes().size(), Talk::kRecentNotes);
    // Ten notes numbered 0 to 9 go in and eight stay, so the oldest left is reply 2.
    EXPECT_EQ(talk.recent_notes().front().second, "reply 2");
    EXPECT_EQ(talk.recent_notes().back(), (std::pair<std::string, std::string>{"quest:q1", "reply 9"}));

    // Fills the conversation's state first, so the empty checks after the second open prove
    // clearing.
    talk.add_message("assistant", "Alms, friend?");
    talk.hear_of("reeve");
    talk.set_player_line("Here.");
    talk.set_voiced_reply("Thank you.");
    talk.hold_settlement(PersonaUpdate{});
    SoulRecord record;
    record.npc = "miller";
    talk.set_record(record);

    Approach approach;
    approach.alms = "c";
    talk.open("miller", approach, "");
    EXPECT_EQ(talk.soul(), "miller");
    EXPECT_EQ(talk.alms_wishes(), "c");
    EXPECT_TRUE(talk.history().empty());
    EXPECT_TRUE(talk.recent_notes().empty());
    EXPECT_TRUE(talk.heard_of().empty());
    EXPECT_TRUE(talk.player_line().empty());
    EXPECT_TRUE(talk.voiced_reply().empty());
    EXPECT_FALSE(talk.take_settlement().has_value());
    // The record is the save's, and stays for the caller to check.
    EXPECT_EQ(talk.record().npc, "miller");
}

}  // namespace
}  // namespace ostrevane
