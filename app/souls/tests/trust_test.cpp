#include "app/souls/trust.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ostrevane {
namespace {

// Each trust word against the three levels: a word opens its own level and
// every level above it; a word that is none of the three opens nothing.
TEST(Trust, WordsAgainstLevels) {
    struct Case {
        std::string word;
        bool open, friendly, confided;  // allowed at level 0, 1, 2
    };
    const Case cases[] = {
        {"open", true, true, true},
        {"friendly", false, true, true},
        {"confided", false, false, true},
        {"", false, false, false},
        {"Friendly", false, false, false},
        {"friendly ", false, false, false},
        {"secret", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trust_allows(0, c.word), c.open) << '"' << c.word << "\" at level 0";
        EXPECT_EQ(trust_allows(1, c.word), c.friendly) << '"' << c.word << "\" at level 1";
        EXPECT_EQ(trust_allows(2, c.word), c.confided) << '"' << c.word << "\" at level 2";
    }
    // Each level's own word is one that level opens.
    const std::string_view words[] = {"open", "friendly", "confided"};
    for (int32_t level = 0; level <= 2; ++level) {
        EXPECT_EQ(trust_word(level), words[level]);
        EXPECT_TRUE(trust_allows(level, trust_word(level))) << level;
    }
}

}  // namespace
}  // namespace ostrevane
