/*
 * Checks the small rules that other quest code builds on: which quest a meeting is about, whether
 * the player has what was asked, how an outcome is matched, how a reward is worded, and how letter
 * keys are written and read. The functions take plain Quest and QuestFacts values, with facts
 * matched to quests by position. Words such as kinds, outcomes and difficulties are compared
 * exactly, including capitals. Many cases sit on either side of a limit, so moving a limit shows
 * up here.
 */
#include "app/souls/quest_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrevane {
namespace {

Quest quest_of(std::string kind, QuestRole role) {
    Quest q;
    // The id is built before kind is moved from; the other way round it could lose its ending, and
    // the lookups of "q-b" further down rely on it.
    q.quest_id = "q-" + kind;
    q.kind = std::move(kind);
    q.role = role;
    return q;
}

TEST(QuestIndex, PassesRunInOrder) {
    struct Case {
        const char* name;
        std::vector<Quest> quests;
        std::vector<QuestFacts> facts;
        std::size_t expected;
    };
    Quest find3 = quest_of("find", kRoleGiver);
    // With a count of 3, carrying 2 does not yet make the player back with the items.
    find3.count = 3;
    // A quest the player returns to with its items comes before one merely accepted, and an
    // untouched giver's quest comes before an accepted target's. Among equals the earlier one
    // wins: find with 2 of 3 and an accepted item errand give index 0. A travel target is passed
    // over even when accepted, so a beat target that is already done is taken instead. A quest
    // beyond the end of the facts list is not preferred.
    const std::vector<Case> cases = {
        {"no quests", {}, {}, 0},
        {"untouched giver before accepted target",
         {quest_of("item", kRoleGiver), quest_of("item", kRoleTarget)},
         {QuestFacts{}, QuestFacts{.accepted = true}},
         0},
        {"back with the item beats an accepted one",
         {quest_of("beat", kRoleGiver), quest_of("item", kRoleGiver)},
         {QuestFacts{.accepted = true}, QuestFacts{.accepted = true, .have = 1}},
         1},
        {"find short of its count falls to accepted",
         {find3, quest_of("item", kRoleGiver)},
         {QuestFacts{.accepted = true, .have = 2}, QuestFacts{.accepted = true}},
         0},
        {"find never accepted is not back with items",
         {quest_of("beat", kRoleGiver), find3},
         {QuestFacts{.done = true}, QuestFacts{.have = 5}},
         1},
        {"target of an accepted quest before an open target",
         {quest_of("item", kRoleTarget), quest_of("item", kRoleTarget)},
         {QuestFacts{}, QuestFacts{.accepted = true}},
         1},
        {"travel target is passed over",
         {quest_of("travel", kRoleTarget), quest_of("beat", kRoleTarget)},
         {QuestFacts{.accepted = true}, QuestFacts{.done = true}},
         1},
        {"only travel targets give 0",
         {quest_of("travel", kRoleTarget), quest_of("travel", kRoleTarget)},
         {QuestFacts{}, QuestFacts{}},
         0},
        {"onward soul once word is carried",
         {quest_of("beat", kRoleTarget), quest_of("ask", kRoleOnward)},
         {QuestFacts{.done = true}, QuestFacts{.onward = true}},
         1},
        {"quest without facts is not preferred",
         {quest_of("item", kRoleTarget), quest_of("item", kRoleGiver)},
         {QuestFacts{.done = true}},
         0},
    };
    // Index 0 also means that nothing matched, even for an empty list, so a caller has to check
    // for quests before using it.
    for (const Case& c : cases) EXPECT_EQ(current_quest_index(c.quests, c.facts), c.expected) << c.name;
}

TEST(QuestProgress, ItemsAndUntouched) {
    Quest find = quest_of("find", kRoleGiver);
    find.count = 3;
    EXPECT_FALSE(has_items(find, 2));
    EXPECT_TRUE(has_items(find, 3));
    // A count of -1 is not taken as carrying something.
    EXPECT_FALSE(has_items(quest_of("item", kRoleGiver), -1));
    EXPECT_TRUE(has_items(quest_of("buy", kRoleGiver), 1));
    // Deliver and seek do not count carried items, so even 4 of them change nothing.
    EXPECT_FALSE(has_items(quest_of("deliver", kRoleGiver), 4));
    EXPECT_FALSE(has_items(quest_of("seek", kRoleGiver), 4));

    // Carrying the item touches an item errand but not a find errand.
    EXPECT_FALSE(quest_untouched(quest_of("item", kRoleGiver), QuestFacts{.have = 1}));
    EXPECT_TRUE(quest_untouched(find, QuestFacts{.have = 5}));
    // Being unlearned or waiting is enough to end the untouched state, with no acceptance needed.
    EXPECT_FALSE(quest_untouched(find, QuestFacts{.unlearned = true}));
    EXPECT_FALSE(quest_untouched(find, QuestFacts{.waiting = true}));
}

TEST(QuestProgress, TrustForTheApology) {
    Quest q;
    Approach a;
    a.charisma = 0.5;
    q.difficulty = "hard";
    // At charisma 0.5 a hard quest needs a third argument of 3, while an easy one passes with 0.
    EXPECT_FALSE(trusts_player(q, a, 2));
    EXPECT_TRUE(trusts_player(q, a, 3));
    q.difficulty = "easy";
    EXPECT_TRUE(trusts_player(q, a, 0));
    q.difficulty = "";
    EXPECT_TRUE(trusts_player(q, a, 0));
    // A negative charisma is not read as a low score: it passes the hard quest at 0, where 0.5
    // failed even at 2.
    a.charisma = -1.0;
    q.difficulty = "hard";
    EXPECT_TRUE(trusts_player(q, a, 0));
    EXPECT_DOUBLE_EQ(charisma_needed("Hard"), 0.4);
}

TEST(QuestProgress, HowMatches) {
    struct Case {
        const char* how;
        const char* alternatives;
        bool expected;
    };
    // "truth" accepts more than its own word: "paid" and an empty outcome satisfy it, but "evaded"
    // does not. An empty list of alternatives accepts any outcome, and "Lied" does not match
    // "lied".
    const Case cases[] = {
        {"lied", "truth|kept", false}, {"kept", "truth|kept", true}, {"evaded", "truth", false},
        {"paid", "truth", true},       {"", "truth", true},          {"anything", "", true},
        {"", "a||b", true},            {"Lied", "lied", false},      {"lied", "quiet|lied", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(how_matches(c.how, c.alternatives), c.expected) << c.how << " / " << c.alternatives;
    EXPECT_TRUE(hides_truth("abandoned"));
    EXPECT_FALSE(hides_truth("Lied"));
}

TEST(QuestWording, RewardWordsAndPhrases) {
    // Pairs such as 5 and 6, 14 and 15, or 39 and 40 stand on both sides of each band's edge; zero
    // and negative sums read as nothing.
    const std::pair<int, const char*> words[] = {
        {-3, "nothing"}, {0, "nothing"}, {1, "a few groschen"}, {5, "a few groschen"},
        {6, "a handful of groschen"}, {14, "a handful of groschen"}, {15, "a fair purse of groschen"},
        {39, "a fair purse of groschen"}, {40, "a good purse of silver"},
    };
    for (const auto& [groschen, text] : words) EXPECT_EQ(reward_words(groschen), text) << groschen;

    Quest q;
    EXPECT_EQ(reward_phrase(q), "your thanks");
    EXPECT_EQ(reward_clause(q), "be plain that thanks is all you have.");
    EXPECT_EQ(reward_sentence(q), "You have no money to give for it, only your thanks.");
    q.reward_text = "a loaf";
    EXPECT_EQ(reward_phrase(q), "a loaf");
    EXPECT_EQ(reward_clause(q), "name what you can give.");
    EXPECT_EQ(reward_sentence(q), "You have no money to give for it, but whoever does would have a loaf.");
    // Money takes precedence over the reward text: 20 falls in the band from 15 to 39, and the
    // loaf is no longer mentioned in any of the three wordings.
    q.reward_groschen = 20;
    EXPECT_EQ(reward_phrase(q), "a fair purse of groschen");
    EXPECT_EQ(reward_clause(q), "say there is money in it, without naming a sum.");
    EXPECT_EQ(reward_sentence(q), "You would give a fair purse of groschen to whoever does.");

    // Quotes are put around the text, and those inside it stay as they are.
    EXPECT_EQ(quoted("say \"no\""), "\"say \"no\"\"");
    EXPECT_DOUBLE_EQ(difficulty_weight("hard"), 1.5);
    EXPECT_DOUBLE_EQ(difficulty_weight("easy"), 1.0);
    // A capitalised word is not recognised as hard and gets the middle weight.
    EXPECT_DOUBLE_EQ(difficulty_weight("Hard"), 1.25);
    EXPECT_EQ(quest_tag_line("q7", "complete"), "@quest q7 complete");
    EXPECT_EQ(quest_tag_line("q7", ""), "@quest q7 ");
}

TEST(QuestWording, ThanksAndSinceForAnOutcome) {
    Quest q;
    q.thanks = "plain";
    // While thanks_exposed is empty, an exposed outcome falls back to the plain thanks.
    EXPECT_EQ(q.thanks_for("exposed"), "plain");
    q.thanks_exposed = "exposed";
    // Comparing addresses shows that the quest's own field is returned by reference, so the result
    // is good only as long as the quest lives.
    EXPECT_EQ(&q.thanks_for("exposed"), &q.thanks_exposed);
    EXPECT_EQ(&q.thanks_for("exposed_paid"), &q.thanks_exposed);
    EXPECT_EQ(&q.thanks_for("truth"), &q.thanks);

    // An exact outcome wins if its line has text; "quiet" has none, so it falls back to the
    // general line. With two general lines the fallback takes the last, "Y", while asking for the
    // empty outcome finds the first.
    q.since = {{"", "first general"}, {"lied", "X"}, {"quiet", ""}, {"", "Y"}};
    EXPECT_EQ(q.since_for("lied"), "X");
    EXPECT_EQ(q.since_for("truth"), "Y");
    EXPECT_EQ(q.since_for("quiet"), "Y");
    EXPECT_EQ(q.since_for(""), "first general");
    q.since = {{"lied", "X"}};
    EXPECT_EQ(q.since_for("truth"), "");
}

TEST(LetterKeys, RoundTripAndRejects) {
    EXPECT_EQ(letter_key(2, LetterAction::soften), "soften:2");
    // A key needs an action word, so none is written as "write".
    EXPECT_EQ(letter_key(1, LetterAction::none), "write:1");
    struct Case {
        const char* key;
        int part;
        LetterAction action;
    };
    // Parts run from 1 to 3, and a leading zero is accepted. An unknown or capitalised word, a
    // missing number, a sign or trailing characters all give part 0 with no action, so a part of 0
    // marks a rejected key.
    const Case cases[] = {
        {"write:1", 1, LetterAction::write},       {"embellish:3", 3, LetterAction::embellish},
        {"reconsider:02", 2, LetterAction::reconsider},
        {"write:0", 0, LetterAction::none},        {"write:4", 0, LetterAction::none},
        {"write:", 0, LetterAction::none},         {"write:1a", 0, LetterAction::none},
        {"Write:1", 0, LetterAction::none},        {"letter:2", 0, LetterAction::none},
        {"", 0, LetterAction::none},               {"soften", 0, LetterAction::none},
        {"write:-1", 0, LetterAction::none},
    };
    for (const Case& c : cases) {
        const LetterKey k = parse_letter_key(c.key);
        EXPECT_EQ(k.part, c.part) << c.key;
        EXPECT_EQ(k.action, c.action) << c.key;
    }
    EXPECT_TRUE(draft_complete("a", "b"));
    EXPECT_FALSE(draft_complete("a", ""));
}

TEST(LetterKeys, LetterReadyNeedsEveryPartWritten) {
    Quest q;
    q.kind = "deliver";
    q.item_class = "letter";
    q.letter.dictate_begin = "Sit.";
    q.letter.dictate_done = "Done.";
    for (LetterPart& part : q.letter.parts) {
        part.dictate = "words";
        part.write = {"row", "reply"};
    }
    EXPECT_TRUE(q.letter_ready());
    // One empty reply in the last of the parts is enough to make the whole letter unready.
    q.letter.parts[2].write.reply.clear();
    EXPECT_FALSE(q.letter_ready());
    // The reply is put back first, so that the next failure can only come from the missing item
    // class.
    q.letter.parts[2].write.reply = "reply";
    q.item_class.clear();
    EXPECT_FALSE(q.letter_ready());
}

TEST(QuestTests, KindsAndRequired) {
    Quest q = quest_of("Find", kRoleGiver);
    EXPECT_FALSE(q.is_find());
    EXPECT_FALSE(q.is_errand());
    q.kind = "return";
    EXPECT_TRUE(q.is_errand());
    EXPECT_TRUE(q.is_leave_or_return());
    q.kind = "deliver";
    q.item_class = "thing";
    q.item_kind = "thing";
    EXPECT_TRUE(q.is_thing());
    EXPECT_FALSE(q.is_word());

    std::vector<Quest> all = {quest_of("a", kRoleGiver), quest_of("b", kRoleGiver)};
    Quest needs = quest_of("c", kRoleGiver);
    EXPECT_EQ(required_quest(needs, all), nullptr);
    needs.requires_quest_id = "q-b";
    // The result points into the vector that was passed in, so it must not be kept after that
    // vector changes or goes away.
    EXPECT_EQ(required_quest(needs, all), &all[1]);
    needs.requires_quest_id = "q-z";
    EXPECT_EQ(required_quest(needs, all), nullptr);
}

}  // namespace
}  // namespace ostrevane
