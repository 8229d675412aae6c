#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"

#include <gtest/gtest.h>

namespace ostrevane_tts {
namespace {

TEST(StressHelpers, EraseAllSearchesAgainFromTheStart) {
    std::string text = "aabb";
    erase_all(text, "ab");
    EXPECT_EQ(text, "");
    text = "ˈhaʊˌzə";
    erase_all(text, kPrimaryStress);
    erase_all(text, kSecondaryStress);
    EXPECT_EQ(text, "haʊzə");
    text = "abc";
    erase_all(text, "");
    EXPECT_EQ(text, "abc");
    erase_all(text, "abcd");
    EXPECT_EQ(text, "abc");
}

TEST(StressHelpers, NucleiAndPhones) {
    for (const char* nucleus : {"aɪ̯", "iː", "ŋ̩", "n̩", "ə", "ɐ̯", "œ", "u", "aːx"})
        EXPECT_TRUE(is_vowel_nucleus(nucleus)) << nucleus;
    for (const char* other : {"n", "ŋ", "ʃ", "ˈa", "", "t͡s"}) EXPECT_FALSE(is_vowel_nucleus(other)) << other;

    EXPECT_EQ(next_phone_end("t͡sa", 0), 4u);  // the cluster whole
    EXPECT_EQ(next_phone_end("tʃa", 0), 3u);
    EXPECT_EQ(next_phone_end("ʃa", 0), 2u);
    EXPECT_EQ(next_phone_end("ab", 0), 0u);    // at a nucleus
    EXPECT_EQ(next_phone_end("ˈa", 0), 0u);    // at a mark
    EXPECT_EQ(next_phone_end("ab", 2), 2u);
    EXPECT_EQ(next_phone_end("x\xE2\x82", 1), 3u);  // a cut sequence is one phone
    EXPECT_EQ(next_phone_end("x\x80", 1), 2u);      // lone continuation byte
}

TEST(StressHelpers, MarksMoveBeforeTheirVowel) {
    const std::pair<const char*, const char*> cases[] = {
        {"ˈsta", "stˈa"},
        {"ˈt͡sa", "t͡sˈa"},
        {"ˈn̩", "ˈn̩"},
        {"ˈaːt", "ˈaːt"},
        {"ˈst", "stˈ"},                  // consonants only: the mark goes to the end
        {"haʊs", "haʊs"},
        {"", ""},
        {"ˈbʁoːtˌʃtʏk", "bʁˈoːtʃtˌʏk"},  // two marks, each to its own vowel
        {"ˈˌa", "ˈˌa"},                  // a mark right before a mark stays
        {"ˈst.ra", "st.rˈa"},            // a syllable dot is stepped over
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(place_stress_before_vowel(in), out) << in;
}

TEST(StressHelpers, MarkNeverCrossesIntoTheNextWord) {
    EXPECT_EQ(place_stress_before_vowel("ˈst ab"), "stˈ ab");
    EXPECT_EQ(place_stress_before_vowel("ˈpʃ\tˈta"), "pʃˈ\ttˈa");
    EXPECT_EQ(place_stress_before_vowel("a ˈkr\nˈo"), "a krˈ\nˈo");
}

}  // namespace
}  // namespace ostrevane_tts
