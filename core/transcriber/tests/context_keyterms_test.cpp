#include "core/transcriber/context-keyterms.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Terms = std::vector<std::string>;

// Counts tokens as the model's tokenizer would: a known list of one-token
// words, every other word one token per three bytes (at least two).
uint64_t fake_count(const std::string& text) {
    static const std::map<std::string, uint64_t> single = {{" the", 1}, {" and", 1}, {" sword", 1}};
    const auto it = single.find(text);
    if (it != single.end()) return it->second;
    return std::max<uint64_t>(2, (text.size() + 2) / 3);
}

TEST(ContextWordsTest, SplittingCleaningAndFiltering) {
    EXPECT_EQ(split_context_words("Radzig's sword, it's 1403; 'Theresa' -- Rattay-born x1 ab"),
              (Terms{"Radzig", "sword", "Theresa", "Rattay-born"}));
    // Typographic apostrophes join, quotes, dashes, ellipsis and no-break space split.
    EXPECT_EQ(split_context_words("Henry\xE2\x80\x99s \xE2\x80\x9CSkalitz\xE2\x80\x9D\xE2\x80\x94Talmberg\xE2\x80\xA6Uzhitz\xC2\xA0Sasau"),
              (Terms{"Henry", "Skalitz", "Talmberg", "Uzhitz", "Sasau"}));
    // Three characters of which one is two bytes pass; two characters do not.
    EXPECT_EQ(split_context_words("\xC3\xA9te \xC3\xA9t"), (Terms{"\xC3\xA9te"}));
    EXPECT_EQ(trim_apostrophes_and_hyphens("-'-"), "");
    EXPECT_EQ(strip_possessive("JAMES'S"), "JAMES");
    EXPECT_EQ(strip_possessive("Hans'"), "Hans");
    EXPECT_EQ(strip_possessive("Hans"), "Hans");
}

TEST(ContextKeytermsTest, GroupsRanksAndLimits) {
    const std::string context =
        "Radzig met radzig and Radzig. Theresa and the smith Theresa's sword. Kunesh Kunesh sword sword sword";
    // radzig: 3 (spelled Radzig), theresa: 2, kunesh: 2, smith 1; sword is one token, the and and too short/single.
    const Terms all = keyterms_from_context(context, 0, fake_count);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "Radzig");
    // Equal totals: Theresa (" Theresa" is 3 tokens) before Kunesh (" Kunesh" is 3 too, but seen later).
    EXPECT_EQ(all[1], "Theresa");
    EXPECT_EQ(all[2], "Kunesh");
    EXPECT_EQ(std::count(all.begin(), all.end(), "sword"), 0);
    EXPECT_EQ(keyterms_from_context(context, 2, fake_count), (Terms{"Radzig", "Theresa"}));
    EXPECT_EQ(keyterms_from_context(context, 100, fake_count), all);
    EXPECT_TRUE(keyterms_from_context(context, 5, TokenCounter{}).empty());
}

TEST(ContextKeytermsTest, MoreTokensRankFirstAmongEqualTotals) {
    const auto count = [](const std::string& text) -> uint64_t { return text == " Bbb" ? 5 : 2; };
    EXPECT_EQ(keyterms_from_context("Aaa Bbb", 0, count), (Terms{"Bbb", "Aaa"}));
}

TEST(ContextKeytermsTest, DefaultLimitIsTwoHundred) {
    std::string context;
    for (int i = 0; i < 260; ++i) {
        std::string word = "w";
        for (int n = i; n > 0 || word.size() < 4; n /= 26) word.push_back(static_cast<char>('a' + n % 26));
        context += word + " ";
    }
    EXPECT_EQ(keyterms_from_context(context, 0, fake_count).size(), 200u);
    EXPECT_EQ(keyterms_from_context(context, -3, fake_count).size(), 200u);
}

}  // namespace
