/*
 * Pins pray_situation, where the giver wants a prayer said at a named place. The first test walks
 * the states through check_states and the second compares whole texts when no place is given. The
 * same place wording runs through the block, the question and the row text, so a change to it
 * shows up in several expectations at once.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

TEST(PrayErrand, RolesAndStates) {
    Quest q = errand_quest("pray");
    // Without this the builder falls back to "the place you named", which the second test relies
    // on by leaving the field alone.
    q.spot_text = "the chapel";
    // Two cases carry the unlearned fact along with another one to fix the order of precedence:
    // accepted and waiting both win over it. It therefore changes the text just for an errand
    // still open, where it also withdraws the question, and check_states then requires on_yes and
    // direction to be empty too.
    check_states(q, pray_situation, {
        {"not the giver", 2, QuestFacts{.accepted = true}, "", {}},
        {"done", 1, QuestFacts{.done = true}, "This person went and said a prayer for you at the chapel", {}},
        {"accepted, prayed", 1, QuestFacts{.accepted = true, .prayed = true},
         "This person agreed to go to the chapel and pray there for you, for a fair purse of groschen.",
         {"report>complete"}},
        {"accepted, not prayed", 1, QuestFacts{.accepted = true, .unlearned = true}, "This person agreed",
         {"report>lie"}},
        {"waiting before unlearned", 1, QuestFacts{.waiting = true, .unlearned = true},
         "You also want a prayer said for you at the chapel", {}},
        {"unlearned", 1, QuestFacts{.unlearned = true},
         "You want a prayer said for you at the chapel, and cannot go yourself, but this is not somebody you would "
         "trust with a prayer, they do not strike you as a praying sort, so you keep it to yourself and do not ask.",
         {}},
        {"open", 1, QuestFacts{}, "You want a prayer said for you at the chapel, and cannot go yourself; nobody", {}, true},
    });
}

TEST(PrayErrand, PlaceDefaultsAndTexts) {
    Quest q = errand_quest("pray");
    q.offer = "Please.";
    q.unyielding = false;
    const ErrandSituation open = pray_situation(q, {});
    // A reward of 20 has to come out as "a fair purse of groschen" and not as a number, and the
    // offer is quoted as the very last sentence.
    EXPECT_EQ(open.block,
              "You want a prayer said for you at the place you named, and cannot go yourself; nobody has agreed to go "
              "for you yet. You would give a fair purse of groschen to whoever does. If this person offers to, take "
              "them up on it, say plainly where it is and say there is money in it, without naming a sum. When it "
              "comes up, this is how you put it: \"Please.\"");
    EXPECT_EQ(open.question, "Did this person just agree, offer or promise to go and pray at the place you named for you?");
    // The giver does not ask an unlearned person, so there must be no question that a yes could
    // answer.
    EXPECT_TRUE(pray_situation(q, QuestFacts{.unlearned = true}).question.empty());
    const ErrandSituation rows = pray_situation(q, QuestFacts{.accepted = true});
    // The prayed fact is unset, so this is the lie row, and it is worded as if the prayer had been
    // said.
    EXPECT_EQ(rows.rows[0].text, "I went to the place you named and said your prayer.");
    EXPECT_EQ(rows.rows[0].reply, "God bless you for it. Here, a fair purse of groschen, as I said.");
}

}  // namespace
}  // namespace ostrevane
