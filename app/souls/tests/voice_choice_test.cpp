/*
 * Checks that a voice is chosen from gender, age and a hashed seed, so the same soul keeps the
 * same voice. Also covers the hash itself, the defaults, the lookup of voice codes by id and the
 * ends of the stock questions.
 */
#include <gtest/gtest.h>

#include "app/souls/voice_choice.h"

namespace ostrevane {
namespace {

// Two seeds whose hashes differ in parity.
std::pair<std::string, std::string> even_and_odd_seeds() {
    std::string even, odd;
    // The last step of the hash multiplies by an odd number, so for one letter the parity follows
    // the letter: 'a' hashes even and 'b' odd, and the loop stops after two turns.
    for (char c = 'a'; even.empty() || odd.empty(); ++c) {
        const std::string s(1, c);
        (fnv1a32(s) % 2 == 0 ? even : odd) = s;
    }
    return {even, odd};
}

TEST(VoiceChoice, Hash) {
    EXPECT_EQ(fnv1a32(""), 2166136261u);
    EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
}

TEST(VoiceChoice, PicksByGenderAgeAndSeed) {
    const auto [even, odd] = even_and_odd_seeds();
    // This row holds two voices, so the parity of the hash picks between them.
    EXPECT_EQ(voice_for_persona("female", "elderly", even), "saffi");
    EXPECT_EQ(voice_for_persona("female", "elderly", odd), "mirel");
    EXPECT_EQ(voice_for_persona("male", "young", even), "doran");
    // An unknown or empty age takes the catch-all row of five voices.
    const std::string seed = "soul_x";
    const std::string_view others[] = {"tarvo", "doran", "kestle", "brann", "olvar"};
    EXPECT_EQ(voice_for_persona("male", "ancient", seed), others[fnv1a32(seed) % 5]);
    EXPECT_EQ(voice_for_persona("male", "", seed), others[fnv1a32(seed) % 5]);
    // "Female" is not "female".
    EXPECT_EQ(voice_for_persona("Female", "elderly", even), "olvar");
}

TEST(VoiceChoice, EmptySeedGivesTheDefault) {
    // Without a seed there is nothing to hash, and the gender's default is used.
    EXPECT_EQ(voice_for_persona("female", "young", ""), "mirel");
    EXPECT_EQ(voice_for_persona("male", "young", ""), "tarvo");
    EXPECT_EQ(default_voice_for(""), "tarvo");
}

TEST(VoiceChoice, CodeLookup) {
    const VoiceCode table[] = {{67, "abcd"}, {108, "K12"}, {269, "wxyz1"}};
    EXPECT_EQ(voice_code_in(table, 67), "abcd");
    EXPECT_EQ(voice_code_in(table, 269), "wxyz1");
    // Ids below the first entry and past the last must give an empty code.
    for (uint32_t id : {0u, 66u, 270u}) EXPECT_EQ(voice_code_in(table, id), "") << id;
}

TEST(VoiceChoice, StockAsks) {
    EXPECT_EQ(stock_asks.front(), "Is there anything I can help you with?");
    EXPECT_EQ(stock_asks.back(), "What troubles you, friend?");
}

}  // namespace
}  // namespace ostrevane
