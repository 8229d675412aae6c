// Menu rows, the judge, errands and the dictation of a letter.

#include "app/conversation/tests/session_fixture.h"
#include "app/souls/quest_rules.h"

namespace ostrevane::testing {
namespace {

// Anna gives quest q1 and has both ways to a yes: the written accept row, and a question the judge
// puts to the model about a free line. Tests clear `errand.question` when they want no judging,
// and add `errand.rows` for choices of their own.
class Errand : public SessionTest {
protected:
    Errand() {
        persona.greeting = "Well?";
        Quest& q = persona.quest;
        q.quest_id = "q1";
        q.role = kRoleGiver;
        q.name = "The lost ring";
        q.item_name = "ring";
        q.offer = "Find my ring.";
        q.agreed = "Bless you.";
        persona.errand.question = "Did this person just agree to find the ring?";
        persona.errand.on_yes = "accept";
        persona.errand.direction = "[They have agreed to go.]";
        OfferLines& o = persona.offer;
        o.offer = "Find my ring, I beg you.";
        o.help_is_errand = true;
        o.accept_row = "I'll find it.";
        o.accept_reply = "Bless you.";
        o.more_row = "Where did you lose it?";
        o.more_reply = "By the mill.";
    }

    // `shown` grows with every menu and is not emptied between them. A caller notes its size
    // before acting and passes that as `from`, to get only the rows that came after.
    std::vector<std::string> shown_keys(std::size_t from = 0) const {
        std::vector<std::string> keys;
        for (std::size_t i = from; i < shown.size(); ++i) keys.push_back(shown[i].key);
        return keys;
    }

    // The soul is `after` once the save's record marks q1 done; every record
    // the loader saw is kept.
    void session_loader_after(const Persona& after, std::vector<SoulRecord>& seen) {
        // `after` is copied into the loader, but `seen` is held by reference and must outlive the
        // loader's use. `persona` is read through `this` at each call, so later changes to the
        // fixture's soul are seen.
        session->set_persona_loader([this, after, &seen](const std::string&, const Approach&, const std::string&,
                                                         const SoulRecord& record) -> std::optional<Persona> {
            seen.push_back(record);
            for (const auto& [id, state] : record.quest_states)
                if (id == "q1" && state == "done") return after;
            return persona;
        });
    }

