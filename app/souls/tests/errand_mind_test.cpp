/*
 * Pins the text and answer rows that mind_situation builds for an errand of visiting somebody a
 * set number of times. The state table hands the quest to check_states, which puts each case's
 * role into a copy before calling the builder. The second test calls the builder directly, because
 * it is about how a count is worded. Facts a case does not name keep their defaults, so each case
 * shows just the facts that select its state.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

// Sets the count that the checked fact is measured against; names, reward and the giver role come
// from errand_quest.
Quest mind_quest(int count) {
    Quest q = errand_quest("mind");
    q.count = count;
    return q;
}

TEST(MindErrand, RolesAndStates) {
    // With a count of 3, checked = 2 still opens the lie row, while 4 opens the complete row, so
    // going past the count does no harm. Death outranks the tally: the giver's row becomes confess
    // at 2 visits, and a dead target gets an empty block even though visits were made. The flag
    // after the rows is whether the yes/no question is asked, and the string after it is how the
    // block must end.
    check_states(mind_quest(3), mind_situation, {
        {"target dead", 2, QuestFacts{.dead = true, .checked = 2}, "", {}},
        {"target visited once", 2, QuestFacts{.checked = 1},
         "This person has looked in on you once on Marta's account, asking how you keep.", {}},
        {"target visited twice", 2, QuestFacts{.checked = 2}, "This person has looked in on you 2 times on", {}},
        {"target unaware", 2, QuestFacts{},
         "You know nothing of anyone being sent to look in on you, and nothing in this conversation tells you.", {}},
        {"done", 1, QuestFacts{.accepted = true, .done = true}, "This person looked in on Ondra for you", {}},
        {"no visits yet", 1, QuestFacts{.accepted = true},
         "This person agreed to look in on Ondra for you, 3 times, some hours apart,", {"report>lie"}, false,
         "Ask how Ondra is, if you like."},
        {"some visits", 1, QuestFacts{.accepted = true, .checked = 2}, "This person agreed", {"report>lie"}, false,
         " So far they say they have been 2 times, which is not all of it."},
        {"all visits", 1, QuestFacts{.accepted = true, .checked = 4}, "This person agreed", {"report>complete"}, false,
         "Ask how Ondra is, if you like."},
        {"dead", 1, QuestFacts{.accepted = true, .dead = true, .checked = 2}, "This person agreed", {"confess>confess"},
         false, " If they tell you Ondra is dead, it is the thing you were afraid of."},
        {"waiting", 1, QuestFacts{.waiting = true}, "You also want somebody to look in on Ondra", {}},
        {"open", 1, QuestFacts{}, "You are worried for Ondra and want somebody to look in on him 3 times,", {}, true},
    });
}

TEST(MindErrand, VisitWords) {
    struct Case {
        int count;
        const char* times;
        const char* visits;
    };
    // Counts of 0 and -2 must read exactly like 1. Two has its own word in the times column but a
    // numeral in the visits column, and 5 uses the numeral in both.
    const Case cases[] = {{1, "once", "1 visit"}, {0, "once", "1 visit"}, {-2, "once", "1 visit"},
                          {2, "twice", "2 visits"}, {5, "5 times", "5 visits"}};
    for (const Case& c : cases) {
        const ErrandSituation open = mind_situation(mind_quest(c.count), {});
        EXPECT_TRUE(holds(open.block, std::string("look in on him ") + c.times + ", some hours apart")) << c.count;
        EXPECT_EQ(open.direction, std::string("[They have agreed to. You tell them again where Ondra is to be found, that "
                                              "it is ") + c.visits +
                                      " you want, hours apart, and that it is a fair purse of groschen when they come "
                                      "back with word.]");
        // Nothing has been checked here, so row 0 is the lie row, and it still claims the full
        // count: for 5 it says "5 times".
        EXPECT_EQ(mind_situation(mind_quest(c.count), QuestFacts{.accepted = true}).rows[0].text,
                  std::string("I have looked in on Ondra ") + c.times + ", as you asked. Keeping well enough.");
    }
    // The exact boundary: 1 visit of 1 already completes, where the table above tests going beyond
    // the count.
    EXPECT_EQ(mind_situation(mind_quest(1), QuestFacts{.accepted = true, .checked = 1}).rows[0].command, "complete");
    EXPECT_EQ(mind_situation(mind_quest(2), QuestFacts{.accepted = true, .dead = true}).rows[0].reply,
              "Dead. God rest him. I knew it, I knew it. Go on, leave me be.");
}

}  // namespace
}  // namespace ostrevane
