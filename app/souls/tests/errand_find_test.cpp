/*
 * Covers find_situation, where the giver wants a number of things brought and the errand finishes
 * without a choice. Holding enough of them puts complete into opening_commands and leaves the rows
 * empty, so the conversation itself closes the errand. The tests walk through too few, enough and
 * already done, then through the reward, the keepsake and which words of thanks are quoted.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

Quest flowers() {
    Quest q = errand_quest("find");
    q.item_name = "roses";
    q.count = 5;
    return q;
}

TEST(FindErrand, RolesAndStates) {
    // The count is compared with have: 4 of 5 adds a sentence about the shortfall, while 0 leaves
    // that sentence out and goes straight to asking how it goes. Done outranks a full count, so
    // holding 5 afterwards does not complete the errand again. Anyone but the giver gets an empty
    // block, even with 5 carried.
    check_states(flowers(), find_situation, {
        {"not the giver", 2, QuestFacts{.accepted = true, .have = 5}, "", {}},
        {"not all brought", 1, QuestFacts{.accepted = true, .have = 4},
         "This person has already agreed to bring you 5 roses for a fair purse of groschen, and has not brought them "
         "yet. They have 4 on them, which is not all of it; you want the 5 together, though you say 'the lot' or 'all "
         "of them', never the number. Ask how it goes if you like, but you give nothing until they are in your hands.",
         {}},
        {"none brought", 1, QuestFacts{.accepted = true, .have = 0},
         "This person has already agreed to bring you 5 roses for a fair purse of groschen, and has not brought them "
         "yet. Ask how it goes",
         {}},
        {"done wins", 1, QuestFacts{.accepted = true, .done = true, .have = 5},
         "This person brought you the 5 roses you asked for, and you paid them a fair purse of groschen for it.", {}},
        {"waiting", 1, QuestFacts{.waiting = true}, "You also want 5 roses brought to you", {}},
        {"open", 1, QuestFacts{}, "You want 5 roses and cannot go for them yourself", {}, true},
    });
}

TEST(FindErrand, BroughtCompletesAtOnce) {
    Quest q = flowers();
    q.reward_groschen = 0;
    q.reward_text = "a kiss";
    q.keepsake_name = "locket";
    q.thanks = "Thank you.";
    // Six against a count of 5 is enough, and the text still speaks of the 5 asked for, not of
    // what is held.
    const ErrandSituation brought = find_situation(q, QuestFacts{.accepted = true, .have = 6, .keepsake = true});
    EXPECT_EQ(brought.opening_commands, (std::vector<std::string>{"complete"}));
    EXPECT_TRUE(brought.rows.empty());
    EXPECT_EQ(brought.block,
              "This person has brought you the 5 roses you asked for, as they agreed to. Thank them, in your own way, "
              "and give them what you said you would: a kiss. Where they got them is not your business and you do not "
              "ask. They have also brought the locket that lay in the grass where the flowers grow, which you did not "
              "ask for and which moves you more than the flowers do. Something like: \"Thank you.\"");
    q.thanks_keepsake = "My mother's locket!";
    // With the keepsake brought, its own thanks replace the plain ones. The check above used the
    // plain thanks because thanks_keepsake was still empty, and the one below gets them because no
    // keepsake was brought.
    EXPECT_TRUE(ends_with(find_situation(q, QuestFacts{.accepted = true, .have = 5, .keepsake = true}).block,
                          "Something like: \"My mother's locket!\""));
    EXPECT_TRUE(ends_with(find_situation(q, QuestFacts{.accepted = true, .have = 5}).block, "Something like: \"Thank you.\""));
    q.thanks.clear();
    q.thanks_keepsake.clear();
    // Without either text the quoted line is dropped whole, but the keepsake is still mentioned,
    // since that depends on the fact and not on the thanks.
    const std::string bare = find_situation(q, QuestFacts{.accepted = true, .have = 5, .keepsake = true}).block;
    EXPECT_TRUE(holds(bare, "the locket"));
    EXPECT_FALSE(holds(bare, "Something like"));
    EXPECT_TRUE(ends_with(find_situation(q, QuestFacts{.done = true}).block,
                          "you gave them a kiss for it. That is settled between you, and you think the better of them for it."));

    const ErrandSituation open = find_situation(q, {});
    EXPECT_EQ(open.question, "Did this person just agree, offer or promise to bring you 5 roses?");
    // The direction names both the reward and the full count, so the person agreeing hears what is
    // owed and when.
    EXPECT_EQ(open.direction,
              "[They have agreed to bring them. You are relieved, and you make sure they know it is a kiss when the 5 "
              "roses are in your hands.]");
    EXPECT_TRUE(ends_with(open.block, "If they offer to, take them up on it and name what you can give."));
}

}  // namespace
}  // namespace ostrevane