    // Puts a plain file where each candidate folder would be, so no turn can be written inside it.
    // Turns already written there are removed too, so read any that matter beforehand.
    void block_folders() {
        for (const auto& folder : candidate_folders(paths)) {
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder.parent_path());
            write_file(folder, "blocked");
        }
    }
    // Takes away only the blocking file and leaves the path empty; the folder itself is not made
    // again here.
    void unblock_folders() {
        for (const auto& folder : candidate_folders(paths)) std::filesystem::remove(folder);
    }
};

TEST_F(Errand, HelpOffersTheErrandAndAcceptTakesIt) {
    begin();
    EXPECT_EQ(shown_keys(), (std::vector<std::string>{"help", "ask", "about"}));
    EXPECT_TRUE(logged("talking to Anna (anna), who asks for ring (q1), listening for a yes, with written answers "
                       "for the offer"));

    const std::size_t before = shown.size();
    // A press comes as two steps: `pick` names the row by its key, then `said` brings the words of
    // that row. The tests keep this order throughout, with the same text in both.
    pick("help", "Is there anything I can help you with?");
    said("Is there anything I can help you with?");
    EXPECT_TRUE(logged("picked as help, answered with the offer as written"));
    EXPECT_EQ(session->history().back().content, "Find my ring, I beg you.");
    EXPECT_EQ(shown_keys(before), (std::vector<std::string>{"accept", "more"}));

    pick("accept", "I'll find it.");
    said("I'll find it.");
    EXPECT_TRUE(logged("quest q1: accept"));
    // `next_turn()` is the number not used yet, so one less is the last turn written. As the
    // errand closes the conversation and no menu follows, that turn is the answer itself, with its
    // commands in front of the words.
    EXPECT_EQ(turn(session->next_turn() - 1), "@quest q1 accept @end Bless you.\n");
    EXPECT_TRUE(logged("the errand is taken, so the conversation closes and no rows are offered"));
    // The last entry is Anna's answer, so the one before it is the player's line. The direction is
    // added to it in the history, for the model's benefit, though the player never said it.
    EXPECT_EQ(session->history()[session->history().size() - 2].content, "I'll find it. [They have agreed to go.]");
}

TEST_F(Errand, RowEffectsWaitForTheirTurnToBeWritten) {
    begin();
    pick("help", "Is there anything I can help you with?");
    said("Is there anything I can help you with?");
    // The block comes after the help turn and before the accept, so the only turn lost is the one
    // that would have carried `@quest q1 accept @end`.
    block_folders();
    pick("accept", "I'll find it.");
    said("I'll find it.");
    EXPECT_TRUE(logged("the row's commands and records wait, since its turn was not written")) << all_logs();
    unblock_folders();

    // The queue is used in order: NO answers the judge, and the second reply is Anna's. The accept
    // held back must not slip into this turn, which answers a different line that was judged as no
    // yes.
    llm.replies = {"NO", "Then go."};
    said("So, the ring.");
    const std::string written = turn(session->next_turn() - 1);
    EXPECT_EQ(written.find("@quest"), std::string::npos) << written;
    EXPECT_EQ(written.find("@end"), std::string::npos) << "the errand was not taken";
}

TEST_F(Errand, FreeYesIsJudgedAndCarriesTheDirection) {
    begin();
    // A free line costs two calls, the judge first and the answer second, so the replies are
    // queued in that order. The judge is held to 4 reply tokens, as one word is all it has to
    // give.
    llm.replies = {"YES", "Then go with God."};
    said("Aye, I will look for it.");
    ASSERT_EQ(llm.calls.size(), 2u);
    EXPECT_EQ(llm.used_options[0].reply_tokens, 4);
    EXPECT_NE(llm.calls[0].back().content.find("(Answer this one question with a single word, YES or NO"),
              std::string::npos);
    EXPECT_TRUE(logged("judged \"Aye, I will look for it.\" as yes (YES)"));
    // The direction reaches the model only after a yes, so that the reply is spoken by someone who
    // knows the errand is taken.
    EXPECT_EQ(llm.last_user(), "Aye, I will look for it. [They have agreed to go.]");
    // The first partial turn carries the command; the closing mark stays on.
    EXPECT_EQ(turn(session->next_turn() - 2), "@quest q1 accept @end @more Then go with God.\n");
    EXPECT_EQ(turn(session->next_turn() - 1), "@end Then go with God.\n");
}

TEST_F(Errand, JudgeVerdictsAndTheLineCutAtFortyBytes) {
    struct Case {
        std::string line, raw, sentence;
        bool yes;
    };
    // The fortieth byte is the first of the two of "ł".
    const std::vector<Case> cases = {
        {"I will.", "Aye", "judged \"I will.\" as yes (Aye)", true},
        {"I will not.", "No, never.", "judged \"I will not.\" as no (No, never.)", false},
        {"Perhaps.", "Well, yes and no", "judged \"Perhaps.\" as unclear (Well, yes and no)", false},
        {"Aye, I will look for it down by the milł, I promise.", "YES",
         "judged \"Aye, I will look for it down by the mil\xc5\" as yes (YES)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        remake();
        logs.clear();
        begin();
        llm.replies = {c.raw, "So."};
        said(c.line);
        EXPECT_TRUE(logged(c.sentence)) << all_logs();
        EXPECT_EQ(logged("quest q1: accept"), c.yes);
        // The cut at forty bytes is for the log alone; the model gets the whole line, with the
        // direction added after a yes.
        EXPECT_EQ(llm.last_user(), c.yes ? c.line + " [They have agreed to go.]" : c.line);
    }
}

TEST_F(Errand, RowsThatCannotBeAYesAreNotJudgedAndAFailedJudgeIsANo) {
    begin();
    llm.replies = {"I remember."};
    // Picking a row whose key cannot mean agreement settles the matter without the judge, so the
    // single call counted is the model's answer.
    pick("remind", "Remind me.");
    said("Remind me.");
    EXPECT_TRUE(logged("picked as remind, so the judge was not asked"));
    EXPECT_EQ(llm.calls.size(), 1u);

    // The failure falls on the first call made for the line, which is the judge's. The
    // conversation goes on as if the verdict were no: the line reaches the model without the
    // direction, and no quest command is written.
    llm.fail_next = true;
    llm.replies = {"Hm."};
    said("Perhaps I could.");
    EXPECT_TRUE(logged("the judge could not be reached: the model went away"));
    EXPECT_EQ(llm.last_user(), "Perhaps I could.");
    EXPECT_EQ(turn(session->next_turn() - 1).find("@quest"), std::string::npos);
}

TEST_F(Errand, ChoiceWithoutScriptedReplyRunsItsCommandOnceAndTheModelAnswers) {
    // The choice has a command but no `reply`, so the model must speak. The bracketed note tells
    // it what was just decided, since the command itself is nothing it would see.
    ErrandChoice give_up;
    give_up.intent = "give_up";
    give_up.text = "I won't do it.";
    give_up.command = "abandon";
    persona.errand.rows = {give_up};
    begin();
    // Other choices lead the first menu, as c1 and c2 do in the Rows tests below, but give_up goes
    // behind the standard rows.
    EXPECT_EQ(shown_keys(), (std::vector<std::string>{"help", "ask", "about", "give_up"})) << "give_up comes last";
    llm.replies = {"So be it.", "Still here?"};
    pick("give_up", "I won't do it.");
    said("I won't do it.");
    EXPECT_TRUE(logged("picked as give_up, answered by the model with the command owed"));
    EXPECT_NE(llm.last_user().find("[They have just told you they are giving up the errand"), std::string::npos);
    EXPECT_TRUE(any_turn_has("@quest q1 abandon"));
}

TEST_F(Errand, SpeechCheckUnreadIsLost) {
    persona.offer.pry_row = "What is in the letter?";
    persona.offer.pry_yes = "Love, if you must know.";
    persona.offer.pry_no = "None of your business.";
    persona.errand.question.clear();
    Approach approach;
    // A speech of -1 stands for a skill that was not read. The check is then lost whatever the
    // other number is, and the log adds "unread" to tell this from a fair loss.
    approach.speech = -1;
    approach.npc_speech = 10;
    begin("anna", approach);
    pick("pry", "What is in the letter?");
    said("What is in the letter?");
    EXPECT_TRUE(logged("picked as pry, answered with a refusal, the speech check lost (speech -1 against 10, unread)"));
    EXPECT_EQ(turn(session->next_turn() - 2), "@check speech fail None of your business.\n");
}

TEST_F(Errand, CompletedErrandSettlesAndTheNextErrandIsOfferedWithTheThanks) {
    persona.errand.question.clear();
    // Said in place of the choice's own "My ring!" when another errand follows, as the history
    // below shows.
    persona.quest.thanks_onward = "Bless you; and one more thing.";
    ErrandChoice hand;
    hand.intent = "hand_over";
    hand.text = "Here is your ring.";
    hand.reply = "My ring!";
    hand.command = "complete";
    persona.errand.rows = {hand};
    // The copy is taken after the hand_over row was added, so its rows must be cleared; otherwise
    // the soul with the goat errand would still ask for the ring.
    Persona next = persona;
    next.sheet = "You are Anna, and your goat has wandered off.";
    next.quest.quest_id = "q2";
    next.quest.name = "The goat";
    next.errand.rows.clear();
    next.errand.question = "Did they agree to fetch the goat?";
    next.offer.offer = "Now fetch my goat.";
    next.offer.accept_row = "I'll fetch it.";
    // Completing q1 makes the Session ask the loader again with a record that has q1 as done. The
    // loader answers with `next`, and so the second errand enters the same conversation without a
    // new begin.
    session->set_persona_loader([this, next](const std::string&, const Approach&, const std::string&,
                                             const SoulRecord& record) -> std::optional<Persona> {
        for (const auto& [id, state] : record.quest_states)
            if (id == "q1" && state == "done") return next;
        return persona;
    });
    begin();
    const std::size_t from = shown.size();
    pick("hand_over", "Here is your ring.");
    said("Here is your ring.");
    EXPECT_TRUE(logged("quest q1: complete"));
    // The thanks and the next offer are one answer in the history, parted by a blank line. The
    // menu after it must belong to q2, hence accept in first place.
    EXPECT_EQ(session->history().back().content, "Bless you; and one more thing.\n\nNow fetch my goat.");
    EXPECT_TRUE(logged("the errand is settled, and Anna has The goat (q2) to ask next: its offer is said with the "
                       "thanks"));
    EXPECT_EQ(session->persona().quest.quest_id, "q2");
    ASSERT_LT(from, shown.size());
    EXPECT_EQ(shown[from].key, "accept");
    EXPECT_TRUE(any_turn_has("@quest q1 complete"));
}

// How much an answered choice uses up depends on its fields. With a group in `action` it spends
// that group; with the command `named` it spends itself; with any other command it spends every
// row of the errand, the remind row included. A spent row is still accepted when picked, but the
// model answers it.
TEST_F(Errand, ChoiceMarksItsGroupOnlyNamedMarksItselfAnyOtherMarksTheWholeErrand) {
    persona.errand.question.clear();
    persona.offer.remind = "The ring, by the mill.";
    auto choice = [](std::string intent, std::string command, std::string group) {
        ErrandChoice c;
        // Text and reply are built from `intent` before it is moved away; moved first, it would
        // leave them with an unspecified string.
        c.text = "Row " + intent + ".";
        c.reply = "Reply " + intent + ".";
        c.intent = std::move(intent);
        c.command = std::move(command);
        c.action = std::move(group);
        return c;
    };
    persona.errand.rows = {choice("g1", "", "grp"), choice("g2", "", "grp"), choice("n", "named", ""),
                           choice("x", "tell", "")};
    struct Case {
        std::string first;
        std::vector<std::string> spent;     // no written answer any more
        std::vector<std::string> unspent;   // still answered as written, tried in this order
    };
    // Trying a row also spends it, so order matters. x stands last among the unspent, because
    // answering it would use up the rows tried after it.
    const std::vector<Case> cases = {
        {"g1", {"g1", "g2"}, {"remind", "n", "x"}},
        {"n", {"n"}, {"remind", "g1", "x"}},
        {"x", {"g1", "g2", "n", "x", "remind"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        remake();
        logs.clear();
        begin();
        // True when the row was answered without a model call, which is how a written answer shows
        // itself. A reply is queued each time, so that a spent row has something to be answered
        // with.
        auto scripted = [&](const std::string& key) {
            const std::size_t calls = llm.calls.size();
            llm.replies = {"Hm."};
            pick(key, "Row " + key + ".");
            said("Row " + key + ".");
            return llm.calls.size() == calls;
        };
        // The checks below mean nothing unless the first choice was answered as written and so
        // spent its share, so a failure stops here.
        ASSERT_TRUE(scripted(c.first));
        EXPECT_TRUE(logged("picked as " + c.first + ", answered with the writer's answer to " + c.first +
                           " as written"));
        for (const std::string& key : c.spent) EXPECT_FALSE(scripted(key)) << key;
        for (const std::string& key : c.unspent) EXPECT_TRUE(scripted(key)) << key;
    }
}

TEST_F(Errand, SpeechChecksNeedBothSkillsAndAStrictlyGreaterScore) {
    persona.errand.question.clear();
    persona.offer.pry_row = "What is in the letter?";
    persona.offer.pry_yes = "Love, if you must know.";
    persona.offer.pry_no = "None of your business.";
    // The bar is the soul's speech times the weight, and the player must be above it. For pry, 15
    // against 10 * 1.5 = 15 is only equal and loses, while 16 against 8 * 1.5 = 12 wins.
    persona.offer.pry_weight = 1.5;
    ErrandChoice lie;
    lie.intent = "lie";
    lie.text = "I lost it in the river.";
    lie.reply = "A pity.";
    lie.command = "tell";
    lie.check = "speech";
    // With the heavier weight the lie can fail where pry succeeds: 16 against 8 * 2 = 16 is equal
    // and caught, and 17 is enough. A soul's speech of 0 counts as unread, so even 20 loses both
    // checks.
    lie.weight = 2.0;
    lie.caught_reply = "You lie.";
    persona.errand.rows = {lie};
    struct Case {
        int32_t speech, npc;
        std::string pry_log, pry_turn, lie_log, lie_turn;
    };
    const std::vector<Case> cases = {
        {15, 10, "a refusal, the speech check lost (speech 15 against 10)", "@check speech fail None of your business.",
         "the writer catching the lie (speech 15 against 10)", "@check speech fail You lie."},
        {16, 8, "the letter's matter, told after a speech check won (speech 16 against 8)",
         "@check speech pass Love, if you must know.", "the writer catching the lie (speech 16 against 8)",
         "@check speech fail You lie."},
        {17, 8, "the letter's matter, told after a speech check won (speech 17 against 8)",
         "@check speech pass Love, if you must know.", "the writer's answer to lie, the speech check won",
         "@check speech pass A pity."},
        {20, 0, "a refusal, the speech check lost (speech 20 against 0, unread)",
         "@check speech fail None of your business.", "the writer catching the lie (speech 20 against 0, unread)",
         "@check speech fail You lie."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pry_log);
        // Each case needs a Session in which neither row has been answered yet, and new skills,
        // which come in with the begin.
        remake();
        logs.clear();
        Approach approach;
        approach.speech = c.speech;
        approach.npc_speech = c.npc;
        begin("anna", approach);
        pick("pry", "What is in the letter?");
        said("What is in the letter?");
        EXPECT_TRUE(logged("picked as pry, answered with " + c.pry_log + " as written")) << all_logs();
        EXPECT_TRUE(any_turn_has(c.pry_turn));
        pick("lie", "I lost it in the river.");
        said("I lost it in the river.");
        EXPECT_TRUE(logged("picked as lie, answered with " + c.lie_log + " as written")) << all_logs();
        EXPECT_TRUE(any_turn_has(c.lie_turn));
    }
}

TEST_F(Errand, JudgedChoiceRunsItsCommandOnlyTheFirstTime) {
    // No `reply`, so the model answers both times, and only the command differs: the first pick
    // runs `told`, the second finds the choice spent and runs nothing.
    ErrandChoice tell;
    tell.intent = "tell";
    tell.text = "I saw him at the inn.";
    tell.command = "told";
    persona.errand.rows = {tell};
    begin();
    llm.replies = {"Did you now.", "You said so."};
    pick("tell", "I saw him at the inn.");
    said("I saw him at the inn.");
    EXPECT_TRUE(logged("quest q1: told"));
    // Cleared so that the checks for missing lines speak of the second pick alone; the first pick
    // did log the command.
    logs.clear();
    pick("tell", "I saw him at the inn.");
    said("I saw him at the inn.");
    EXPECT_FALSE(logged("answered by the model with the command owed")) << all_logs();
    EXPECT_FALSE(logged("quest q1: told"));
    EXPECT_FALSE(logged("so the judge was not asked")) << "a spent choice ends the judging at once";
    EXPECT_EQ(llm.calls.size(), 2u) << "two replies, no judge";
}

TEST_F(Errand, YesBeforeTheRowsLaidAfterItLeavesTheConversationOpen) {
    ErrandChoice where;
    where.intent = "where";
    where.text = "Where exactly?";
    where.reply = "Under the wheel.";
    where.after_yes = true;
    // The accept row closes the conversation in the first Errand test. One row marked `after_yes`
    // is enough to keep it open, since otherwise that row could never be reached.
    persona.errand.rows = {where};
    begin();
    pick("help", "Is there anything I can help you with?");
    said("Is there anything I can help you with?");
    const std::size_t from = shown.size();
    pick("accept", "I'll find it.");
    said("I'll find it.");
    EXPECT_TRUE(logged("the yes leaves the conversation open for the rows laid after it"));
    EXPECT_FALSE(logged("the errand is taken, so the conversation closes"));
    EXPECT_EQ(shown_keys(from).front(), "where") << "the row laid after the yes is offered now";
}

TEST_F(Errand, CommandsOfASoulWithoutAQuestAreIgnored) {
    // Without a quest id there is nothing for a command to name. The written reply is still given,
    // but `complete` is neither logged nor written to a turn, and the errand is not taken as
    // settled.
    persona.quest.quest_id.clear();
    persona.errand.question.clear();
    ErrandChoice tell;
    tell.intent = "tell";
    tell.text = "I saw him.";
    tell.reply = "Did you.";
    tell.command = "complete";
    persona.errand.rows = {tell};
    begin();
    pick("tell", "I saw him.");
    said("I saw him.");
    EXPECT_TRUE(logged("picked as tell, answered with the writer's answer to tell as written"));
    EXPECT_FALSE(logged("quest "));
    EXPECT_FALSE(logged("the errand is settled"));
    EXPECT_FALSE(any_turn_has("@quest"));
}

// Runs the same row twice with different roles. As target, the soul has the command sent but keeps
// her sheet; as giver, she is planned anew from a record that has the quest done.
TEST_F(Errand, ClosingCommandOfTheTargetSettlesNothingAndOfTheGiverPlansTheRest) {
    persona.errand.question.clear();
    persona.offer.remind = "The ring, by the mill.";
    ErrandChoice hand;
    hand.intent = "hand_over";
    hand.text = "Here is your ring.";
    hand.reply = "My ring!";
    hand.command = "confess";
    persona.errand.rows = {hand};
    Persona after = persona;
    after.sheet = "You are Anna; the ring is found.";
    after.errand.rows.clear();
    // Given to the later soul on purpose: her remind row must still come out empty, which shows
    // that what was spent before the errand settled stays spent in the new plan.
    after.offer.remind = "Still the ring.";
    std::vector<SoulRecord> seen;
    session_loader_after(after, seen);

    persona.quest.role = 2;  // only the target
    remake();
    // The loader is set again after each remake, so that the new Session asks this one.
    session_loader_after(after, seen);
    begin();
    pick("hand_over", "Here is your ring.");
    said("Here is your ring.");
    EXPECT_TRUE(logged("quest q1: confess"));
    EXPECT_FALSE(logged("the errand is settled"));
    EXPECT_EQ(session->persona().sheet, persona.sheet);
    // `confess` is neither grouped nor `named`, so it spends the whole errand even where it
    // settles nothing.
    EXPECT_TRUE(session->persona().offer.remind.empty()) << "the remind row is no longer offered";

    persona.quest.role = kRoleGiver;
    remake();
    session_loader_after(after, seen);
    logs.clear();
    begin();
    pick("hand_over", "Here is your ring.");
    said("Here is your ring.");
    EXPECT_TRUE(logged("the errand is settled, and the rest of the conversation is planned as after it"));
    EXPECT_EQ(session->persona().sheet, after.sheet);
    EXPECT_TRUE(session->persona().offer.remind.empty());
    ASSERT_FALSE(seen.empty());
    // The last record seen is the one the new plan was made from. It holds q1 as done before the
    // game could have sent that back, and with it how the quest ended, here `dead`.
    const SoulRecord& record = seen.back();
    EXPECT_EQ(record.quest_states, (std::vector<std::pair<std::string, std::string>>{{"q1", "done"}}));
    EXPECT_EQ(record.quest_hows, (std::vector<std::pair<std::string, std::string>>{{"q1", "dead"}}));
}

// Starts from the fixture's plain soul, without the ring errand, so that each menu holds only what
// the test puts in. `keys_after` takes the size of `shown` noted before the step, as `shown_keys`
// does above.
class Rows : public SessionTest {
protected:
    std::vector<std::string> keys_after(std::size_t from) const {
        std::vector<std::string> keys;
        for (std::size_t i = from; i < shown.size(); ++i) keys.push_back(shown[i].key);
        return keys;
    }
};

TEST_F(Rows, AskOffersThreeTopicsAndTurnsOnEachTime) {
    persona.greeting = "Well?";
    for (int i = 1; i <= 5; ++i) {
        TopicRow topic;
        topic.key = "t" + std::to_string(i);
        topic.label = "thing " + std::to_string(i);
        topic.text = "About thing " + std::to_string(i) + ".";
        persona.offer.topics.push_back(topic);
    }
    begin();
    std::size_t from = shown.size();
    pick("ask", "I have a question.");
    said("I have a question.");
    EXPECT_TRUE(logged("picked as ask, answered with 3 topics to choose from as written"));
    const auto first = keys_after(from);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 3),
              (std::vector<std::string>{"ask:t1", "ask:t2", "ask:t3"}));

    from = shown.size();
    // Counted from the end, the last but one is the row of t2, as long as the three topics are all
    // that the menu holds. Its text is taken from the row itself, so the press matches what was
    // shown.
    pick("ask:t2", shown[from - 2].text);
    said(shown[from - 2].text);
    EXPECT_EQ(session->history().back().content, "About thing 2.");
    from = shown.size();
    pick("ask", "I have a question.");
    said("I have a question.");
    // With t2 told, the topics left are t1, t3, t4 and t5. Starting at index 3 gives t5, and the
    // list then wraps to t1 and t3.
    const auto second = keys_after(from);
    ASSERT_GE(second.size(), 3u);
    // Four topics are left; the second menu starts at (1 * 3) mod 4.
    EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + 3),
              (std::vector<std::string>{"ask:t5", "ask:t1", "ask:t3"}));
}

