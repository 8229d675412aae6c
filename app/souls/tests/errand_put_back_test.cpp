/*
 * Pins put_back_situation, which serves two sorts of errand: putting things back where they were
 * taken from, and carrying a thing somewhere to leave it at midnight. The state table runs on the
 * "return" kind through check_states. The second test then compares both wordings side by side,
 * with the item and the place left unnamed so that the fallback words show.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

TEST(PutBackErrand, RolesAndStates) {
    Quest q = errand_quest("return");
    q.item_name = "bones";
    q.spot_text = "the crypt";
    // The left fact decides which answers open. With it there are three rows, in the order tell,
    // lie, quiet; without it just the lie remains. The second test reads rows by index and so
    // depends on this order.
    check_states(q, put_back_situation, {
        {"not the giver", 2, QuestFacts{.accepted = true}, "", {}},
        {"done", 1, QuestFacts{.done = true}, "This person went to the crypt for you and came back", {}},
        {"accepted, left", 1, QuestFacts{.accepted = true, .left = true},
         "This person has your bones and agreed to put your bones back where you took them from, at the crypt, for a "
         "fair purse of groschen.",
         {"tell>complete", "lie>lie", "quiet>quiet"}},
        {"accepted, not left", 1, QuestFacts{.accepted = true}, "This person has your bones", {"lie>lie"}},
        {"waiting", 1, QuestFacts{.waiting = true},
         "You also want somebody to put your bones back where you took them from, at the crypt, but one thing", {}},
        {"open", 1, QuestFacts{},
         "You want somebody to put your bones back where you took them from, at the crypt, and will not go down there "
         "again yourself; nobody has agreed to yet.",
         {}, true},
    });
}

TEST(PutBackErrand, WordingByKind) {
    Quest ret = errand_quest("return");
    // An empty name brings out the fallback, which differs by kind: "your things" for a return,
    // "your thing" for a leave. The two quests copied from this one below inherit the empty name.
    ret.item_name.clear();
    Quest leave = ret;
    leave.kind = "leave";
    Quest capital = ret;
    capital.kind = "Return";  // not a return: takes the leave wording

    EXPECT_EQ(put_back_situation(ret, {}).block,
              "You want somebody to put your things back where you took them from, at the place you named, and will not "
              "go down there again yourself; nobody has agreed to yet. You would give a fair purse of groschen to "
              "whoever does. If this person offers, take them up on it, say plainly where it is, and the way down, and "
              "say there is money in it, without naming a sum.");
    EXPECT_EQ(put_back_situation(leave, {}).block,
              "You want somebody to carry your thing to the place you named and leave it there in the dead of night, "
              "and cannot go yourself, or dare not; nobody has agreed to yet. You would give a fair purse of groschen "
              "to whoever does. If this person offers, take them up on it, say plainly where it is, and that it must be "
              "at midnight, and say there is money in it, without naming a sum.");
    // The kind is compared with exact case, so "Return" does not count as "return". Comparing
    // against the builder's own leave output keeps this check valid if that wording is edited.
    EXPECT_EQ(put_back_situation(capital, {}).block, put_back_situation(leave, {}).block);
    EXPECT_EQ(put_back_situation(ret, {}).direction,
              "[They have agreed to go. You give them the things, tell them again where the place you named is, and "
              "that it is a fair purse of groschen when they come back with word.]");
    // The leave direction adds the midnight condition, which the return direction above does not
    // have; the block for a leave carries the same condition.
    EXPECT_EQ(put_back_situation(leave, {}).direction,
              "[They have agreed to go. You give them the thing, tell them again where the place you named is and that "
              "it must be done at midnight, and that it is a fair purse of groschen when they come back with word.]");
    EXPECT_EQ(put_back_situation(leave, {}).question,
              "Did this person just agree, offer or promise to take your thing to the place you named for you?");

    // Both accepted and left are set so that all three rows exist before they are indexed: 0 is
    // tell, 1 is lie, 2 is quiet.
    const ErrandSituation ret_rows = put_back_situation(ret, QuestFacts{.accepted = true, .left = true});
    EXPECT_EQ(ret_rows.rows[0].text, "It's done. They're back where they lay, by the coffin.");
    // The lie row's reply hands over the purse just as a true report would, so the giver shows no
    // doubt; the row's command is what tells the two apart.
    EXPECT_EQ(ret_rows.rows[1].reply, "God be thanked. Here, a fair purse of groschen, and we'll say no more of it.");
    const ErrandSituation leave_rows = put_back_situation(leave, QuestFacts{.accepted = true, .left = true});
    EXPECT_EQ(leave_rows.rows[0].reply, "Then they took it. Here: a fair purse of groschen, as I said, and not a word to anyone.");
    // Each kind has its own lie text as well: here nothing was heard and all was quiet, while the
    // true report's reply above speaks of the thing having been taken.
    EXPECT_EQ(leave_rows.rows[1].text, "It's done. I left it there, and all was quiet.");
    EXPECT_EQ(leave_rows.rows[2].text, "I went. What I did there and what I heard is my business.");
}

}  // namespace
}  // namespace ostrevane
