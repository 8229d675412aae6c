/*
 * Pins down the canned back end: its exact words, the size of its pieces, and when its turn
 * counter moves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/llm.h"

namespace ostrevane {
namespace {

std::vector<std::string> pieces_of(CannedLlm& llm, int32_t reply_tokens, Timing* timing = nullptr) {
    Options options;
    options.reply_tokens = reply_tokens;
    std::vector<std::string> pieces;
    // Each piece is copied into a string, as the view need not outlive the callback.
    const Timing t = llm.chat({{"user", "hello"}}, options, [&](std::string_view p) { pieces.emplace_back(p); });
    if (timing != nullptr) *timing = t;
    return pieces;
}

TEST(CannedLlm, WarmUpCallsPassSilently) {
    CannedLlm llm;
    Timing timing;
    // Any value other than -1 would do; it shows that the returned Timing really replaces this
    // one.
    timing.cached_tokens = 7;
    // A limit of one token marks a warm-up: no piece comes and the turn is not counted.
    EXPECT_TRUE(pieces_of(llm, 1, &timing).empty());
    EXPECT_EQ(timing.cached_tokens, -1);
    EXPECT_EQ(timing.prompt_tokens, 0);
    EXPECT_EQ(llm.turn, 0);

    const auto first = pieces_of(llm, 512);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], "This is canned t");
    EXPECT_EQ(llm.turn, 1);
}

TEST(CannedLlm, RepliesComeInPiecesOfSixteen) {
    CannedLlm llm;
    const auto first = pieces_of(llm, 2);
    // 138 characters make eight pieces of 16 and one of 10.
    ASSERT_EQ(first.size(), 9u);
    std::string whole;
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].size(), i < 8 ? 16u : 10u);
        whole += first[i];
    }
    EXPECT_EQ(whole,
              "This is canned turn 1, standing in for something a model would have said. "
              "If you can read this, the mod found the file and said the words.");

    for (int turn = 2; turn < 10; ++turn) pieces_of(llm, 2);
    std::size_t tenth = 0;
    for (const auto& p : pieces_of(llm, 2)) tenth += p.size();
    // The turn number 10 has one digit more than 1, hence 139 characters instead of 138.
    EXPECT_EQ(tenth, 139u);
    EXPECT_EQ(llm.describe(), "canned replies, no model");
}

}  // namespace
}  // namespace ostrevane
