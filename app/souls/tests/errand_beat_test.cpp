/*
 * Covers beat_situation, in which the giver wants a target made to put a wrong right. The errand
 * can end by talk (handed), by blows (beaten) or by the target's death, and the tables fix which
 * of these counts when more than one is true. The wording test then compares the honest report
 * with the false one, which must look alike to the person choosing.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

TEST(BeatErrand, RolesAndStates) {
    // For the target, dead outranks beaten and beaten outranks done. For the giver, dead outranks
    // handed and handed outranks beaten, so a target who agreed and was also beaten gives
    // report>complete rather than fought>complete. With neither fact the same report row carries
    // the lie command instead.
    check_states(errand_quest("beat"), beat_situation, {
        {"target dead", 2, QuestFacts{.beaten = true, .dead = true}, "", {}},
        {"target beaten though done", 2, QuestFacts{.done = true, .beaten = true},
         "This person came to you on Marta's account, and when it came to it they beat you.", {}},
        {"target untouched", 2, QuestFacts{}, "Between you and Marta there is bad blood", {}},
        {"target made it right", 2, QuestFacts{.handed = true}, "This person came to you on Marta's behalf", {}},
        {"done", 1, QuestFacts{.accepted = true, .done = true}, "This person dealt with Ondra for you", {}},
        {"dead", 1, QuestFacts{.accepted = true, .handed = true, .beaten = true, .dead = true}, "This person agreed",
         {"confess>confess"}},
        {"handed before beaten", 1, QuestFacts{.accepted = true, .handed = true, .beaten = true}, "This person agreed",
         {"report>complete"}},
        {"neither: a lie", 1, QuestFacts{.accepted = true}, "This person agreed", {"report>lie"}},
        {"beaten", 1, QuestFacts{.accepted = true, .beaten = true}, "This person agreed", {"fought>complete"}, false,
         " You did not ask for the man to be hurt; if they tell you he was, you take it as you would, and pay, since "
         "he has answered for it one way or another."},
        {"waiting", 1, QuestFacts{.waiting = true}, "You also want Ondra made to make things right with you", {}},
        {"open", 1, QuestFacts{}, "You have been wronged by Ondra", {}, true},
    });
}

TEST(BeatErrand, TextsAndRows) {
    Quest q = errand_quest("beat");
    const ErrandSituation lie = beat_situation(q, QuestFacts{.accepted = true});
    const ErrandSituation truth = beat_situation(q, QuestFacts{.accepted = true, .handed = true});
    EXPECT_EQ(lie.rows[0].text, "I have spoken to Ondra. He has agreed to make it right with you.");
    // Text and reply are the same whether or not the target agreed, and the row has no lie mark.
    // What differs is the command, report>lie against report>complete.
    EXPECT_EQ(lie.rows[0].text, truth.rows[0].text);
    EXPECT_EQ(lie.rows[0].reply, truth.rows[0].reply);
    EXPECT_EQ(truth.rows[0].reply, "Has he. Well. That is what I wanted. Here, a fair purse of groschen, as I said.");
    EXPECT_EQ(beat_situation(q, QuestFacts{.accepted = true, .dead = true}).rows[0].text, "Ondra is dead.");

    const ErrandSituation open = beat_situation(q, {});
    EXPECT_EQ(open.question,
              "Did this person just agree, offer or promise to go and make Ondra answer to you, or make it right with "
              "you?");
    EXPECT_EQ(open.direction,
              "[They have agreed to go. You tell them again where Ondra is to be found, what would make it right, and "
              "that it is a fair purse of groschen when he has agreed to it.]");
    // The fragment runs across the semicolon, the reward sentence and the start of the next one,
    // so it catches a wrong capital in "nobody" as well as a missing space.
    EXPECT_TRUE(holds(open.block, "yourself; nobody has agreed to yet. You would give a fair purse of groschen to whoever "
                                  "does. You are not asking for him to be beaten;"));
}

}  // namespace
}  // namespace ostrevane
