/*
 * Exercises deliver_situation, which serves three kinds of errand: a spoken word, a thing and a
 * letter. The item class chooses between them, and a letter with dictation texts gains a stage in
 * which it must be written before it can be carried. The state tables show which rows each stage
 * offers, and the later tests follow the wording, the weight of the lie and the fallbacks between
 * the quest's own texts and the built-in ones. Several tests change one Quest step by step, so
 * each check relies on the fields set or cleared above it.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

Quest word_quest() {
    Quest q = errand_quest("deliver");
    q.item_kind = "thing";  // without an item class it is still a word
    return q;
}

// The class is what sets this apart from the word quest, since both have the same item_kind.
Quest thing_quest() {
    Quest q = errand_quest("deliver");
    q.item_class = "jewel";
    q.item_kind = "thing";
    return q;
}

// With dictated false the texts stay unset and an accepted letter goes straight to the report
// rows. With it true each part gets the same line, so the expected opening does not depend on
// which part is used beyond its being the first one spoken.
Quest letter_quest(bool dictated) {
    Quest q = errand_quest("deliver");
    q.item_class = "letter";
    if (dictated) {
        q.letter.dictate_begin = "Sit down.";
        q.letter.dictate_done = "Seal it.";
        for (LetterPart& part : q.letter.parts) {
            part.dictate = "Dear Ondra,";
            part.write = {"I write it.", "Good."};
        }
    }
    return q;
}

TEST(DeliverErrand, WordStates) {
    // A dead target still has a block here, unlike in the other errands with a target. Once a word
    // is handed over there are no rows left for the giver, whereas a thing or a letter in that
    // state still gives report>complete.
    check_states(word_quest(), deliver_situation, {
        {"target, dead is no gate", 2, QuestFacts{.dead = true}, "You expect nothing from Marta", {}},
        {"target heard", 2, QuestFacts{.handed = true}, "This person came to you with word from Marta, which you", {}},
        {"done, groschen only", 1, QuestFacts{.done = true},
         "This person carried your word to Ondra for you, or told you they had, and that is settled between you.", {}},
        {"accepted", 1, QuestFacts{.accepted = true},
         "This person agreed to go to Ondra and tell him what you dare not. You have no way", {"report>lie", "keep>keep"}},
        {"accepted, handed", 1, QuestFacts{.accepted = true, .handed = true}, "This person agreed", {}},
        {"waiting", 1, QuestFacts{.waiting = true}, "You also have something you want carried to Ondra", {}},
        {"open", 1, QuestFacts{}, "There is something you want Ondra told and dare not tell him yourself", {}, true},
    });
}

// A purse of groschen alone is named in the open block but left out of the direction. A reward
// text is named in the direction, the accepted block and the done block too. Clearing it as well
// leaves just thanks, so the three steps must run in this order.
TEST(DeliverErrand, WordRewardWording) {
    Quest q = word_quest();
    EXPECT_EQ(deliver_situation(q, {}).direction,
              "[They have agreed to carry it. You tell them again what Ondra is to hear, and from whom.]");
    EXPECT_TRUE(holds(deliver_situation(q, {}).block, "yet. You would give a fair purse of groschen to whoever does. If"));
    q.reward_groschen = 0;
    q.reward_text = "a pie";
    EXPECT_EQ(deliver_situation(q, {}).direction,
              "[They have agreed to carry it. You tell them again what Ondra is to hear, and from whom, and that a pie "
              "is theirs for it.]");
    EXPECT_TRUE(ends_with(deliver_situation(q, QuestFacts{.done = true}).block, "; a pie was what you had for it."));
    EXPECT_TRUE(begins_with(deliver_situation(q, QuestFacts{.accepted = true}).block,
                            "This person agreed to go to Ondra and tell him what you dare not, for a pie. You"));
    q.reward_text.clear();
    EXPECT_EQ(deliver_situation(q, {}).block,
              "There is something you want Ondra told and dare not tell him yourself; nobody has agreed to carry it "
              "yet. You have nothing to give for it but your thanks. If this person offers to, take them up on it and "
              "tell them exactly what Ondra is to hear and from whom.");
    const ErrandSituation rows = deliver_situation(q, QuestFacts{.accepted = true});
    EXPECT_EQ(rows.rows[0].text, "Ondra has heard it from me.");
    EXPECT_EQ(rows.rows[1].reply, "Then it stays where it is. I asked; that is all I can do.");
}

TEST(DeliverErrand, ThingAndLetterStates) {
    // The stamp holds back the report: at 1.5 an accepted errand offers keep alone, while no stamp
    // or 2.0 offers report>lie as well. Handed gives the honest report without needing a stamp.
    check_states(thing_quest(), deliver_situation, {
        {"owner untouched", 2, QuestFacts{.dead = true}, "Your ring is gone, and you know nothing of this person", {}},
        {"owner has it", 2, QuestFacts{.done = true}, "This person brought your ring back to you, and you have it.", {}},
        {"done", 1, QuestFacts{.done = true},
         "This person took the ring back to Ondra for you, or told you they had, and that is settled between you; you "
         "paid them a fair purse of groschen for it.",
         {}},
        {"accepted, no stamp", 1, QuestFacts{.accepted = true}, "This person agreed to take the ring back to Ondra for",
         {"report>lie", "keep>keep"}},
        {"accepted, stamp 1.5", 1, QuestFacts{.accepted = true, .stamp = 1.5}, "This person agreed", {"keep>keep"}},
        {"accepted, stamp 2.0", 1, QuestFacts{.accepted = true, .stamp = 2.0}, "This person agreed",
         {"report>lie", "keep>keep"}},
        {"handed", 1, QuestFacts{.accepted = true, .handed = true}, "This person agreed", {"report>complete"}},
        {"waiting", 1, QuestFacts{.waiting = true}, "You also have the ring to send back to Ondra", {}},
        {"open", 1, QuestFacts{}, "You have the ring, which belongs to Ondra", {}, true},
    });
    // For a dictated letter, accepted alone offers just the dictation row, whose key ends at the
    // ">" because it has no command. Once wrote is filled the usual report and keep rows appear.
    // Handed goes past the dictation even when wrote is empty, so a letter already delivered is
    // not asked for again.
    check_states(letter_quest(true), deliver_situation, {
        {"receiver", 2, QuestFacts{}, "You know of no letter from Marta and expect none.", {}},
        {"receiver has it", 2, QuestFacts{.handed = true}, "This person brought you a letter from Marta, which you have.", {}},
        {"dictation", 1, QuestFacts{.accepted = true},
         "This person agreed to write your letter to Ondra down at your dictation", {"dictate>"}},
        {"written", 1, QuestFacts{.accepted = true, .wrote = "0417"},
         "This person agreed to write your letter down and carry it to Ondra for", {"report>lie", "keep>keep"}, false,
         " They wrote it at your dictation, and sealed it with your thumb in the wax; you know what it says, as near as "
         "you remember saying it."},
        {"handed skips dictation", 1, QuestFacts{.accepted = true, .handed = true}, "This person agreed to write your letter down",
         {"report>complete"}},
        {"waiting", 1, QuestFacts{.waiting = true}, "You also have a letter you want carried to Ondra", {}},
        {"open", 1, QuestFacts{}, "You cannot write, and you have a letter for Ondra", {}, true},
    });
}

TEST(DeliverErrand, ReportRows) {
    Quest q = thing_quest();
    q.difficulty = "hard";
    const ErrandSituation unhanded = deliver_situation(q, QuestFacts{.accepted = true});
    const ErrandChoice& lie = unhanded.rows[0];
    EXPECT_EQ(lie.text, "(Lie) The ring is with Ondra.");
    EXPECT_EQ(lie.reply, "Is it. Good. Here is what I said: a fair purse of groschen.");
    EXPECT_EQ(lie.check, "speech");
    EXPECT_DOUBLE_EQ(lie.weight, 1.5);
    EXPECT_EQ(lie.caught_reply,
              "You have never been near Ondra. It is written all over you. Go, and come back when you have.");
    // The refusal depends on what the person carries: without a known ring it is called lost, but
    // with have at 1 they admit to keeping it.
    EXPECT_EQ(unhanded.rows[1].text, "I have lost the ring.");
    EXPECT_EQ(deliver_situation(q, QuestFacts{.accepted = true, .have = 1}).rows[1].text,
              "I have not taken it to him, and I am not going to.");
    // Names are matched exactly, so "Hard" gets the same 1.25 as an empty difficulty and not the
    // 1.5 of "hard". std::pair deduces const char* from each literal, which gives the list one
    // element type although the strings differ in length.
    for (const auto& [difficulty, weight] : {std::pair{"easy", 1.0}, std::pair{"", 1.25}, std::pair{"Hard", 1.25}}) {
        q.difficulty = difficulty;
        EXPECT_DOUBLE_EQ(deliver_situation(q, QuestFacts{.accepted = true}).rows[0].weight, weight) << difficulty;
    }

    Quest letter = letter_quest(false);
    letter.report = "Delivered.";
    letter.told = "Told.";
    // The variant is picked by comparing its first field with how, case included, so "Truth" is
    // passed over for "truth". Its text and reply fall back separately: the empty text gives
    // "Told." from the quest, while the reply is the variant's own.
    letter.told_variants = {{"fibbed", "Fibbed.", ""}, {"Truth", "Wrong case.", "x"}, {"truth", "", "Truly thanked."}};
    letter.lie_soft = "Soft.";
    letter.lie_soft_reply = "Hm.";
    letter.lie_big = "Big.";  // without its reply the row is not offered
    // The quest's own report gets the "(Lie)" mark put before it, as the built-in text does,
    // because nothing has been handed over yet.
    EXPECT_EQ(deliver_situation(letter, QuestFacts{.accepted = true}).rows[0].text, "(Lie) Delivered.");
    const ErrandSituation truth = deliver_situation(letter, QuestFacts{.accepted = true, .handed = true, .how = "truth"});
    // The soft lie is offered beside the truth and also completes the errand. ASSERT stops the
    // test here if a row is missing, before rows[1] is read.
    ASSERT_EQ(row_keys(truth), (std::vector<std::string>{"report>complete", "lie_soft>complete"}));
    EXPECT_EQ(truth.rows[0].text, "Told.");
    EXPECT_EQ(truth.rows[0].reply, "Truly thanked.");
    EXPECT_EQ(truth.rows[1].text, "(Lie) Soft.");
    EXPECT_EQ(deliver_situation(letter, QuestFacts{.accepted = true, .handed = true, .how = "fibbed"}).rows[0].text,
              "Fibbed.");
    // With told and report both empty and no how given, the row falls back to the built-in
    // sentence, this time without the lie mark.
    letter.told.clear();
    letter.report.clear();
    const ErrandSituation plain = deliver_situation(letter, QuestFacts{.accepted = true, .handed = true});
    EXPECT_EQ(plain.rows[0].text, "Your letter is with Ondra.");
    EXPECT_EQ(plain.rows[0].reply, "Is it. Good. Here is what I said: a fair purse of groschen.");
}

TEST(DeliverErrand, DictationAndOpenTexts) {
    const ErrandSituation dictation = deliver_situation(letter_quest(true), QuestFacts{.accepted = true});
    ASSERT_EQ(dictation.rows.size(), 1u);
    EXPECT_EQ(dictation.rows[0].text, "Let's get your letter written. Tell me what to put.");
    // The reply joins dictate_begin and the first part's dictate with a blank line, so the soul
    // starts dictating in the same answer.
    EXPECT_EQ(dictation.rows[0].reply, "Sit down.\n\nDear Ondra,");
    // Choosing this row sends no command; the letter still has to be written before anything can
    // be reported.
    EXPECT_TRUE(dictation.rows[0].command.empty());
    EXPECT_TRUE(ends_with(dictation.block, "Nothing is owed until it is in Ondra's hand."));

    const ErrandSituation dictated = deliver_situation(letter_quest(true), {});
    EXPECT_EQ(dictated.block,
              "You cannot write, and you have a letter for Ondra that you want written down at your dictation and then "
              "carried and put in his hand; nobody has agreed to yet. You would give a fair purse of groschen to "
              "whoever does. If this person offers to, take them up on it, say there is money in it, without naming a "
              "sum. You say what it is about only as much as you would to a stranger.");
    EXPECT_EQ(dictated.question,
              "Did this person just agree, offer or promise to write your letter down and carry it to Ondra for you?");

    Quest thing = thing_quest();
    thing.reward_groschen = 0;
    thing.reward_text = "a pie";
    const ErrandSituation open = deliver_situation(thing, {});
    EXPECT_EQ(open.block,
              "You have the ring, which belongs to Ondra, and want it taken back and put in his hand by somebody else; "
              "nobody has agreed to yet. You have no money to give for it, but whoever does would have a pie. If this "
              "person offers to, take them up on it, hand it over and name what you can give. You say how you came by "
              "it only as much as you would to a stranger.");
    EXPECT_EQ(open.question, "Did this person just agree, offer or promise to take the ring back to Ondra for you?");
    EXPECT_EQ(open.direction,
              "[They have agreed to take it. You hand them the ring, wrapped, and make sure they know it is a pie when "
              "they come back.]");
    EXPECT_TRUE(ends_with(deliver_situation(thing, QuestFacts{.done = true}).block, "; you gave them a pie for it."));
    // A letter that needs no dictation already exists and is handed over like a thing. The
    // dictated block above has no such words, since there is nothing to hand over yet.
    EXPECT_TRUE(holds(deliver_situation(letter_quest(false), {}).block, "take them up on it, hand it over and say"));
}

}  // namespace
}  // namespace ostrevane
