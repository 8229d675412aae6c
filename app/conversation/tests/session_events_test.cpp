// The events of the game's log, the ear and the voice's finished lines.

#include "app/conversation/tests/session_fixture.h"

namespace ostrevane::testing {
namespace {

using Kind = BridgeEvent::Kind;

class Events : public SessionTest {
protected:
    // The written greeting opens the talk without a model call, so a test's scripted replies are
    // all left for the lines that come after it.
    void open_plain() {
        session->set_menu(false);
        persona.greeting = "Well?";
        begin();
    }
    // A talk whose ear is on: the talk button is down.
    void listening() {
        open_plain();
        // set_hooks() replaces the whole set, so from here the fixture's lists, logs among them,
        // get nothing more. Tests that use listening() have to look at the hook files instead.
        session->set_hooks([] {
            SessionHooks hooks;
            // Returning true tells the Session that the ear has started; without this hook a voice
            // start ends in SayDeaf, as a test below shows.
            hooks.listen = [](bool, std::string_view) { return true; };
            return hooks;
        }());
        BridgeEvent start;
        start.kind = Kind::say_start;
        start.text = "voice";
        event(start);
    }
};

TEST_F(Events, PlayedTurnRaisesTheCountersAndRemovesItsFile) {
    open_plain();
    // Having joined at 9 played turns, the next is 10. The played event for turn 7 removes that
    // turn's file but must not pull the counter back to 8.
    session->join_turns(9);
    write_file(folder() / "turn_7.txt", "old");
    kind(Kind::played, 7);
    EXPECT_FALSE(std::filesystem::exists(folder() / "turn_7.txt"));
    EXPECT_EQ(session->next_turn(), 10);
    EXPECT_TRUE(logged("said turn 7"));
}

TEST_F(Events, PicksOutsideAConversationOrOfLeaveAndSayChangeNothing) {
    pick("about", "Tell me about yourself.");
    EXPECT_FALSE(logged("picked row"));
    open_plain();
    // Leave and say are rows with a meaning of their own, so neither is logged as a picked row
    // even inside a conversation.
    pick("leave");
    pick("say");
    EXPECT_FALSE(logged("picked row"));
    pick("about", "Tell me about yourself.", 3);
    EXPECT_TRUE(logged("the player picked row 3 (about): Tell me about yourself."));
}

TEST_F(Events, ThePlayersTypedLineGoesToThePlayersVoiceOnlyInATalk) {
    std::vector<std::string> player;
    const auto hooks_with_player_voice = [&] {
        SessionHooks hooks;
        hooks.voice_player = [&](std::string_view line) { player.emplace_back(line); };
        return hooks;
    };
    session->set_hooks(hooks_with_player_voice());
    said("Before anyone listens.");
    open_plain();
    session->set_hooks(hooks_with_player_voice());
    llm.replies = {"Aye.", "Aye.", "Aye."};
    said("...");
    said("Good day.");
    // Three lines were sent and one is voiced: the first came before the talk began, and "..." has
    // no word in it to speak.
    EXPECT_EQ(player, (std::vector<std::string>{"Good day."}));
}

TEST_F(Events, SaidLineWithNobodyListeningIsOnlyLogged) {
    said("Hello?");
    EXPECT_TRUE(logged("the player typed \"Hello?\" but nobody is listening"));
    EXPECT_TRUE(llm.calls.empty());
}

TEST_F(Events, HeardTextIsRateLimitedUntilItIsComplete) {
    listening();

    session->heard("I would", false);
    // The clock hasn't moved since the first hook, so this text is dropped and not kept for later;
    // no second hook file appears.
    session->heard("I would like", false);  // within 0.4 s: dropped
    EXPECT_EQ(hook(1), "Ostrevane.SayHeard(\"I would\", false)\n");
    EXPECT_EQ(hook(2), "<none>");
    // The text is the same, but its done flag has just turned true, and that change doesn't wait
    // for the 0.4 s to pass.
    session->heard("I would", true);  // just became complete: at once
    EXPECT_EQ(hook(2), "Ostrevane.SayHeard(\"I would\", true)\n");
    pass(std::chrono::milliseconds(450));
    // Each run of blanks, line breaks included, becomes one space, and the quotes are escaped
    // because the text is written inside a Lua string.
    session->heard("I  \"would\"\n like", false);
    EXPECT_EQ(hook(3), "Ostrevane.SayHeard(\"I \\\"would\\\" like\", false)\n");
    // Blank text counts as unfinished whatever the flag says, so it can't go at once as a
    // completed line does. Only the second try, 450 ms later, is written, as an empty text with
    // false.
    session->heard("   ", true);
    pass(std::chrono::milliseconds(450));
    session->heard("  ", true);
    EXPECT_EQ(hook(4), "Ostrevane.SayHeard(\"\", false)\n") << "blank text is never done";
}

TEST_F(Events, HeardTextWaitsFourHundredMillisecondsBetweenHooks) {
    listening();
    session->heard("a", false);
    ASSERT_EQ(hook(1), "Ostrevane.SayHeard(\"a\", false)\n");
    const struct {
        int after_ms;  // since the last hook
        const char* text;
        bool sent;
    } rows[] = {{399, "ab", false}, {1, "abc", true}, {0, "abcd", false}, {400, "abcde", true}};
    // n is the number of the last hook written, so a text that has to wait must leave no file n +
    // 1. The rows fall at 399, 400, 400 and 800 ms after the first hook: the second is sent at
    // exactly 400 ms, the third comes 0 ms after it and waits, and the fourth is sent.
    int n = 1;
    for (const auto& row : rows) {
        pass(std::chrono::milliseconds(row.after_ms));
        session->heard(row.text, false);
        if (row.sent) {
            ++n;
            EXPECT_EQ(hook(n), "Ostrevane.SayHeard(\"" + std::string(row.text) + "\", false)\n") << row.text;
        } else {
            EXPECT_EQ(hook(n + 1), "<none>") << row.text << " waits";
        }
    }
}

TEST_F(Events, SayStartWithoutAnEarTellsTheModAndTypedNeverListens) {
    open_plain();
    BridgeEvent start;
    start.kind = Kind::say_start;
    // The event's text chooses the way of speaking. "typed" only logs and writes no hook, which is
    // why the voice start after it still gets hook number 1.
    start.text = "typed";
    event(start);
    EXPECT_TRUE(logged("the say row is live for typing"));
    EXPECT_EQ(hook(1), "<none>");
    start.text = "voice";
    event(start);
    EXPECT_TRUE(logged("cannot listen: no ear; the say slot takes the keyboard"));
    EXPECT_EQ(hook(1), "Ostrevane.SayDeaf()\n");
}

TEST_F(Events, PlayersLineSpokenInOtherBlanksIsReported) {
    with_voice = true;
    remake();
    open_plain();
    llm.replies = {"Aye."};
    // The double space and the tab differ from the line the voice reports back, so the two have to
    // be compared with their blanks evened out. A plain comparison would never report the line as
    // spoken.
    said("Good  day,\tmiller.");
    session->spoken("Good day, miller.");
    EXPECT_EQ(hook(1), "Ostrevane.Spoken(\"zezaz\")\n");
    EXPECT_TRUE(logged("Zezaz's line has been spoken; the camera may move on"));
    session->spoken("Good day, miller.");
    EXPECT_EQ(hook(2), "<none>") << "reported once";
}

TEST_F(Events, RestartEndsTheConversationAndCountsFromOne) {
    open_plain();
    session->join_turns(40);
    session->join_hooks(7);
    EXPECT_TRUE(logged("joining a game that has played 40 turns already; the next is 41"));
    EXPECT_TRUE(logged("the game has run 7 hooks already; the next is 8"));
    files->beat(1000000);
    // Numbers start from one again after a restart, so a file left over from the earlier count
    // could later pass for the new turn 12. It has to be removed.
    write_file(folder() / "turn_12.txt", "stale");
    // Marks where the restart's own sentences begin. The loop at the end reads from here and
    // checks that the talk ended without the usual "conversation over".
    const std::size_t before = logs.size();

    kind(Kind::log_restarted);

    EXPECT_FALSE(session->in_conversation());
    EXPECT_EQ(session->next_turn(), 1);
    EXPECT_EQ(session->next_hook(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder() / "turn_12.txt"));
    bool alive = false;
    // Only the start of the heartbeat's file name is checked, so the test doesn't depend on what
    // follows "alive_".
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        alive = alive || entry.path().filename().string().rfind("alive_", 0) == 0;
    EXPECT_TRUE(alive) << "a heartbeat is written again at once";
    EXPECT_TRUE(logged("the game restarted, counting turns from one again"));
    for (std::size_t i = before; i < logs.size(); ++i) EXPECT_NE(logs[i], "conversation over");
}

TEST_F(Events, EmptyHooksHandleEveryEventAndFilesAreStillWritten) {
    // Every hook is now an empty std::function, and calling one throws std::bad_function_call. An
    // event that uses a hook without looking first would fail this test.
    session->set_hooks(SessionHooks{});
    session->set_guessing(true);
    llm.replies = {"Hello.", "Aye.", "Guess one.", "Guess two."};
    for (int k = 0; k <= 20; ++k) {
        BridgeEvent e;
        e.kind = static_cast<Kind>(k);
        e.npc = "anna";
        e.text = k == static_cast<int>(Kind::said) ? "Hello?" : "x";
        e.key = "about";
        e.number = 1;
        // These kinds are left out because the loop needs its conversation and turn files to last
        // to the end; a restart, for one, ends the talk and clears stale turns.
        if (e.kind == Kind::quit || e.kind == Kind::left || e.kind == Kind::log_restarted) continue;
        event(e);
        session->heard("words", true);
        session->spoken("Hello.");
        session->speculate([] { return false; });
    }
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(replies.empty());
    EXPECT_TRUE(any_turn_has("Hello.")) << "the played turn 1 went; the rest of the reply stays";
}

TEST_F(Events, MemoryAndKnownEventsOfAnotherSoulAreIgnored) {
    BridgeEvent state;
    state.kind = Kind::state;
    state.record.npc = "anna";
    state.record.entries = 2;
    event(state);
    BridgeEvent memory;
    memory.kind = Kind::memory;
    memory.memory.npc = "anna";
    memory.memory.kind = "p";
    memory.memory.text = "hello";
    event(memory);
    // Of the three memory events only the first counts. This one belongs to another soul, and the
    // last, though it still carries the text "hello", only closes the list, so anna's total is 1
    // against the 2 promised.
    memory.memory.npc = "bara";
    event(memory);
    memory.memory.npc = "anna";
    memory.memory.end = true;
    event(memory);
    EXPECT_TRUE(logged("the save promised 2 memories of anna and sent 1"));
}

}  // namespace
}  // namespace ostrevane::testing
