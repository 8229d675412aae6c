/*
 * Pins down what ambush_situation gives a soul to say about the errand to find a curse-lifter,
 * seen from the giver (role 1) and from the target (role 2). The first test is a table of quest
 * facts handed to check_states, and its rows show which fact outranks which when several are set.
 * The second compares exact wording on one Quest that it changes as it goes. The reward, offer,
 * tell and thanks set along the way still hold for the calls below them, so the order of its steps
 * matters.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

TEST(AmbushErrand, RolesAndStates) {
    // For the target, dead outranks handed and leaves the block empty. For the giver, done
    // outranks accepted and accepted outranks waiting. Within accepted, dead is decided before
    // handed: with all three set the outcome is confess>confess, not tell>complete. With the
    // target alive, lie>lie is there from the start, and handed puts tell before it and quiet
    // after it.
    check_states(errand_quest("ambush"), ambush_situation, {
        {"target dead before handed", 2, QuestFacts{.handed = true, .dead = true}, "", {}},
        {"target handed", 2, QuestFacts{.handed = true},
         "This person came to you on Marta's account for the way to one who lifts curses; you sent them wrong", {}},
        {"target directed", 2, QuestFacts{.directed = true},
         "This person came to you on Marta's account for the way to one who lifts curses, and you wrote them", {}},
        {"target untouched", 2, QuestFacts{},
         "You know of one who lifts curses, and you know the way to them; Marta may have heard as much.", {}},
        {"done wins over accepted", 1, QuestFacts{.accepted = true, .done = true},
         "This person went to Ondra for you and came back with the name", {}},
        {"accepted, dead", 1, QuestFacts{.accepted = true, .handed = true, .dead = true},
         "This person agreed to go to Ondra at the Hole in the Wall", {"confess>confess"}, false,
         " If they tell you Ondra is dead, the way has gone with them."},
        {"accepted only", 1, QuestFacts{.accepted = true}, "This person agreed to go to Ondra", {"lie>lie"}},
        {"accepted, handed", 1, QuestFacts{.accepted = true, .handed = true}, "This person agreed to go to Ondra",
         {"tell>complete", "lie>lie", "quiet>quiet"}},
        {"accepted though waiting", 1, QuestFacts{.accepted = true, .waiting = true}, "This person agreed", {"lie>lie"}},
        {"waiting", 1, QuestFacts{.waiting = true},
         "You also want the way to one who lifts curses got out of Ondra, but one thing at a time", {}},
        {"open", 1, QuestFacts{}, "You believe a curse is on you, and have heard that Ondra", {}, true},
    });
}

TEST(AmbushErrand, TextsAndRows) {
    Quest q = errand_quest("ambush");
    q.reward_groschen = 0;
    ErrandSituation open = ambush_situation(q, {});
    EXPECT_EQ(open.block,
              "You believe a curse is on you, and have heard that Ondra, who drinks at the Hole in the Wall, knows of "
              "one who can lift it; you will not be seen in that house yourself. Nobody has agreed to go yet. You have "
              "no money to give for it, only your thanks. You know only that Ondra is said to know; do not invent who "
              "the curse-lifter might be. If this person offers to go, take them up on it, say where Ondra is to be "
              "found, what has befallen you, and be plain that thanks is all you have.");
    EXPECT_EQ(open.question,
              "Did this person just agree, offer or promise to go to Ondra and find out the way to one who can lift the "
              "curse?");
    EXPECT_EQ(open.direction,
              "[They have agreed to go. You tell them again where Ondra is to be found, what has befallen you, and that "
              "it is your thanks when they come back with the name.]");
    q.offer = "Go to him.";
    // The offer is quoted after the last sentence of the open block, so the exact comparison above
    // has to run before offer is set.
    EXPECT_TRUE(ends_with(ambush_situation(q, {}).block,
                          "be plain that thanks is all you have. When it comes up, this is how you put it: \"Go to him.\""));

    const ErrandSituation handed = ambush_situation(q, QuestFacts{.accepted = true, .handed = true});
    // This fragment spans the join between the reward clause and the next sentence, where a lost
    // space or full stop would show.
    EXPECT_TRUE(holds(handed.block, "for your thanks. You have no way"));
    EXPECT_EQ(handed.rows[0].text, "I got it out of Ondra. I know who it is now, and where.");
    EXPECT_EQ(handed.rows[0].reply, "Then there is hope yet. Here, your thanks, as I said.");
    EXPECT_DOUBLE_EQ(handed.rows[0].weight, 1.25);
    EXPECT_TRUE(handed.rows[0].check.empty());
    // Rows keep the order tell, lie, quiet from the state table, so index 2 is the quiet row.
    EXPECT_EQ(handed.rows[2].text, "Ondra told me. I am keeping it to myself.");

    q.tell = "Found it.";
    q.thanks = "Good.";
    const ErrandSituation own = ambush_situation(q, QuestFacts{.accepted = true, .handed = true});
    EXPECT_EQ(own.rows[0].text, "Found it.");
    EXPECT_EQ(own.rows[0].reply, "Good.");
    // With dead set the confession is the row at index 0. The quest's own tell and thanks are
    // still filled in here, and neither may leak into its text or reply.
    const ErrandSituation dead = ambush_situation(q, QuestFacts{.accepted = true, .dead = true});
    EXPECT_EQ(dead.rows[0].text, "Ondra is dead. Whatever they knew of your curse-lifter went with them.");
    EXPECT_EQ(dead.rows[0].reply, "Dead? Then there is no help for me. Leave me be.");
}

}  // namespace
}  // namespace ostrevane
