/*
 * Pins seek_situation, where the giver wants a missing animal looked for. The first test takes a
 * goat last seen at a known place through its states with check_states. The second removes the
 * place, the name or both, because the builder rewrites whole clauses when it lacks them instead
 * of leaving gaps.
 */
#include <gtest/gtest.h>

#include "app/souls/errand_texts.h"
#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

// An empty spot stands for a giver who does not know where the animal went, which changes the
// block, the rows and the direction.
Quest goat(const char* spot) {
    Quest q = errand_quest("seek");
    q.item_name = "goat";
    q.spot_text = spot;
    return q;
}

TEST(SeekErrand, RolesAndStates) {
    // For a finished errand the block depends on seen, gone and how together: with gone the giver
    // went and fetched the goat, without it they have just been told where, and how = "quiet"
    // replaces both with a plain "went looking". For an accepted one, seen opens the tell and
    // quiet rows; with nothing seen there are no rows at all, not even a lie.
    check_states(goat("the mill"), seek_situation, {
        {"not the giver", 2, QuestFacts{.accepted = true}, "", {}},
        {"found and fetched", 1, QuestFacts{.done = true, .seen = true, .gone = true},
         "This person found your goat for you, with what was found with it, and told you where; you went and fetched",
         {}},
        {"found, not fetched", 1, QuestFacts{.done = true, .seen = true},
         "This person found your goat for you, with what was found with it, and told you where, and you gave them", {}},
        {"done with an outcome", 1, QuestFacts{.done = true, .seen = true, .gone = true, .how = "quiet"},
         "This person went looking for your goat at the mill and came back", {}},
        {"accepted, seen", 1, QuestFacts{.accepted = true, .seen = true},
         "This person agreed to look for your goat at the mill and come back and tell you what they found, for a fair "
         "purse of groschen. You have no way of knowing whether they have been; you take",
         {"tell>complete", "quiet>quiet"}},
        {"accepted, nothing seen", 1, QuestFacts{.accepted = true}, "This person agreed", {}},
        {"waiting", 1, QuestFacts{.waiting = true}, "You also want somebody to look for your goat at the mill, but", {}},
        {"open", 1, QuestFacts{}, "Your goat has not come home, and was last seen at the mill;", {}, true},
    });
}

TEST(SeekErrand, WithoutAPlaceOrAName) {
    Quest q = goat("");
    // The item name falls back to "animal", so this quest tests both fallbacks at once.
    q.item_name.clear();
    const ErrandSituation accepted = seek_situation(q, QuestFacts{.accepted = true, .seen = true});
    EXPECT_TRUE(holds(accepted.block,
                      "look for your animal and come back and tell you what they found, for a fair purse of groschen. "
                      "You have no way of knowing whether they have been, or where they looked, since you do not know "
                      "where it went; you take"));
    // With no place the sentence simply stops after "Alive and well"; the check that follows shows
    // ", at the mill" added when the place is known.
    EXPECT_EQ(accepted.rows[0].text, "I found your animal. Alive and well.");
    EXPECT_EQ(seek_situation(goat("the mill"), QuestFacts{.accepted = true, .seen = true}).rows[0].text,
              "I found your goat. Alive and well, at the mill.");

    const ErrandSituation open = seek_situation(q, {});
    // These sentences stand in for a last known place: the seeker is sent to the neighbours, and
    // the giver says outright that no place can be named.
    EXPECT_TRUE(ends_with(open.block,
                          "send them to ask round the neighbours, and say there is money in it, without naming a sum. You "
                          "name no place, because you do not know one."));
    EXPECT_EQ(open.question, "Did this person just agree, offer or promise to go and look for your animal for you?");
    EXPECT_EQ(open.direction,
              "[They have agreed to go. You tell them again that none of the neighbours would say where your animal "
              "went, that the neighbours may tell a stranger more, and that it is a fair purse of groschen when they "
              "come back with word.]");
    // Knowing the place swaps the advice about neighbours for a reminder of where the goat was
    // last seen; the reward clause is the same in both.
    EXPECT_EQ(seek_situation(goat("the mill"), {}).direction,
              "[They have agreed to go. You tell them again where your goat was last seen, and that it is a fair purse "
              "of groschen when they come back with word.]");

    Quest news = goat("the mill");
    // The giver's own news is quoted at the end of the block once the goat has been found and
    // fetched.
    news.news = "Fat as a barrel.";
    EXPECT_TRUE(ends_with(seek_situation(news, QuestFacts{.done = true, .seen = true, .gone = true}).block,
                          "in a sentence or two. When they ask, this is how you put it: \"Fat as a barrel.\""));
}

}  // namespace
}  // namespace ostrevane