TEST_F(Rows, AlmsRowOffersTheWishedGiftsAndAGiftIsRecorded) {
    persona.greeting = "Alms, sir?";
    Approach approach;
    // Each letter is a gift wished for, and the rows keep their order: m gives alms:money and f
    // gives alms:food. The alms row in the first menu only leads to these; nothing is recorded
    // until a gift is picked.
    approach.alms = "mf";
    begin("anna", approach);
    bool alms = false;
    for (const MenuOption& row : shown) alms = alms || row.key == "alms";
    EXPECT_TRUE(alms);
    std::size_t from = shown.size();
    pick("alms", "I've something for you.");
    said("I've something for you.");
    EXPECT_EQ(keys_after(from).size() >= 2, true);
    EXPECT_EQ(keys_after(from)[0], "alms:money");
    EXPECT_EQ(keys_after(from)[1], "alms:food");
    pick("alms:money", "Here's three groschen. Get yourself a hot meal.");
    said("Here's three groschen. Get yourself a hot meal.");
    // The record of the gift and the written thanks share one turn, so neither can arrive without
    // the other.
    EXPECT_TRUE(any_turn_has("@alms money Three groschen! God reward you, sir. That's bread for days."));
}

TEST_F(Rows, LaterMenusTakeTopicsAndRemarksInTurnsAndWrapAround) {
    persona.greeting = "Well?";
    for (int i = 1; i <= 3; ++i) {
        TopicRow topic;
        topic.key = "t" + std::to_string(i);
        topic.label = "thing " + std::to_string(i);
        topic.text = "About thing " + std::to_string(i) + ".";
        persona.offer.topics.push_back(topic);
    }
    for (int i = 1; i <= 2; ++i) {
        Remark remark;
        remark.remark_key = "r" + std::to_string(i);
        remark.row = "Remark " + std::to_string(i) + ".";
        remark.text = "Answer " + std::to_string(i) + ".";
        persona.offer.remarks.push_back(remark);
    }
    // These choices come back in every menu and take two of its four places, so topics and remarks
    // must share the other two.
    for (const char* intent : {"c1", "c2"}) {
        ErrandChoice c;
        c.intent = intent;
        c.text = std::string("Choice ") + intent + ".";
        persona.errand.rows.push_back(c);
    }
    begin();
    EXPECT_EQ(keys_after(0), (std::vector<std::string>{"c1", "c2", "ask", "about"}))
        << "the first menu gives the standard rows the room left";
    // The two free places go to a topic and a remark while both last: t1 with r1, then t2 with r2.
    // In the third menu the remarks are used up, so topics take both places, and after t3 they
    // start over at t1. A remark is not offered twice.
    const std::vector<std::vector<std::string>> expected = {
        {"c1", "c2", "ask:t1", "say:r1"},
        {"c1", "c2", "ask:t2", "say:r2"},
        {"c1", "c2", "ask:t3", "ask:t1"},
    };
    for (const auto& keys : expected) {
        const std::size_t from = shown.size();
        llm.replies = {"Is that so."};
        // A free line answered by the model picks nothing, so no topic is told and the change
        // between menus comes from their turning alone.
        said("Fine weather.");
        EXPECT_EQ(keys_after(from), keys);
    }
}

