// The opening sentence that reports who is met and what the Session has of them.

#include "app/conversation/tests/session_fixture.h"

namespace ostrevane::testing {
namespace {

// Gives each test a soul with a one-paragraph greeting and a way to read back the one log sentence
// that names her. A test shapes `persona` first and then calls `opened_with`, which may run
// several times in one test.
class Opening : public SessionTest {
protected:
    Opening() { persona.greeting = "Well?"; }

    // The opening sentence logged when the save sent this record before the begin.
    std::string opened_with(const SoulRecord& record) {
        // The search below returns the first match, so a sentence left over from an earlier call
        // would be taken for the new one.
        logs.clear();
        remake();
        BridgeEvent state;
        state.kind = BridgeEvent::Kind::state;
        state.record = record;
        event(state);
        begin();
        // `rfind` with position 0 matches only at the start of a line, so a line that merely
        // contains the words is passed over. With no match the whole log is returned, and the
        // failed comparison prints it.
        for (const std::string& line : logs)
            if (line.rfind("talking to ", 0) == 0) return line;
        return "<none>\n" + all_logs();
    }
};

TEST_F(Opening, MeetingsAndRememberedEntriesAreCountedBeforeThePresentOne) {
    struct Case {
        int32_t met;
        int notes;
        std::string tail;
    };
    // Both counts already include the present meeting, so one is taken off each: met 3 with 2
    // notes reads as 2 times before and 1 entry. A result of zero drops its part of the sentence,
    // and met 0 still reads as a first meeting.
    const Case cases[] = {
        {1, 0, ", a first meeting"},
        {2, 1, ", met 1 time before"},
        {3, 2, ", met 2 times before (1 entries remembered)"},
        {0, 3, ", a first meeting (2 entries remembered)"},
    };
    for (const Case& c : cases) {
        SoulRecord record;
        record.npc = "anna";
        record.met = c.met;
        record.memory_complete = true;
        for (int i = 0; i < c.notes; ++i) record.notes.push_back({"talk", 10.0 * i, "We spoke."});
        const std::string sentence = opened_with(record);
        EXPECT_EQ(sentence, "talking to Anna (anna)" + c.tail) << "met " << c.met << ", " << c.notes << " notes";
    }
    EXPECT_EQ(opened_with(SoulRecord{}), "talking to Anna (anna)") << "no record, nothing said of meetings";
}

TEST_F(Opening, WrittenAnswersAreListedWithAndBeforeTheLast) {
    persona.offer.help = "I need nothing, thank you.";
    persona.offer.topics.push_back({});
    persona.offer.topics.back().key = "mill";
    persona.offer.topics.back().label = "the mill";
    persona.offer.topics.back().text = "It grinds.";
    EXPECT_EQ(opened_with(SoulRecord{}), "talking to Anna (anna), with written answers for help and 1 topic");

    // Once an offer is written the list names it and leaves out help, although `help` is still
    // set. The topic pushed twice under one key counts as 2.
    persona.offer.offer = "Find my ring.";
    persona.offer.about = "I am the miller's wife.";
    persona.offer.topics.push_back(persona.offer.topics.back());
    EXPECT_EQ(opened_with(SoulRecord{}),
              "talking to Anna (anna), with written answers for the offer, about and 2 topics");
}

TEST_F(Opening, TheVoiceIsFlushedOnlyWhenTheLookTurnsToAnotherSoul) {
    with_voice = true;
    remake();
    // Neither the first look nor a repeated one flushes; only the change from anna to bara does,
    // and the begin for bara adds no second flush.
    look("anna");
    look("anna");
    EXPECT_EQ(flushes, 0);
    look("bara");
    EXPECT_EQ(flushes, 1) << "what was made ahead for Anna is dropped";
    begin("bara");
    EXPECT_EQ(flushes, 1) << "the begin is for the soul looked at";
    EXPECT_FALSE(logged("looked at ")) << "without guessing a look prepares no opening";
}

TEST_F(Opening, TheSavesRecordIsUsedOnlyForItsOwnSoul) {
    SoulRecord record;
    record.npc = "anna";
    // `memory_complete` stays unset here, which is what the log reports as a missing end. The
    // count of meetings is used all the same.
    record.met = 3;
    EXPECT_EQ(opened_with(record), "talking to Anna (anna), met 2 times before");
    EXPECT_TRUE(logged("the save's record of anna arrived without its end")) << all_logs();

    // No remake here: the same Session that has just talked to Anna gets her record again and then
    // begins with bara.
    logs.clear();
    BridgeEvent state;
    state.kind = BridgeEvent::Kind::state;
    state.record = record;
    event(state);
    begin("bara");
    EXPECT_TRUE(logged("the save's record is of anna, not bara, so it is not used")) << all_logs();
    EXPECT_TRUE(logged("talking to bara (bara)")) << all_logs();
    EXPECT_FALSE(logged("met 2 times")) << "the other soul's meetings are not counted";
}

}  // namespace
}  // namespace ostrevane::testing

namespace ostrevane::testing {
namespace {

TEST_F(Opening, RowsWrittenAheadAtALookAreTheOpeningsOwnAndLeaveNoTrace) {
    persona.greeting = "Good day.\n\nWhat brings you to the mill?";
    persona.greeting_exact = true;
    persona.offer.about = "I am the miller's wife.";
    look();
    // Turns 1 and 2 belong to the greeting, so the look must write the menu as turn 3 while
    // `next_turn()` still says 1. If the look counted its turn, the opening would number its own
    // turns differently and the menu prepared would not be the one it reaches.
    const int rows_turn = 3;  // after the greeting's two paragraphs
    const std::string ahead = turn(rows_turn);
    EXPECT_NE(ahead.find("@opt "), std::string::npos) << ahead;
    EXPECT_TRUE(logged("opening rows written ahead for Anna, so the menu is ready on the press")) << all_logs();
    EXPECT_TRUE(session->rows().empty()) << "the look leaves the Session's rows as they were";
    EXPECT_TRUE(shown.empty()) << "rows written ahead are not shown";
    EXPECT_EQ(session->next_turn(), 1) << "the rows written ahead are not counted";

    begin();
    EXPECT_EQ(turn(1), "@beat Good day.\n");
    EXPECT_EQ(turn(2), "What brings you to the mill?\n");
    EXPECT_EQ(turn(rows_turn), ahead) << "the opening writes the same menu under the same number";
    EXPECT_FALSE(shown.empty());
}

}  // namespace
}  // namespace ostrevane::testing
