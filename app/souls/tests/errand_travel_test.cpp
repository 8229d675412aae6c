/*
 * Pins travel_situation, where the giver wants somebody looked at from a distance and word brought
 * back. The state table covers both sides through check_states. The second test removes the reward
 * and compares whole sentences, since being unable to pay alters the block, the direction and the
 * replies together.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

TEST(TravelErrand, RolesAndStates) {
    // Shared by both target cases because the target must not learn of the errand, whatever its
    // state.
    const char* unaware = "You know nothing of anyone being sent to look at you, and nothing in this conversation tells you.";
    // Death has no state of its own here: a dead target still gets the unaware text, and for the
    // giver it opens no extra row. The seen fact is what matters once the errand is accepted,
    // opening tell, lie and quiet in that order; without it just the lie is left.
    check_states(errand_quest("travel"), travel_situation, {
        {"target, done", 2, QuestFacts{.done = true}, unaware, {}},
        {"target, dead", 2, QuestFacts{.dead = true}, unaware, {}},
        {"done", 1, QuestFacts{.done = true}, "This person went and looked at Ondra for you", {}},
        {"accepted, seen", 1, QuestFacts{.accepted = true, .seen = true},
         "This person agreed to go and see how things stand with Ondra and come back and tell you, for a fair purse of "
         "groschen.",
         {"tell>complete", "lie>lie", "quiet>quiet"}},
        {"accepted, dead is no state", 1, QuestFacts{.accepted = true, .dead = true}, "This person agreed", {"lie>lie"}},
        {"waiting", 1, QuestFacts{.waiting = true}, "You also want somebody to go and look at Ondra for you", {}},
        {"open", 1, QuestFacts{}, "You want to know how things stand with Ondra", {}, true},
    });
}

TEST(TravelErrand, TextsAndRows) {
    Quest q = errand_quest("travel");
    // No reward means every mention of payment must turn into thanks, here in the block, the
    // direction and the tell row's reply.
    q.reward_groschen = 0;
    const ErrandSituation open = travel_situation(q, {});
    EXPECT_EQ(open.block,
              "You want to know how things stand with Ondra and cannot go and look yourself, or will not be seen to; "
              "nobody has agreed to go for you yet. You have no money to give for it, only your thanks. You do not want "
              "Ondra spoken to, only looked at. If this person offers to go, take them up on it, say where Ondra is to "
              "be found and name what you can give.");
    EXPECT_EQ(open.question,
              "Did this person just agree, offer or promise to go and look at Ondra for you and bring you word?");
    // The order not to speak to Ondra is repeated here after the block has said it, so the person
    // hears it again on agreeing.
    EXPECT_EQ(open.direction,
              "[They have agreed to go. You tell them again where Ondra is to be found, that they are not to speak to "
              "Ondra, and that it is your thanks when they come back with word.]");
    // Seen is needed for all three rows to exist before they are read by index.
    const ErrandSituation rows = travel_situation(q, QuestFacts{.accepted = true, .seen = true});
    EXPECT_EQ(rows.rows[0].text, "I went. Ondra is where you said, and going about the day.");
    EXPECT_EQ(rows.rows[0].reply, "Is that so. Well, that is something to know. Here: your thanks, as I said.");
    EXPECT_EQ(rows.rows[1].text, "I went. Things are bad with Ondra; you were right to worry.");
    // Staying quiet earns nothing, so unlike the tell row's reply this one does not mention the
    // thanks.
    EXPECT_EQ(rows.rows[2].reply, "Then you have wasted your walk and my time. Nothing for nothing.");
}

}  // namespace
}  // namespace ostrevane
