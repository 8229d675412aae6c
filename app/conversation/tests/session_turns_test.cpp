// The turn and hook files the Session writes for the mod.

#include "app/conversation/tests/session_fixture.h"

namespace ostrevane::testing {
namespace {

class TurnFiles : public SessionTest {};

// The voice and menu settings decide which turns are expected here: voice adds @voiced, and with
// the menu off no rows turn follows the greeting.
TEST_F(TurnFiles, ParagraphGreetingTakesOneTurnEachWithBeatsVoicedAndRecordsFirst) {
    with_voice = true;
    remake();
    session->set_menu(false);
    persona.greeting = "Bara sent you?\n\nSit, then.\n\nWe have bread.";
    persona.offer.people = {{"bara", "Bara"}};

    begin();

    // @beat marks a paragraph with another behind it, so the third turn lacks it. @heard is
    // written only on the turn whose text names Bara.
    EXPECT_EQ(turn(1), "@beat @heard bara @voiced Bara sent you?\n");
    EXPECT_EQ(turn(2), "@beat @voiced Sit, then.\n");
    EXPECT_EQ(turn(3), "@voiced We have bread.\n");
    EXPECT_EQ(session->next_turn(), 4);
    // Voice preparation receives the bare paragraphs, without turn marks or blank lines.
    EXPECT_EQ(made_ahead, (std::vector<std::string>{"Bara sent you?", "Sit, then.", "We have bread."}));
    EXPECT_TRUE(voiced.empty()) << "a written line is voiced at the mod's request, not here";
}

TEST_F(TurnFiles, NameTheSaveKnowsIsNotAnnouncedAndNotLookedForTwice) {
    session->set_menu(false);
    persona.greeting = "Bara and Cyril say hello.";
    persona.offer.people = {{"bara", "Bara"}, {"cyril", "Cyril"}};
    BridgeEvent state;
    state.kind = BridgeEvent::Kind::state;
    state.record.npc = "anna";
    state.record.known = {"bara"};
    state.record.memory_complete = true;
    event(state);

    begin();
    // Both names occur in the line, but the save's record already holds bara, so cyril alone is
    // announced.
    EXPECT_EQ(turn(1), "@heard cyril Bara and Cyril say hello.\n");

    llm.replies = {"Cyril again, always Cyril."};
    said("Who is Cyril?");
    // The reply goes out first under @more, then again whole without it. Neither turn repeats
    // @heard, because the greeting already announced Cyril.
    EXPECT_EQ(turn(2), "@more Cyril again, always Cyril.\n");
    EXPECT_EQ(turn(3), "Cyril again, always Cyril.\n");
}

TEST_F(TurnFiles, ClosingRowEndsItsLastParagraphAndTheSpokenEndIsReported) {
    with_voice = true;
    remake();
    ErrandChoice go;
    go.intent = "go";
    go.text = "I'll go now.";
    go.reply = "Go with God.\n\nAnd come back.";
    go.ends_talk = true;
    persona.errand.rows = {go};
    persona.greeting = "Well?";
    begin();
    // Read after the greeting and its rows have taken their numbers, so the closing paragraphs can
    // be addressed relative to it.
    const int first = session->next_turn();

    pick("go", "I'll go now.");
    said("I'll go now.");

    EXPECT_EQ(turn(first), "@beat @voiced Go with God.\n");
    // @end takes the place of @beat on the last paragraph.
    EXPECT_EQ(turn(first + 1), "@end @voiced And come back.\n");
    EXPECT_TRUE(logged("the errand is taken, so the conversation closes and no rows are offered"));

    // The reported words differ from the written line in spacing and a line break, and must still
    // match it.
    session->spoken("And   come\nback.");
    EXPECT_EQ(hook(1), "Ostrevane.Spoken(\"npc\")\n");
    EXPECT_TRUE(logged("the closing line has been spoken to the end; the mod may leave"));
}

TEST_F(TurnFiles, RowsTurnNeverCarriesEndOrVoiced) {
    with_voice = true;
    remake();
    persona.greeting = "Well?";
    begin();
    // The greeting is turn 1, so its rows are turn 2.
    const std::string rows = turn(2);
    EXPECT_EQ(rows.rfind("@opt 1 ", 0), 0u) << rows;
    EXPECT_EQ(rows.find("@voiced"), std::string::npos);
    EXPECT_EQ(rows.find("@end"), std::string::npos);
}

TEST_F(TurnFiles, UnwritableFoldersAreReportedAndNothingIsRecorded) {
    // A plain file stands where the root folder should be, and the user path is empty, so no
    // fallback remains.
    paths.root = dir / "blocked";
    paths.user.clear();
    write_file(dir / "blocked", "a file, not a folder");
    files = std::make_unique<GameFiles>(paths);
    remake();
    persona.greeting = "Well?";
    begin();
    EXPECT_TRUE(logged("turn 1 could not be written")) << all_logs();
    // A greeting that could not be written must not enter the history.
    EXPECT_TRUE(session->history().empty());

    EXPECT_FALSE(session->send_hook("Ostrevane.SayDeaf()", "a test"));
    EXPECT_TRUE(logged("hook 1 could not be written anywhere the mod looks"));
    // A failed hook does not use up its number.
    EXPECT_EQ(session->next_hook(), 1);
}

TEST_F(TurnFiles, HookNumbersContinueFromTheGamesAndAreLogged) {
    // Joining at 4 makes 5 the next hook.
    session->join_hooks(4);
    EXPECT_TRUE(session->send_hook("Ostrevane.SayDeaf()", "no ear"));
    EXPECT_EQ(hook(5), "Ostrevane.SayDeaf()\n");
    EXPECT_TRUE(logged("hook 5 written, no ear; the game runs it within a second or two"));
}

}  // namespace
}  // namespace ostrevane::testing
