/*
 * Checks ask_situation, where the giver wants the truth got out of a target and may then have it
 * carried on to a third soul. Roles 1, 2 and 3 are the giver, the target and that onward soul. The
 * same facts are tried on a quest without an onward soul and on one with it, because its presence
 * changes the command behind the tell row, the reply and the closing sentence. With an onward soul
 * the errand has a middle stage, in which the giver has paid but the errand is not yet done.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

// Both fields are set because the quest needs an onward soul for the extra stage and a name to put
// in the texts, here Radek.
Quest onward_quest() {
    Quest q = errand_quest("ask");
    q.onward_soul = "radek";
    q.onward_name = "Radek";
    return q;
}

TEST(AskErrand, RolesAndStates) {
    // Without an onward soul the onward fact has no effect: accepted with onward still gives
    // lie>lie, as accepted alone would. A dead target empties the target's own block but not that
    // of role 3, who still gets a text.
    check_states(errand_quest("ask"), ask_situation, {
        {"target dead", 2, QuestFacts{.dead = true}, "", {}},
        {"target keeps the tale", 2, QuestFacts{}, "There is a matter Marta has asked you about, and what you told Marta,", {}},
        {"target told", 2, QuestFacts{.done = true}, "This person came to you on Marta's account and got the truth", {}},
        {"onward soul is never empty", 3, QuestFacts{.dead = true}, "You expect nothing from Marta", {}},
        {"onward soul told", 3, QuestFacts{.done = true}, "This person came to you with word from Marta of what Ondra", {}},
        {"done", 1, QuestFacts{.done = true}, "This person went to Ondra for you and came back and told you", {}},
        {"onward fact without onward soul", 1, QuestFacts{.accepted = true, .onward = true},
         "This person agreed to go to Ondra and get the truth", {"lie>lie"}},
        {"accepted, handed", 1, QuestFacts{.accepted = true, .handed = true}, "This person agreed to go to Ondra",
         {"tell>complete", "lie>lie", "quiet>quiet"}},
        {"accepted, dead", 1, QuestFacts{.accepted = true, .handed = true, .dead = true}, "This person agreed",
         {"confess>confess"}, false,
         " If they tell you Ondra is dead, the truth has gone with them, and that is far worse than not knowing."},
        {"waiting", 1, QuestFacts{.waiting = true}, "You also want the truth of a matter got out of Ondra", {}},
        {"open", 1, QuestFacts{}, "There is a thing Ondra has told you", {}, true},
    });
    // The order for the giver is done, then onward, then accepted. Telling the truth here yields
    // tell>onward where the plain quest yields tell>complete, and once the onward fact is set no
    // rows are left, even with accepted and handed still true.
    check_states(onward_quest(), ask_situation, {
        {"done names the onward soul", 1, QuestFacts{.done = true},
         "This person went to Ondra for you, came back and told you what they got out of them, and carried it on to "
         "Radek",
         {}},
        {"onward wins over accepted", 1, QuestFacts{.accepted = true, .handed = true, .onward = true},
         "This person got the truth out of Ondra and told it you.", {}},
        {"accepted", 1, QuestFacts{.accepted = true, .handed = true}, "This person agreed",
         {"tell>onward", "lie>lie", "quiet>quiet"}},
        {"accepted, dead has no onward sentence", 1, QuestFacts{.accepted = true, .dead = true}, "This person agreed",
         {"confess>confess"}},
    });
}

TEST(AskErrand, TextsAndRows) {
    const ErrandSituation open = ask_situation(errand_quest("ask"), {});
    EXPECT_EQ(open.block,
              "There is a thing Ondra has told you, and told everyone, and you do not believe it is the whole of it; you "
              "want the truth of the matter got out of Ondra, and cannot or will not press for it yourself. Nobody has "
              "agreed to yet. You would give a fair purse of groschen to whoever does. You know only the tale you were "
              "told; do not invent what the truth might be. If this person offers to go, take them up on it, say where "
              "Ondra is to be found, what you were told and why it does not sit right, and say there is money in it, "
              "without naming a sum.");
    EXPECT_EQ(open.question, "Did this person just agree, offer or promise to go to Ondra and get the truth of it for you?");

    const ErrandSituation plain = ask_situation(errand_quest("ask"), QuestFacts{.accepted = true, .handed = true});
    EXPECT_EQ(plain.rows[0].reply, "So that is how it was. Well. I would rather know. Here, a fair purse of groschen, as I said.");
    // The plain quest must not ask for anything to be carried further, so this guards the branch
    // that the next checks expect to see.
    EXPECT_FALSE(holds(plain.block, "carry it to"));

    const ErrandSituation onward = ask_situation(onward_quest(), QuestFacts{.accepted = true, .handed = true});
    // The instruction to pay and to ask for the onward trip comes last in the block, and the tell
    // row's reply does both in one breath.
    EXPECT_TRUE(ends_with(onward.block,
                          " When they tell you the truth, you pay, and in the same breath ask them to carry it to Radek, "
                          "since you will not go yourself; that is in your written answer."));
    EXPECT_EQ(onward.rows[0].reply,
              "So that is how it was. Here, a fair purse of groschen, as I said. One thing more: carry it to Radek, for I "
              "will not go myself.");
    // Payment was made when the truth was told, so the onward stage has to say that no second
    // payment is due. The onward fact alone is enough to reach it.
    EXPECT_TRUE(ends_with(ask_situation(onward_quest(), QuestFacts{.onward = true}).block,
                          "Nothing more is owed, and you do not pay twice."));
}

}  // namespace
}  // namespace ostrevane
