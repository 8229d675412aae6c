/*
 * Checks buy_situation, where the giver sends a hood and money to a maker and wants a charm
 * brought back. What moves the accepted errand on is whether the person has the charm, known from
 * have or from handed. The second test covers a reward that is not money and the replies to the
 * truth and to a claim of having paid twice.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

TEST(BuyErrand, RolesAndStates) {
    Quest q = errand_quest("buy");
    q.item_name = "charm";
    // A have of 1 opens tell and lie, while -1 leaves no rows and the giver holds back payment.
    // The dead case sets handed but not have, and still counts as carrying the charm. Death adds a
    // warning for the giver without removing the rows or bringing in a confession, though it does
    // empty the maker's own block.
    check_states(q, buy_situation, {
        {"maker dead", 2, QuestFacts{.handed = true, .dead = true}, "", {}},
        {"maker untouched", 2, QuestFacts{}, "You make charms against curses, for a price", {}},
        {"maker handed", 2, QuestFacts{.handed = true},
         "This person came to you on Marta's account and bought a charm off you for Marta's own hood", {}},
        {"done", 1, QuestFacts{.accepted = true, .done = true}, "This person went to Ondra for you with your hood", {}},
        {"accepted, carrying it", 1, QuestFacts{.accepted = true, .have = 1}, "This person agreed to take your hood",
         {"tell>complete", "lie>lie"}, false, " They have it with them now."},
        {"accepted, have unknown", 1, QuestFacts{.accepted = true, .have = -1}, "This person agreed", {}, false,
         "you give nothing until the charm is in your hand."},
        {"accepted, dead and handed", 1, QuestFacts{.accepted = true, .handed = true, .dead = true},
         "This person agreed", {"tell>complete", "lie>lie"}, false,
         " If they tell you Ondra is dead, there is no charm to be had, and your hood and money are gone with the "
         "errand. They have it with them now."},
        {"waiting", 1, QuestFacts{.waiting = true}, "You also have a charm to send for from Ondra", {}},
        {"open", 1, QuestFacts{}, "You know now that Ondra can lift the curse", {}, true},
    });
}

TEST(BuyErrand, TextsAndRows) {
    Quest q = errand_quest("buy");
    q.item_name = "charm";
    // Zero groschen with a reward text gives the wording for a gift in kind: no money, but a
    // blessing.
    q.reward_groschen = 0;
    q.reward_text = "a blessing";
    const ErrandSituation open = buy_situation(q, {});
    EXPECT_TRUE(holds(open.block, "bring back the charm. Nobody has agreed to yet. You have no money to give for it, but "
                                  "whoever does would have a blessing. If this person offers to go, take them up on it, "
                                  "say where Ondra is to be found, what Ondra asks, and name what you can give."));
    EXPECT_EQ(open.direction,
              "[They have agreed to go. You give them the hood and the money, tell them again where Ondra is to be "
              "found, and that it is a blessing when they come back with the charm.]");
    const ErrandSituation rows = buy_situation(q, QuestFacts{.accepted = true, .handed = true});
    EXPECT_EQ(rows.rows[0].text, "Here is your charm. Ondra took the hood and the money, as you said.");
    // The lie is answered with the extra cost and the promised reward together, hence "besides".
    EXPECT_EQ(rows.rows[1].reply, "Twice? Thief. Here, then, what you are out of pocket, and a blessing besides.");
}

}  // namespace
}  // namespace ostrevane
