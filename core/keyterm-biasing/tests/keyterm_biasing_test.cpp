/*
 * Checks the key-term trie by reading the bonuses straight out of logits that start at zero. The
 * tests follow the order of a decode, apply and then advance, and compare the active places and
 * the raised ids after each step. Others cover what must not happen: bonuses adding up, writes
 * outside the given range, and old state surviving a clear.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/keyterm-biasing/keyterm-biasing.h"

namespace {

// With all logits at 0, what comes back is the bonus itself for each id.
std::vector<float> applied(KeytermBiasing& biasing, int32_t count) {
    std::vector<float> logits(static_cast<size_t>(count), 0.0f);
    biasing.apply(logits.data(), count);
    return logits;
}

}  // namespace

TEST(KeytermBiasing, BonusGrowsWithTheLogarithmOfTheDepth) {
    KeytermBiasing biasing;
    // The figures are 2 x (ln(depth) + 1); depth 5 gives 2 x (1.6094 + 1) = 5.2189. The second
    // table is the same with boost 3.
    const float two[] = {2.0f, 3.3863f, 4.1972f, 4.7726f, 5.2189f};
    for (int d = 1; d <= 5; ++d) EXPECT_NEAR(biasing.bonus_for_depth(d), two[d - 1], 1e-4f) << d;
    // Depths below 1 must be caught before the logarithm, which has no finite value there.
    EXPECT_EQ(biasing.bonus_for_depth(0), 0.0f);
    EXPECT_EQ(biasing.bonus_for_depth(-3), 0.0f);
    biasing.boost = 3.0f;
    const float three[] = {3.0f, 5.0794f, 6.2958f, 7.1589f, 7.8283f};
    for (int d = 1; d <= 5; ++d) EXPECT_NEAR(biasing.bonus_for_depth(d), three[d - 1], 1e-4f) << d;
}

// The scores of a decode that goes 5, 6, 7: the logits raised before each
// token, from the start of the decode.
std::vector<std::vector<float>> scores_along_5_6_7(KeytermBiasing& biasing) {
    biasing.reset_state();
    std::vector<std::vector<float>> steps;
    for (int32_t token : {5, 6, 7}) {
        // Scores are taken before the token is followed, so the third entry shows the state after
        // 5 and 6, when 7 is next.
        steps.push_back(applied(biasing, 9));
        biasing.advance(token);
    }
    return steps;
}

TEST(KeytermBiasing, SharedPrefixesShareNodesAndEverySequenceCounts) {
    KeytermBiasing biasing;
    biasing.insert({5, 6});
    biasing.insert({5, 6, 7});
    // The root and one node each for 5, 6 and 7: the shorter term adds no node of its own.
    EXPECT_EQ(biasing.nodes.size(), 4u);
    EXPECT_EQ(biasing.term_count, 2u);
    EXPECT_EQ(biasing.max_depth, 3);
    // Along the longer term each next token is raised by its depth's bonus,
    // and only it beside the first token, which the root always raises.
    std::vector<float> first(9, 0.0f), second(9, 0.0f), third(9, 0.0f);
    first[5] = second[5] = third[5] = 2.0f;
    second[6] = biasing.bonus_for_depth(2);
    third[7] = biasing.bonus_for_depth(3);
    const std::vector<std::vector<float>> scores = scores_along_5_6_7(biasing);
    // Exact equality is possible because a bonus added to 0 is unchanged, and both sides come from
    // the same formula.
    EXPECT_EQ(scores, (std::vector<std::vector<float>>{first, second, third}));

    // The same sequences again add nodes nor bonus, though they count.
    biasing.insert({5, 6});
    biasing.insert({5, 6});
    EXPECT_EQ(biasing.nodes.size(), 4u);
    EXPECT_EQ(biasing.term_count, 4u);
    biasing.insert({});
    EXPECT_EQ(biasing.term_count, 4u);
    // The helper resets the active places first, so both runs start from the root and can be
    // compared directly.
    EXPECT_EQ(scores_along_5_6_7(biasing), scores);
}

TEST(KeytermBiasing, FollowsTheDecodedTokensAndRaisesTheNextOnes) {
    KeytermBiasing biasing;
    biasing.insert({1, 2, 3});
    // The root is always active: the first token of a term is raised at once.
    std::vector<float> logits = applied(biasing, 8);
    EXPECT_FLOAT_EQ(logits[1], 2.0f);
    EXPECT_FLOAT_EQ(logits[2], 0.0f);
    biasing.advance(1);
    logits = applied(biasing, 8);
    // Token 1 keeps its bonus because the root stays active: the term may start afresh at this
    // point.
    EXPECT_FLOAT_EQ(logits[1], 2.0f);
    EXPECT_NEAR(logits[2], 3.3863f, 1e-4f);
    EXPECT_NEAR(biasing.token_bonus(2), 3.3863f, 1e-4f);
    // Token 3 is two steps from the place reached, and only the very next step earns a bonus.
    EXPECT_EQ(biasing.token_bonus(3), 0.0f);
    // A token that extends nothing leaves the root alone.
    biasing.advance(7);
    EXPECT_EQ(biasing.active_states, std::vector<int32_t>{0});
    biasing.advance(1);
    biasing.reset_state();
    EXPECT_EQ(biasing.active_states, std::vector<int32_t>{0});
}

TEST(KeytermBiasing, ATokenExtendingTwoPlacesTakesTheDeeperBonusOnce) {
    KeytermBiasing biasing;
    biasing.insert({4, 4, 4});
    biasing.advance(4);
    biasing.advance(4);  // active: root, depth 1, depth 2
    EXPECT_EQ(biasing.active_states.size(), 3u);
    const std::vector<float> logits = applied(biasing, 8);
    // Token 4 extends all three places, worth 2, 3.3863 and 4.1972. The result must be the last of
    // these, not their sum of 9.5835.
    EXPECT_NEAR(logits[4], biasing.bonus_for_depth(3), 1e-5f);
}

TEST(KeytermBiasing, IdsOutsideTheVocabularyAreNeverWritten) {
    KeytermBiasing biasing;
    biasing.insert({-1});
    biasing.insert({9});
    biasing.insert({2});
    std::vector<float> logits(5, 0.0f);
    // The buffer has five elements but a count of 4 is passed, so the last one is a guard that
    // must stay 0. Id -1 would land before the buffer and id 9 beyond it.
    biasing.apply(logits.data(), 4);
    EXPECT_EQ(logits, (std::vector<float>{0, 0, 2.0f, 0, 0}));
    biasing.apply(nullptr, 4);
}

TEST(KeytermBiasing, ClearedBiasingDoesNothingUntilTheNextInsert) {
    KeytermBiasing biasing;
    biasing.boost = 3.0f;
    biasing.insert({1, 2});
    biasing.advance(1);
    // Cleared in the middle of a term, when a node other than the root is active; that index would
    // be stale afterwards.
    biasing.clear();
    EXPECT_EQ(biasing.boost, 3.0f);
    EXPECT_EQ(biasing.term_count, 0u);
    biasing.advance(1);
    EXPECT_EQ(biasing.active_states, std::vector<int32_t>{0});
    EXPECT_EQ(applied(biasing, 4), std::vector<float>(4, 0.0f));
    biasing.insert({3});
    // The boost of 3 survived the clear, and a first token gets exactly the boost.
    EXPECT_FLOAT_EQ(applied(biasing, 4)[3], 3.0f);
}

TEST(KeytermBiasing, BonusTableFollowsTheBoost) {
    KeytermBiasing biasing;
    biasing.insert({1});
    biasing.ensure_bonus_table();
    // One term of one token makes max_depth 1, so the table holds depths 0, 1 and 2.
    EXPECT_EQ(biasing.bonus_table.size(), 3u);
    biasing.boost = 1.0f;
    // The table size is unchanged here, so only the comparison of boosts can trigger the rebuild
    // that gives 1 instead of 2.
    EXPECT_FLOAT_EQ(applied(biasing, 2)[1], 1.0f);
    EXPECT_EQ(biasing.table_boost, 1.0f);
}

TEST(KeytermVariants, TrimsAndAddsTheLeadingSpaceForm) {
    EXPECT_EQ(keyterm_variants("  Rattay\t"), (std::vector<std::string>{"Rattay", " Rattay"}));
    // A term that already begins with the word-start mark comes back alone, without a spaced form.
    EXPECT_EQ(keyterm_variants("\xE2\x96\x81Rattay"), (std::vector<std::string>{"\xE2\x96\x81Rattay"}));
    EXPECT_TRUE(keyterm_variants(" \t ").empty());
    EXPECT_TRUE(keyterm_variants("").empty());
}
