// Menu rows, the judge, errands and the dictation of a letter.

#include "app/conversation/tests/session_fixture.h"
#include "app/souls/quest_rules.h"

namespace ostrevane::testing {
namespace {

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

    std::vector<std::string> shown_keys(std::size_t from = 0) const {
        std::vector<std::string> keys;
        for (std::size_t i = from; i < shown.size(); ++i) keys.push_back(shown[i].key);
        return keys;
    }

    void block_folders() {
        for (const auto& folder : candidate_folders(paths)) {
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder.parent_path());
            write_file(folder, "blocked");
        }
    }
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
    pick("help", "Is there anything I can help you with?");
    said("Is there anything I can help you with?");
    EXPECT_TRUE(logged("picked as help, answered with the offer as written"));
    EXPECT_EQ(session->history().back().content, "Find my ring, I beg you.");
    EXPECT_EQ(shown_keys(before), (std::vector<std::string>{"accept", "more"}));

    pick("accept", "I'll find it.");
    said("I'll find it.");
    EXPECT_TRUE(logged("quest q1: accept"));
    EXPECT_EQ(turn(session->next_turn() - 1), "@quest q1 accept @end Bless you.\n");
    EXPECT_TRUE(logged("the errand is taken, so the conversation closes and no rows are offered"));
    EXPECT_EQ(session->history()[session->history().size() - 2].content, "I'll find it. [They have agreed to go.]");
}

TEST_F(Errand, RowEffectsWaitForTheirTurnToBeWritten) {
    begin();
    pick("help", "Is there anything I can help you with?");
    said("Is there anything I can help you with?");
    block_folders();
    pick("accept", "I'll find it.");
    said("I'll find it.");
    EXPECT_TRUE(logged("the row's commands and records wait, since its turn was not written")) << all_logs();
    unblock_folders();

    llm.replies = {"NO", "Then go."};
    said("So, the ring.");
    const std::string written = turn(session->next_turn() - 1);
    EXPECT_EQ(written.find("@quest"), std::string::npos) << written;
    EXPECT_EQ(written.find("@end"), std::string::npos) << "the errand was not taken";
}

TEST_F(Errand, FreeYesIsJudgedAndCarriesTheDirection) {
    begin();
    llm.replies = {"YES", "Then go with God."};
    said("Aye, I will look for it.");
    ASSERT_EQ(llm.calls.size(), 2u);
    EXPECT_EQ(llm.used_options[0].reply_tokens, 4);
    EXPECT_NE(llm.calls[0].back().content.find("(Answer this one question with a single word, YES or NO"),
              std::string::npos);
    EXPECT_TRUE(logged("judged \"Aye, I will look for it.\" as yes (YES)"));
    EXPECT_EQ(llm.last_user(), "Aye, I will look for it. [They have agreed to go.]");
    // The first partial turn carries the command; the closing mark stays on.
    EXPECT_EQ(turn(session->next_turn() - 2), "@quest q1 accept @end @more Then go with God.\n");
    EXPECT_EQ(turn(session->next_turn() - 1), "@end Then go with God.\n");
}

TEST_F(Errand, RowsThatCannotBeAYesAreNotJudgedAndAFailedJudgeIsANo) {
    begin();
    llm.replies = {"I remember."};
    pick("remind", "Remind me.");
    said("Remind me.");
    EXPECT_TRUE(logged("picked as remind, so the judge was not asked"));
    EXPECT_EQ(llm.calls.size(), 1u);

    llm.fail_next = true;
    llm.replies = {"Hm."};
    said("Perhaps I could.");
    EXPECT_TRUE(logged("the judge could not be reached: the model went away"));
    EXPECT_EQ(llm.last_user(), "Perhaps I could.");
    EXPECT_EQ(turn(session->next_turn() - 1).find("@quest"), std::string::npos);
}

TEST_F(Errand, ChoiceWithoutScriptedReplyRunsItsCommandOnceAndTheModelAnswers) {
    ErrandChoice give_up;
    give_up.intent = "give_up";
    give_up.text = "I won't do it.";
    give_up.command = "abandon";
    persona.errand.rows = {give_up};
    begin();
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
    persona.quest.thanks_onward = "Bless you; and one more thing.";
    ErrandChoice hand;
    hand.intent = "hand_over";
    hand.text = "Here is your ring.";
    hand.reply = "My ring!";
    hand.command = "complete";
    persona.errand.rows = {hand};
    Persona next = persona;
    next.sheet = "You are Anna, and your goat has wandered off.";
    next.quest.quest_id = "q2";
    next.quest.name = "The goat";
    next.errand.rows.clear();
    next.errand.question = "Did they agree to fetch the goat?";
    next.offer.offer = "Now fetch my goat.";
    next.offer.accept_row = "I'll fetch it.";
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
    EXPECT_EQ(session->history().back().content, "Bless you; and one more thing.\n\nNow fetch my goat.");
    EXPECT_TRUE(logged("the errand is settled, and Anna has The goat (q2) to ask next: its offer is said with the "
                       "thanks"));
    EXPECT_EQ(session->persona().quest.quest_id, "q2");
    ASSERT_LT(from, shown.size());
    EXPECT_EQ(shown[from].key, "accept");
    EXPECT_TRUE(any_turn_has("@quest q1 complete"));
}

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
    pick("ask:t2", shown[from - 2].text);
    said(shown[from - 2].text);
    EXPECT_EQ(session->history().back().content, "About thing 2.");
    from = shown.size();
    pick("ask", "I have a question.");
    said("I have a question.");
    const auto second = keys_after(from);
    ASSERT_GE(second.size(), 3u);
    // Four topics are left; the second menu starts at (1 * 3) mod 4.
    EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + 3),
              (std::vector<std::string>{"ask:t5", "ask:t1", "ask:t3"}));
}

TEST_F(Rows, AlmsRowOffersTheWishedGiftsAndAGiftIsRecorded) {
    persona.greeting = "Alms, sir?";
    Approach approach;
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
    EXPECT_TRUE(any_turn_has("@alms money Three groschen! God reward you, sir. That's bread for days."));
}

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
    EXPECT_EQ(session->history().back().content, "Write this.\n\nMy dear,");
    EXPECT_TRUE(logged("offered the dictation's 3 ways with part 1"));
    std::vector<std::string> keys;
    for (const MenuOption& row : session->rows()) keys.push_back(row.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"write:1", "soften:1", "embellish:1"}));
    EXPECT_NE(turn(session->next_turn() - 1).find("@rows 3 closed"), std::string::npos);

    const std::size_t calls = llm.calls.size();
    choose(LetterAction::write, 2, "As you say.");
    EXPECT_TRUE(logged("picked as write:2 out of its turn in the dictation, so nothing is said"));

    choose(LetterAction::soften, 1, "Gentler.");
    choose(LetterAction::write, 2, "As you say.");
    choose(LetterAction::embellish, 3, "Grander.");
    EXPECT_EQ(llm.calls.size(), calls) << "a dictation needs no model";
    EXPECT_EQ(session->history().back().content, "Oh, fine words.\n\nSeal it.\n\nTake it to her.");
    EXPECT_TRUE(logged("quest q9: wrote_203"));
    EXPECT_TRUE(any_turn_has("@beat @quest q9 wrote_203 Oh, fine words."));
}

}  // namespace
}  // namespace ostrevane::testing