TEST_F(Rows, NothingLeftToOfferLeavesTheWayOutAlone) {
    persona.greeting = "Well?";
    begin();
    llm.replies = {"Is that so."};
    said("Fine weather.");
    EXPECT_TRUE(logged("no rows to offer, so the list is the way out alone"));
    EXPECT_TRUE(session->rows().empty());

    session->set_menu(false);
    logs.clear();
    // Noted before the line is said, so that the loop reads only turns written with the menu off.
    // Earlier turns may well hold rows.
    const int next = session->next_turn();
    llm.replies = {"Aye."};
    said("Good day.");
    EXPECT_FALSE(logged("rows"));
    for (int n = next; n < session->next_turn(); ++n) EXPECT_EQ(turn(n).find("@rows"), std::string::npos) << n;
}

TEST_F(Rows, SelfAccountAskedAgainCarriesTheToldBeforeNote) {
    persona.greeting = "Well?";
    persona.offer.about = "I grind the village's corn.";
    begin();
    pick("about", "Tell me about yourself.");
    said("Tell me about yourself.");
    EXPECT_EQ(session->history().back().content, "I grind the village's corn.");
    // The first telling is the written one and needs no model. Asked again, the same row goes to
    // the model with a note, so that the text is not repeated word for word.
    EXPECT_TRUE(llm.calls.empty());
    llm.replies = {"As I said, corn."};
    pick("about", "Tell me about yourself.");
    said("Tell me about yourself.");
    EXPECT_EQ(llm.last_user(),
              "Tell me about yourself. [You have told them about yourself before; do not say it again word for "
              "word.]");
}

