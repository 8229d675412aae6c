// Work done ahead: looks, opening lines guessed and kept, guesses given up,
// and folding what a soul remembers.

#include "app/conversation/tests/session_fixture.h"

namespace ostrevane::testing {
namespace {

using Kind = BridgeEvent::Kind;

// A stop check for speculate that never asks it to give way, so a step runs to its end. Tests of
// interrupted work pass a check that returns true instead.
const auto never = [] { return false; };

// Starts with guessing on and the menu off, so that the idle work is about the look and the
// opening line. Tests about guessed replies to menu rows turn the menu on before they begin.
class Ahead : public SessionTest {
protected:
    Ahead() {
        session->set_guessing(true);
        session->set_menu(false);
    }
    void run_idle() {
        // speculate returns true while idle work is left, so this runs until it reports none. The
        // limit of 20 keeps a session that always reports more from hanging the test.
        for (int i = 0; i < 20 && session->speculate(never); ++i) {
        }
    }
};

TEST_F(Ahead, OpeningGuessedDuringALookIsSaidAtOnce) {
    look();
    EXPECT_TRUE(logged("looked at Anna (anna), a first meeting; nothing is written for them, so their opening line is "
                       "guessed ahead"));
    llm.replies = {"Good morrow to you."};
    run_idle();
    EXPECT_TRUE(logged("guessed Anna's opening line ahead"));
    // The guess began with the whole sheet, so the sheet is not read in again.
    EXPECT_TRUE(prefiller->warmed(persona));
    // The model's calls are counted after the guess and again after begin; an equal count proves
    // that the line came from the guess and was not asked for anew.
    const std::size_t calls = llm.calls.size();

    begin();
    EXPECT_EQ(llm.calls.size(), calls);
    EXPECT_TRUE(logged("their opening line was guessed while the player looked at them, and is said at once"));
    EXPECT_EQ(session->history().back().content, "Good morrow to you.");
}

TEST_F(Ahead, WrittenLineForTheStateOnlyReadsTheSheetAndMakesTheGreetingAhead) {
    with_voice = true;
    remake();
    // remake comes after with_voice is set, and the settings from the constructor are then given
    // again for the remade session.
    session->set_guessing(true);
    session->set_menu(false);
    persona.greeting = "You again.\n\nSit down.";
    persona.greeting_exact = true;
    look();
    EXPECT_TRUE(logged("looked at Anna (anna), a first meeting; a line is written for this, so only their sheet is "
                       "read in ahead"));
    EXPECT_TRUE(session->speculate(never)) << "the greeting is made ahead first";
    // The blank line splits the greeting, so its two paragraphs are made as two separate pieces,
    // in order.
    EXPECT_EQ(made_ahead, (std::vector<std::string>{"You again.", "Sit down."}));
    EXPECT_TRUE(logged("the look at anna has lasted, so their greeting is being made ahead"));
    // Reading in the sheet is the last piece of work, hence false here, where the step before it
    // returned true.
    EXPECT_FALSE(session->speculate(never));
    EXPECT_TRUE(logged("Anna's sheet is read in"));
    EXPECT_TRUE(prefiller->warmed(persona));
    EXPECT_TRUE(llm.calls.empty());
    begin();
    EXPECT_EQ(session->history().back().content, "You again.\n\nSit down.");
}

TEST_F(Ahead, ShortLookStartsNothingAndASecondLookChangesNothing) {
    // A minute is far longer than the test runs, so the look never lasts long enough for speculate
    // to start on it.
    session->set_look_delay_ms(60000);
    look();
    EXPECT_FALSE(session->speculate(never));
    EXPECT_TRUE(llm.calls.empty());
    const std::size_t logs_before = logs.size();
    look();
    EXPECT_EQ(logs.size(), logs_before) << "the same soul with the same sheet: nothing at all";
}

TEST_F(Ahead, OpeningOfASoulLookedAwayFromIsKeptForTheNextLook) {
    with_voice = true;
    remake();
    session->set_guessing(true);
    session->set_menu(false);
    llm.replies = {"Anna's hello.", "Bara's hello."};
    look("anna");
    run_idle();
    look("bara");
    EXPECT_EQ(flushes, 1);
    run_idle();
    look("anna");
    EXPECT_TRUE(logged("looked at Anna (anna), a first meeting; their opening line was guessed on an earlier look, "
                       "and is kept"));
    // One call for Anna and one for Bara: the second look at Anna asked the model for nothing.
    EXPECT_EQ(llm.calls.size(), 2u);
    begin("anna");
    EXPECT_EQ(session->history().back().content, "Anna's hello.");
    EXPECT_EQ(flushes, 2) << "bara, then anna again; the begin for the soul looked at flushes nothing";
}

TEST_F(Ahead, StoppedGuessStaysPendingAndIsMadeAgainFromTheStart) {
    session->set_menu(true);
    llm.replies = {"Well met."};
    begin();
    ASSERT_FALSE(session->guesses().empty());
    const auto at_once = [] { return true; };
    // A step that gives way returns true, since its work is still owed; the next call, which is
    // not stopped, finishes reading the sheet.
    EXPECT_TRUE(session->speculate(at_once)) << "reading the sheet in gives way";
    EXPECT_TRUE(session->speculate(never));
    EXPECT_TRUE(logged("Anna's sheet is read in, with the greeting out"));

    llm.piece = 3;
    llm.replies = {"Half a reply that is stopped."};
    EXPECT_TRUE(session->speculate(at_once));
    EXPECT_FALSE(session->guesses()[0].ready) << "what was collected is dropped";
    llm.replies = {"A whole reply."};
    // The reply must equal the new text exactly, so nothing of the stopped half may be joined to
    // it. True comes back although this guess is done, because another row is waiting.
    EXPECT_TRUE(session->speculate(never)) << "the second row is still to guess";
    EXPECT_TRUE(session->guesses()[0].ready);
    EXPECT_EQ(session->guesses()[0].reply, "A whole reply.");
}

TEST_F(Ahead, FailedGuessLosesEveryQueuedGuess) {
    session->set_menu(true);
    llm.replies = {"Well met."};
    begin();
    ASSERT_FALSE(session->guesses().empty());
    session->speculate(never);  // reads the sheet in
    // Set after the sheet has been read in, so that the call that fails is the guess itself. The
    // false that follows means the queue was emptied, not that its guesses were made.
    llm.fail_next = true;
    EXPECT_FALSE(session->speculate(never));
    EXPECT_TRUE(logged("the model could not be reached for a guess: the model went away"));
    EXPECT_TRUE(session->guesses().empty());
}

TEST_F(Ahead, GuessesAreQueuedOnlyForMessagesKnownAhead) {
    session->set_menu(true);
    persona.greeting = "Well?";
    persona.quest.quest_id = "q1";
    persona.quest.role = 1;
    persona.errand.question = "Did this person just agree to find the ring?";
    persona.errand.on_yes = "accept";
    persona.errand.direction = "[They have agreed to go.]";
    persona.offer.help_is_errand = true;  // a help row, though nothing is written for it
    persona.offer.about_told = true;
    // This row goes through the errand's question, and the direction to add hangs on the answer,
    // so its final message is unknown until the player picks it. It must be missing from the queue
    // below.
    ErrandChoice agree;
    agree.intent = "agree";
    agree.text = "Fine, I'll do it.";
    persona.errand.rows = {agree};
    begin();
    std::vector<std::pair<std::string, std::string>> queued;
    for (const Guess& guess : session->guesses()) queued.emplace_back(guess.row_key, guess.message);
    // Comparing whole vectors checks the order of the guesses as well as their text. The about row
    // also shows its bracketed note, which goes with about_told being set above.
    EXPECT_EQ(queued, (std::vector<std::pair<std::string, std::string>>{
                          {"help", "Is there anything I can help you with?"},
                          {"ask", "I have a question."},
                          {"about", "Tell me about yourself. [You have told them about yourself before; do not say it "
                                    "again word for word.]"},
                      }))
        << "the judge's answer to the agree row cannot be known ahead";
}

TEST_F(Ahead, KeptOpeningsHoldAHundredAndDropTheOldest) {
    const auto soul = [](int i) { return "soul" + std::to_string(i); };
    // Runs from 0 to 101, so 102 openings are guessed. If the soul now looked at counts among the
    // hundred, soul2 to soul101 are held; if not, soul1 to soul100. Either way soul0 is gone and
    // soul2 is still there, which is why soul2 is tried and soul1 is not.
    for (int i = 0; i <= 101; ++i) {
        llm.replies = {"Hello from " + soul(i) + "."};
        look(soul(i));
        run_idle();
    }
    // logged looks for a piece of text among the gathered logs, and the loop has written many
    // lines alike, so they are cleared before each look that is checked.
    logs.clear();
    look(soul(2));
    EXPECT_TRUE(logged("their opening line was guessed on an earlier look, and is kept")) << all_logs();
    logs.clear();
    llm.replies = {"Hello again."};
    look(soul(0));
    EXPECT_TRUE(logged("so their opening line is guessed ahead")) << "the oldest was dropped: " << all_logs();
}

TEST_F(Ahead, KeptOpeningIsFoundAgainOnlyForTheSameSheet) {
    llm.replies = {"Anna's hello.", "Bara's hello.", "Anna's new hello."};
    look("anna");
    run_idle();
    look("bara");
    run_idle();
    // The sheet changes while Bara is the one looked at, so Anna's kept opening belongs to a sheet
    // she no longer has. The third scripted reply can be heard at begin only if her line is
    // guessed afresh.
    persona.sheet = "You are Anna, and the mill burned down.";
    logs.clear();
    look("anna");
    EXPECT_FALSE(logged("is kept")) << all_logs();
    run_idle();
    begin("anna");
    EXPECT_EQ(session->history().back().content, "Anna's new hello.");
}

// A record whose earlier meeting holds more words than a fold waits for.
SoulRecord long_memory(const std::string& soul) {
    SoulRecord record;
    record.npc = soul;
    record.met = 2;
    record.rev = 3;
    record.memory_complete = true;
    record.notes.push_back({"gap", 100.0, "hour=9"});
    std::string words;
    for (int i = 0; i < 700; ++i) words += "word ";
    record.notes.push_back({"p", 110.0, words});
    record.notes.push_back({"n", 120.0, "I see."});
    // This later gap closes the exchange above it, so the 700 words count as an earlier meeting
    // and not as the one now going on.
    record.notes.push_back({"gap", 5000.0, "hour=10"});
    return record;
}

class Folding : public Ahead {
protected:
    // Runs one whole conversation that leaves a fold due. The record comes in as a state event
    // before begin, and the fold is owed once the left event has ended the conversation. The
    // greeting is written out, and callers script their replies afterwards, so those replies are
    // there for the fold.
    void converse(const std::string& soul) {
        BridgeEvent state;
        state.kind = Kind::state;
        state.record = long_memory(soul);
        event(state);
        persona.greeting = "Well?";
        begin(soul);
        kind(Kind::left);
    }
};

TEST_F(Folding, AcceptedFoldRidesTheNextTurnAndSurvivesAStore) {
    converse("anna");
    EXPECT_TRUE(logged("remembered entries of Anna are due to be folded into a paragraph, between looks at the log"));
    llm.replies = {"Zezaz came by and asked about the mill; you told him it was old."};
    int polls = 0;
    // The check is true on its first poll alone, so the fold is stopped once and stays owed, which
    // gives the true here and the "stopped 1 times" in the log.
    EXPECT_TRUE(session->speculate([&] { return ++polls == 1; }));
    // The paragraph is put at the front again, so the second try finds it whether or not the
    // stopped call used up the first copy.
    llm.replies.push_front("Zezaz came by and asked about the mill; you told him it was old.");
    EXPECT_FALSE(session->speculate(never));
    EXPECT_TRUE(logged(" words, for the next turn to carry (stopped 1 times by the log)")) << all_logs();
    ASSERT_EQ(session->pending_records().size(), 1u);
    // rfind with position 0 can match only at the very start, so this asks whether the record
    // begins with the text.
    EXPECT_EQ(session->pending_records()[0].rfind("@memory anna compact ", 0), 0u);

    kind(Kind::store, 0, "loaded");
    ASSERT_EQ(session->pending_records().size(), 1u) << "the fold is not dropped by a store";
    begin("bara");
    // next_turn is the number still to be given out, so one less is the turn that begin just
    // wrote. It carries Anna's fold at its head although the conversation is with Bara.
    EXPECT_EQ(turn(session->next_turn() - 1).rfind("@memory anna compact ", 0), 0u);
}

TEST_F(Folding, FoldOfAnotherSoulIsSetAsideAndARefusedParagraphIsDropped) {
    converse("anna");
    // One fold is owed at a time: Bara's takes the place of Anna's, and the log says that hers was
    // set aside.
    converse("bara");
    EXPECT_TRUE(logged("the fold of Anna's "));
    EXPECT_TRUE(logged(" entries is set aside, not done in time; their next conversation asks again"));
    llm.replies = {""};
    EXPECT_FALSE(session->speculate(never));
    EXPECT_TRUE(logged("the paragraph was refused (the model wrote nothing), so nothing was folded"));
    EXPECT_TRUE(session->pending_records().empty());
    // A refused paragraph is not tried again: no record waits to be sent and no idle work is left,
    // unlike a stopped fold, which stays owed.
    EXPECT_FALSE(session->idle_work_pending());
}

TEST_F(Folding, SameSoulReplacesItsFoldQuietlyAndNothingToFoldKeepsTheOwedOne) {
    converse("anna");
    converse("anna");
    EXPECT_FALSE(logged("is set aside")) << all_logs();

    // A soul with nothing worth folding leaves the owed fold in place.
    BridgeEvent state;
    state.kind = Kind::state;
    // The record has a name and no notes, so this conversation brings no fold of its own, and the
    // work still pending after it is Anna's.
    state.record.npc = "bara";
    event(state);
    begin("bara");
    kind(Kind::left);
    EXPECT_TRUE(session->idle_work_pending());

    int polls = 0;
    for (int stop = 0; stop < 3; ++stop) {
        llm.replies = {"Zezaz asked about the mill."};
        // polls is above zero from the first poll on, so each of the three rounds is stopped and
        // returns true, and the fold keeps count of them across the calls.
        EXPECT_TRUE(session->speculate([&] { return ++polls > 0; }));
    }
    llm.replies = {"Zezaz came by and asked about the mill; you told him it was old."};
    EXPECT_FALSE(session->speculate(never));
    // The 14 words are those of the last scripted paragraph, from "Zezaz" to "old". The shorter
    // text of the stopped rounds adds nothing to the count, so a stopped fold starts over.
    EXPECT_TRUE(logged(" remembered entries of Anna into 14 words, for the next turn to carry (stopped 3 times by "
                       "the log)"))
        << all_logs();
}

}  // namespace
}  // namespace ostrevane::testing
