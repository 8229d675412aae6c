/*
 * Checks the paragraph that sets the scene as the player walks up, and the helpers that turn
 * numbers into its words. scene_text takes the approach and a clause for what the soul is doing,
 * and leaves out whatever is unknown, so a bare approach gives a single sentence.
 */
#include <gtest/gtest.h>

#include "app/souls/scene.h"

namespace ostrevane {
namespace {

TEST(Scene, NothingKnownGivesOnlyThePlayer) {
    EXPECT_EQ(scene_text(Approach{}, ""), "A young man walks up to you.");
}

TEST(Scene, DaypartCutOffs) {
    // Each cut-off belongs to the later part of the day: 4.69 is still night and 4.7 is morning.
    // Night runs over midnight, 24.0 is accepted, and hours outside the day give no word.
    const std::pair<double, std::string_view> cases[] = {
        {4.69, "night"},          {4.7, "morning"},        {9.5, "late morning"}, {12.0, "early afternoon"},
        {15.0, "late afternoon"}, {18.0, "evening"},       {21.3, "night"},       {24.0, "night"},
        {24.5, ""},               {-1.0, ""},
    };
    for (const auto& [hour, word] : cases) EXPECT_EQ(daypart_of(hour), word) << hour;
}

TEST(Scene, SkyAndWealth) {
    EXPECT_EQ(sky_of(0.0), "dry");
    // Only exactly zero is dry; the smallest amount of rain already counts as drizzle.
    EXPECT_EQ(sky_of(0.0001), "drizzly");
    EXPECT_EQ(sky_of(0.6), "pouring with rain");
    EXPECT_EQ(sky_of(-1.0), "");
    EXPECT_EQ(wealth_looks(0.9), "looks like a noble");
    EXPECT_EQ(wealth_looks(0.6), "looks well-to-do");
    EXPECT_EQ(wealth_looks(0.3), "looks ordinary");
    EXPECT_EQ(wealth_looks(0.29), "looks wretched");
}

TEST(Scene, FullParagraphInOrder) {
    Approach a;
    a.hour = 19.0;
    a.rain = 0.3;
    a.indoors = 0;
    a.charisma = 0.5;
    a.blood = 0.3;
    a.drink = 0.6;
    a.health = 30.0;  // not hurt
    a.dirt = 0.9;     // not filthy: it must be above
    EXPECT_EQ(scene_text(a, "sawing logs"),
              "It is evening and drizzly. You are out of doors. You are busy sawing logs. A young man who looks "
              "ordinary, is bloody, and is drunk walks up to you.");
    a.hour = -1.0;
    a.rain = 0.0;
    // Any of these non-zero values reads as indoors; 0 above was out of doors.
    a.indoors = 2;
    a.blood = -1.0;
    a.health = 29.9;
    a.drink = -1.0;
    EXPECT_EQ(scene_text(a, ""), "It is dry. You are indoors. A young man who looks ordinary and is injured walks up to you.");
}

TEST(Scene, MetPlayerAndSleepingSoul) {
    Approach a;
    a.met = true;
    EXPECT_EQ(scene_text(a, ""), "Zezaz, the young man you have spoken to before, walks up to you.");
    a.charisma = 0.6;
    a.armed = true;
    EXPECT_EQ(scene_text(a, ""),
              "Zezaz, the young man you have spoken to before, who looks well-to-do and has a weapon in hand, walks "
              "up to you.");

    Approach s;
    s.activity = "sleeping";
    s.chatting = true;
    // Sleep wins over both the clause and the chatting flag, and changes how the player arrives.
    EXPECT_EQ(scene_text(s, "mending nets"), "You are asleep. A young man wakes you.");
    Approach busy;
    busy.chatting = true;
    EXPECT_EQ(scene_text(busy, "mending nets"), "You are busy mending nets. A young man walks up to you.");
    // Talking to somebody else is mentioned only when there is no clause to say what the soul is
    // busy with.
    EXPECT_EQ(scene_text(busy, ""), "You are in the middle of talking to somebody else. A young man walks up to you.");
}

}  // namespace
}  // namespace ostrevane
