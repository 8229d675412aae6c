// Answering a player line: streaming, voiced sentences, skips, failures, the
// repeat check, deflection and guessed replies.

#include "app/conversation/tests/session_fixture.h"
#include "app/souls/quest_rules.h"

namespace ostrevane::testing {
namespace {

class Answering : public SessionTest {
protected:
    // Opens on a generated line, with no menu unless asked.
    void open_with(const std::string& opening, bool menu = false) {
        // The menu switch and the scripted reply must be in place before begin(), which hands the
        // Session its begin event at once; the opening is generated inside that call.
        session->set_menu(menu);
        llm.replies.push_back(opening);
        begin();
    }
};

TEST_F(Answering, StreamedReplyWritesPartialTurnsThenTheWholeReply) {
    // Nine characters a piece make the first partial exactly "Good day,". The fixture's partial
    // interval of 0 lets the pieces after it be written too, though the test clock stands still.
    llm.piece = 9;
    open_with("Good day, traveller. What brings you here?");
    // Each piece that adds text rewrites the turn under the next number.
    ASSERT_GE(session->next_turn(), 4);
    EXPECT_EQ(turn(1), "@more Good day,\n");
    const int last = session->next_turn() - 1;
    EXPECT_EQ(turn(last), "Good day, traveller. What brings you here?\n");
    // "@more " at the head marks a turn as unfinished. The turn before the last still carries it
    // and the last one doesn't, which is how the end of a reply can be told.
    EXPECT_EQ(turn(last - 1).rfind("@more ", 0), 0u);
    ASSERT_EQ(session->history().size(), 1u);
    EXPECT_EQ(session->history()[0].role, "assistant");
    EXPECT_EQ(timings.size(), 1u);
}

TEST_F(Answering, VoicedSentencesGoToTheVoiceAndLeaveLipRecords) {
    // The flag alone changes nothing: remake() reads it when it builds the hooks, so it has to be
    // set first and the Session made again.
    with_voice = true;
    remake();
    open_with("I have been grinding grain since the first light of the morning. Farewell.");
    EXPECT_EQ(voiced, (std::vector<std::string>{"I have been grinding grain since the first light of the morning.",
                                                "Farewell."}));
    // The final turn names the last sentence in its lip record, with the length in front (9 for
    // "Farewell."), and then holds the whole reply after "@voiced".
    const int last = session->next_turn() - 1;
    EXPECT_EQ(turn(last), "@lip 9:Farewell. @voiced I have been grinding grain since the first light of the morning. "
                          "Farewell.\n");
    EXPECT_EQ(session->voiced_reply(),
              "I have been grinding grain since the first light of the morning. Farewell.");
}

TEST_F(Answering, SkipCutsTheReplyWhereTheScreenShowedIt) {
    // With skip_from at 1 the skipped hook says yes from turn 1 on. The first piece of 10
    // characters is "One two th", so the reply ends there, and the closing turn repeats that text
    // without "@more".
    llm.piece = 10;
    skip_from = 1;
    open_with("One two three four five six seven eight nine ten.");
    EXPECT_TRUE(logged("the player skipped the reply; it ends where it was on the screen"));
    const int last = session->next_turn() - 1;
    EXPECT_EQ(turn(last), "One two th\n") << "the first partial was what the screen showed";
    ASSERT_EQ(session->history().size(), 1u);
    EXPECT_EQ(session->history()[0].content, "One two th");
    EXPECT_TRUE(timings.empty()) << "a cut reply reports no timing";
}

TEST_F(Answering, ModelFailureKeepsWhatWasShownOrRecordsNothing) {
    // Two pieces of 5 get through before the failure, "Hello" and " ther", so the history keeps
    // "Hello ther" and not the rest of the scripted line.
    llm.piece = 5;
    llm.fail_after_pieces = 2;
    open_with("Hello there, my friend.");
    EXPECT_TRUE(logged("the model could not be reached: the model went away"));
    ASSERT_EQ(session->history().size(), 1u);
    EXPECT_EQ(session->history()[0].content, "Hello ther");

    // This time the failure comes before any piece. The player's question isn't recorded either:
    // the history stays at the one opening message and no turn number is used up.
    llm.fail_next = true;
    const int next = session->next_turn();
    said("Are you well?");
    EXPECT_EQ(session->history().size(), 1u) << "nothing of a reply that never came is recorded";
    EXPECT_EQ(session->next_turn(), next);
}

struct RepeatCase {
    const char* name;
    std::string first;                  // the soul's previous line
    std::vector<std::string> replies;   // what the model answers, in order
    std::string said;                   // what ends up said
    std::string log;                    // a sentence that must be logged
    std::size_t calls;                  // chats for the line
};

// GoogleTest finds this by its name and prints the case's name with a failure; without it the
// struct would be shown as raw bytes.
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class RepeatCheck : public Answering, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatCheck, PreviousLineIsNotSaidAgain) {
    const RepeatCase& c = GetParam();
    // Seven characters at a time, so a repeated sentence arrives split over several pieces and the
    // check has to work on a stream.
    llm.piece = 7;
    open_with(c.first);
    // Counted after the opening, so that the difference below holds only the chats made for "And
    // then?".
    const std::size_t before = llm.calls.size();
    for (const std::string& reply : c.replies) llm.replies.push_back(reply);
    said("And then?");
    EXPECT_EQ(session->history().back().content, c.said) << all_logs();
    EXPECT_TRUE(logged(c.log)) << all_logs();
    EXPECT_EQ(llm.calls.size() - before, c.calls);
    // Two chats mean the model was asked again. The second goes out at temperature 1.3 with a note
    // in its user message, while history[1], between the opening and the reply, must hold the
    // player's words without that note.
    if (c.calls == 2) {
        EXPECT_DOUBLE_EQ(llm.used_options.back().temperature, 1.3);
        EXPECT_NE(llm.last_user().find("[You have said your last line already."), std::string::npos);
        EXPECT_EQ(session->history()[1].content, "And then?") << "the history keeps the plain line";
    }
}

// The second case repeats only the start of what follows "Aye.", which leaves nothing new to say,
// so it costs a second chat. In the last case the reply does open with the previous line's tail,
// "No.", but that is too short to count as a repeat, so the reply is kept whole after one chat.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatCheck,
    ::testing::Values(
        RepeatCase{"opening_repeat_dropped", "The mill turns all day and all night.",
                   {"The mill turns all day and all night. But today it rests."}, "But today it rests.",
                   "the reply opened by repeating the last line, which was dropped", 1},
        RepeatCase{"tail_prefix_asked_again", "Aye. The mill turns all day and all night.",
                   {"The mill turns all day", "Then I went to the river."}, "Then I went to the river.",
                   "the model only repeated its last line; asking again", 2},
        RepeatCase{"twice_said_as_it_stands", "The mill turns all day and all night.",
                   {"The mill turns all day and all night.", "The mill turns all day and all night."},
                   "The mill turns all day and all night.",
                   "the model repeated its last line twice over, and it is said as it stands", 2},
        RepeatCase{"short_tail_never_used", "Aye. No.",
                   {"No. Not today, friend."}, "No. Not today, friend.", "talking to", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Answering, DeflectedLineGetsAFixedReplyWithoutTheModel) {
    open_with("Well met.");
    const std::size_t before = llm.calls.size();
    session->typed("Are there Jews in the town?", false);
    EXPECT_EQ(llm.calls.size(), before);
    EXPECT_TRUE(logged("the line asks after a people the bible keeps us off, so it is turned aside as written"));
    // Two messages before the line, and the soul id "anna".
    uint32_t h = 1;
    // The test works out the choice again by hand. From 1, "anna" takes h through 128, 4078 and
    // 126528 to 3922465, and the remainder by 4 is 1, so the second reply is expected. A change to
    // the seed or the multiplier in the Session has to be made here too.
    for (unsigned char c : std::string("anna")) h = h * 31u + c;
    const std::string expected(deflection_replies[h % 4]);
    EXPECT_EQ(session->history().back().content, expected);
    const int last = session->next_turn() - 1;
    // 27 is the length of the typed line. The fixed reply isn't streamed, so one turn holds both
    // the "@said" record and the finished words.
    EXPECT_EQ(turn(last), "@said 27:Are there Jews in the town? " + expected + "\n");
}

// Case doesn't matter, but word borders do: "romani" is caught and "romanian", which starts with
// it, isn't. A listed word that is part of a place name, as in "Jewish Quarter", lets the line
// through.
TEST(ShouldDeflect, WholeWordsOnlyAndNotThePlaceNames) {
    const std::pair<const char*, bool> cases[] = {
        {"Are there Jews in the town?", true},
        {"a JEWISH merchant", true},
        {"the gypsies by the river", true},
        {"Where is the Jewish Quarter?", false},
        {"I live on Jews' Street.", false},
        {"a jeweller sold it", false},
        {"bejewelled cups", false},
        {"the romanian road", false},
        {"the romani camp", true},
        {"nothing at all", false},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(should_deflect(line), expected) << line;
}

TEST_F(Answering, TypedLineIsRecordedAsSaidAndTheGamesIsNot) {
    open_with("Well met.");
    llm.replies = {"Fine weather.", "Fine indeed."};
    session->typed("Nice day.", false);
    // The "@said" record goes on the line's first turn only; the closing turn that follows has
    // just the reply. Its 9 is the length of "Nice day.".
    EXPECT_EQ(turn(session->next_turn() - 2), "@said 9:Nice day. @more Fine weather.\n");
    EXPECT_EQ(turn(session->next_turn() - 1), "Fine weather.\n");
    // The same words coming as a said event, from the game, get no "@said" record.
    said("Nice day.");
    EXPECT_EQ(turn(session->next_turn() - 1), "Fine indeed.\n");
}

TEST_F(Answering, GuessedReplyIsTakenForItsExactMessageWithoutTheVoice) {
    with_voice = true;
    remake();
    // This has to follow remake(), which turns guessing off on the Session it makes.
    session->set_guessing(true);
    open_with("Well met, stranger.", true);
    ASSERT_FALSE(session->guesses().empty());
    llm.replies = {"I have a question for you too.",
                   "I am a miller's wife, and that is all there is to tell you, truly."};
    // Run until speculate() returns false, so that the guesses are finished before the calls are
    // counted. The answer with the miller's wife must end up with the row picked below.
    while (session->speculate([] { return false; })) {
    }
    ASSERT_TRUE(session->guesses()[0].ready);
    const std::size_t calls = llm.calls.size();
    // The opening has left its own voiced lines and timing here; cleared, the lists show only what
    // the guessed reply adds.
    voiced.clear();
    timings.clear();

    // The picked event names the row and the said event brings the words. The guess is used
    // because those words are exactly the message it was made for.
    pick("about", "Tell me about yourself.", 2);
    said("Tell me about yourself.");

    EXPECT_EQ(llm.calls.size(), calls) << "no model call for a guessed reply";
    EXPECT_TRUE(logged("the reply to \"Tell me about yourself.\" was guessed ahead, and is said at once"));
    EXPECT_EQ(session->history().back().content,
              "I am a miller's wife, and that is all there is to tell you, truly.");
    EXPECT_TRUE(voiced.empty());
    EXPECT_TRUE(session->voiced_reply().empty());
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_TRUE(timings[0].guessed);
    EXPECT_EQ(turn(session->next_turn() - 2).find("@lip"), std::string::npos);
}

TEST_F(Answering, StaleLetterRowIsNotAFreeLine) {
    open_with("Well met.");
    const std::size_t calls = llm.calls.size();
    // No dictation is under way, so this key belongs to no step of one. The line that follows must
    // be dropped and not reach the model as something the player said freely.
    pick(letter_key(2, LetterAction::write), "Write it.");
    said("Write it.");
    EXPECT_EQ(llm.calls.size(), calls);
    EXPECT_TRUE(logged("out of its turn in the dictation, so nothing is said"));
}

// The mod reads "@opt", "@rows" and "@more" at the head of a turn as records;
// words from the model or a written line must never pass for them.
TEST_F(Answering, LinesThatLookLikeRecordsAreWrittenAsWords) {
    struct Case {
        std::string line;
        std::string turn;
    };
    const Case cases[] = {
        {"@rows 2 closed", "rows 2 closed\n"},
        {"@opt Leave. @rows 1", "opt Leave. rows 1\n"},
        {"@more Well met.", "more Well met.\n"},
    };
    // The generated lines go first, while persona.greeting is still empty. Once it is set, the
    // opening is taken from it and the model isn't asked for one. Both ways must lose the "@" of a
    // record name, in the middle of a line as well as at its head.
    for (const Case& c : cases) {
        open_with(c.line);
        EXPECT_EQ(turn(session->next_turn() - 1), c.turn) << "generated: " << c.line;
    }
    for (const Case& c : cases) {
        persona.greeting = c.line;
        begin();
        EXPECT_EQ(turn(session->next_turn() - 1), c.turn) << "written: " << c.line;
    }
}

}  // namespace
}  // namespace ostrevane::testing