TEST_F(Rows, ClueTopicSendsItsQuestRecordEvenWhenNotOpen) {
    persona.greeting = "Well?";
    TopicRow topic;
    topic.key = "t1";
    topic.label = "the smith";
    topic.text = "He drinks at the inn.";
    topic.person = "bara";  // not heard of: the topic is not open
    topic.clue_quest = "q7";
    persona.offer.topics.push_back(topic);
    begin();
    for (const MenuOption& row : shown) EXPECT_NE(row.key, "ask:t1");
    // The row was never shown, yet the pick is honoured: being open decides only what the menu
    // offers. The clue is sent under q7, the quest named by the topic, and not under a quest of
    // the soul's own.
    pick("ask:t1", "Tell me about the smith.");
    said("Tell me about the smith.");
    EXPECT_TRUE(logged("picked as ask:t1, answered with what they know of the smith as written"));
    EXPECT_TRUE(any_turn_has("@quest q7 clue He drinks at the inn."));
}

// A giver whose errand is a letter, so that agreeing starts a dictation in three parts instead of
// ending the talk. Each part has its own line to dictate and several ways for the player to take
// it down.
class Letter : public SessionTest {
protected:
    Letter() {
        persona.greeting = "Well?";
        Quest& q = persona.quest;
        q.quest_id = "q9";
        q.role = kRoleGiver;
        q.kind = "deliver";
        q.item_class = "letter";
        q.letter.dictate_begin = "Write this.";
        q.letter.dictate_done = "Seal it.";
        q.agreed = "Take it to her.";
        const char* texts[3] = {"My dear,", "I miss you.", "Yours."};
        for (int i = 0; i < 3; ++i) {
            LetterPart& part = q.letter.parts[i];
            part.dictate = texts[i];
            // Each way is a pair: the words of the player's row, then the soul's answer to them.
            part.write = {"As you say.", "Good."};
            part.soften = {"Gentler.", "Kinder, yes."};
            part.embellish = {"Grander.", "Oh, fine words."};
            part.reconsider = {"Are you sure?", ""};  // no reply: not offered
        }
        persona.errand.question = "Did this person agree to write the letter?";
        persona.errand.on_yes = "accept";
        persona.offer.offer = "Will you write a letter for me?";
        persona.offer.help_is_errand = true;
        persona.offer.accept_row = "I'll write it.";
        persona.offer.accept_reply = "Thank you.";
    }

    // Parts are counted from 1 here, as in the key write:1, while `parts` is indexed from 0. Note
    // also that `letter_key` takes the part first and the action second.
    void choose(LetterAction action, int part, const std::string& text) {
        pick(letter_key(part, action), text);
        said(text);
    }
};

TEST_F(Letter, DictationOffersItsWaysClosedAndSealsWithTheWaysChosen) {
    begin();
    pick("accept", "I'll write it.");
    said("I'll write it.");
    EXPECT_TRUE(logged("picked as accept, answered with the dictation begun on his agreeing, with its first part"));
    // The opening words and the first part are one answer, and they take the place of the accept
    // row's "Thank you."
    EXPECT_EQ(session->history().back().content, "Write this.\n\nMy dear,");
    EXPECT_TRUE(logged("offered the dictation's 3 ways with part 1"));
    std::vector<std::string> keys;
    for (const MenuOption& row : session->rows()) keys.push_back(row.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"write:1", "soften:1", "embellish:1"}));
    // The menu is marked closed: while a part waits, its ways are all there is to choose from.
    EXPECT_NE(turn(session->next_turn() - 1).find("@rows 3 closed"), std::string::npos);

    const std::size_t calls = llm.calls.size();
    // Part 1 is still waiting, so a pick for part 2 is dropped. If it counted, the part would be
    // skipped and the letter sealed with a way nobody chose for it.
    choose(LetterAction::write, 2, "As you say.");
    EXPECT_TRUE(logged("picked as write:2 out of its turn in the dictation, so nothing is said"));

    choose(LetterAction::soften, 1, "Gentler.");
    choose(LetterAction::write, 2, "As you say.");
    choose(LetterAction::embellish, 3, "Grander.");
    EXPECT_EQ(llm.calls.size(), calls) << "a dictation needs no model";
    // The last part's answer, the sealing words and the quest's agreed line are joined in one
    // answer, each after a blank line.
    EXPECT_EQ(session->history().back().content, "Oh, fine words.\n\nSeal it.\n\nTake it to her.");
    // The command spells the ways in the order of the parts, one digit each: soften is 2, write is
    // 0 and embellish is 3, so these picks give 203. The pick dropped above has left no digit
    // behind.
    EXPECT_TRUE(logged("quest q9: wrote_203"));
    EXPECT_TRUE(any_turn_has("@beat @quest q9 wrote_203 Oh, fine words."));
}

}  // namespace
}  // namespace ostrevane::testing
