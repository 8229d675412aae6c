/*
 * Checks the way from a facials text file to the plan of face clips for a spoken line. Loading
 * sorts the clips into speaking and shut ones. The planner splits a line at its silences, turns
 * the pauses into rests and fills each stretch of speech with clips picked by length. The random
 * state and the name of the last clip are passed from pick to pick, which makes a plan repeatable
 * for a seed and keeps a clip from following itself.
 */
#include "app/voice/facial_clips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "app/voice/tests/lip_fixtures.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::heard_of;
using testing::kFacials;
using testing::TempDir;
using testing::write_file;


class FacialTest : public ::testing::Test {
protected:
    // Each call overwrites the same file but returns clips of its own, so a test may load several
    // sets.
    FacialClips load(const std::string& text) {
        write_file(dir_ / "facials.txt", text);
        FacialClips clips;
        EXPECT_TRUE(load_facial_clips(clips, dir_ / "facials.txt"));
        return clips;
    }
    // The clip names of the steps that are not rests.
    static std::vector<std::string> played(const FacialPlan& plan) {
        std::vector<std::string> out;
        // A step with an empty clip name is a rest.
        for (const PlanStep& s : plan.steps)
            if (!s.clip.empty()) out.push_back(s.clip);
        return out;
    }
    TempDir dir_;
};

// Each digit of a pattern stands for a tenth of a second, 1 for an open mouth. In 0110110 the
// first 1 gives a lead of 0.1 and the last an end of 0.6; closed is the share of zeros between
// them, one in five, so 0.2. Without a pattern the clip speaks for its whole length. The ap1 clips
// come out by rising end, not in file order.
TEST_F(FacialTest, ReadsPatternsIntoLeadEndAndClosedFrames) {
    const FacialClips clips = load(
        "# face clip length pattern\n"
        "\n"
        "ap1 talk_a 2.0 0001111000\n"
        "ap1 talk_b 2.0 0110110 anything after it\n"
        "ap1 shut_x 1.5 000\n"
        "ap1 short_c 2.0 00010\n"
        "ap1 plain_d 2.0\n"
        "aa1 other 0.5 1111111111\n"
        "ap1 zero 0\n"
        "ap1 negative -1 0110\n"
        "ap1 word abc 0110\n"
        "ap1 lonely\n");
    // Twelve clip lines leave four speaking clips and one shut one. The others are dropped:
    // short_c, open for just 0.1 s, and those whose length is zero, negative, not a number or
    // absent.
    ASSERT_EQ(clips.clips.size(), 4u);
    const struct {
        const char* face;
        const char* name;
        double lead, end, closed;
    } expected[] = {
        {"aa1", "other", 0.0, 0.5, 0.0},  // the pattern runs past the clip's length
        {"ap1", "talk_b", 0.1, 0.6, 0.2},
        {"ap1", "talk_a", 0.3, 0.7, 0.0},
        {"ap1", "plain_d", 0.0, 2.0, 0.0},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(clips.clips[i].face, expected[i].face);
        EXPECT_EQ(clips.clips[i].name, expected[i].name);
        EXPECT_NEAR(clips.clips[i].lead, expected[i].lead, 1e-9);
        EXPECT_NEAR(clips.clips[i].end, expected[i].end, 1e-9);
        EXPECT_NEAR(clips.clips[i].closed, expected[i].closed, 1e-9);
    }
    ASSERT_EQ(clips.shut.size(), 1u);
    EXPECT_EQ(clips.shut[0].name, "shut_x");
    EXPECT_EQ(clips.shut[0].end, 1.5);
}

TEST_F(FacialTest, FileWithoutSpeakingClipsLoadsNothing) {
    FacialClips clips;
    clips.clips.push_back({"ap1", "kept", 1, 1, 0, 0});
    write_file(dir_ / "facials.txt", "ap1 shut_x 1.5 000\nap1 short 2.0 00010\n");
    EXPECT_FALSE(load_facial_clips(clips, dir_ / "facials.txt"));
    EXPECT_FALSE(load_facial_clips(clips, dir_ / "missing.txt"));
    // A failed load leaves the caller's clips as they were: kept is still there, and shut_x was
    // not added although its line is valid.
    ASSERT_EQ(clips.clips.size(), 1u);
    EXPECT_EQ(clips.clips[0].name, "kept");
    EXPECT_TRUE(clips.shut.empty());
}

TEST_F(FacialTest, ShutClipIsTheFacesClosestToOneSecond) {
    const FacialClips clips = load(
        "ap1 talk 1.0\n"
        "ap1 s_long 1.5 000\n"
        "ap1 s_near 0.8 00\n"
        "bb2 s_one 1.0 0\n"
        "bb2 s_tie 1.0 0\n");
    // s_near is 0.2 s away from one second and s_long 0.5 s.
    EXPECT_EQ(shut_clip_for(clips, "ap1"), "s_near");
    // s_one and s_tie are equally close, and the earlier in the file wins.
    EXPECT_EQ(shut_clip_for(clips, "cc3"), "s_one");  // borrowed from another face
    EXPECT_EQ(shut_clip_for(clips, ""), "s_one");
    EXPECT_EQ(shut_clip_for(load("ap1 talk 1.0\n"), "ap1"), "");
}

TEST(FacialRandom, StepsTheGenerator) {
    uint32_t state = 1;
    // From 1 the new state is 1664525 + 1013904223 = 1015568748. The result leaves out its low
    // eight bits, which repeat soonest in such a generator, while the state keeps them.
    EXPECT_EQ(lcg_next(state), 1015568748u >> 8);
    EXPECT_EQ(state, 1015568748u);
    state = 0xFFFFFFFFu;
    lcg_next(state);
    // The product is taken in 64 bits and cut to 32, the wrap-around the generator must give.
    EXPECT_EQ(state, static_cast<uint32_t>(0xFFFFFFFFull * 1664525ull + 1013904223ull));
}

TEST_F(FacialTest, PicksCloseClipsAtRandomAndTheBestOtherwise) {
    const FacialClips clips = load(
        "ap1 far 5.0\n"
        "ap1 nearer 3.0\n"
        "ap1 late 1.0 00000111111\n"
        "ap1 just 1.2\n");
    uint32_t state = 7;
    EXPECT_EQ(pick_facial_clip(clips, {}, 1.0, "", state), nullptr);
    EXPECT_EQ(pick_facial_clip(clips, clips.clips, 0.0, "", state), nullptr);
    // The loaded clips are ordered by end, so the last is far; being also the last one played, it
    // is ruled out and no clip remains.
    const std::span<const FacialClip> far_only(&clips.clips.back(), 1);
    ASSERT_EQ(far_only[0].name, "far");
    EXPECT_EQ(pick_facial_clip(clips, far_only, 1.0, "far", state), nullptr);
    // Nothing within a factor 1.6: the best score wins.
    const FacialClip* best = pick_facial_clip(clips, std::span(clips.clips).subspan(2), 1.0, "", state);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->name, "nearer");
    // The clip whose mouth opens late scores worse than a slightly long one.
    for (int i = 0; i < 10; ++i) {
        // late ends at 1.0 and just at 1.2, both 0.1 s from the target, so the 0.5 s lead of late
        // decides. Ten draws show that chance does not let it in.
        const FacialClip* c = pick_facial_clip(clips, clips.clips, 1.1, "", state);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->name, "just");
    }
}


TEST_F(FacialTest, PlansClipsOverSpeechAndRestsOverPauses) {
    const FacialClips clips = load(kFacials);
    const Silences::Heard heard = heard_of({{1.0, 2.0}, {2.5, 2.8}}, 4.0, true);
    const FacialPlan plan = plan_facial_line(clips, "ap1", heard, 0.0, 3.0, 1234);
    EXPECT_EQ(plan.shut, "s_ap");
    EXPECT_EQ(plan.from, 0.0);
    // speech 0-1, pause 1-1.9 (the mouth opens 0.1 s early), speech 1.9-2.5,
    // pause 2.5-2.7, speech 2.7-4.0 (the final report's length).
    std::vector<double> rests;
    for (const PlanStep& s : plan.steps)
        if (s.clip.empty()) rests.push_back(s.seconds);
    ASSERT_EQ(rests.size(), 2u);
    EXPECT_NEAR(rests[0], 0.9, 1e-9);
    EXPECT_NEAR(rests[1], 0.2, 1e-9);
    EXPECT_EQ(plan.rest_count(), 2u);
    // The stretches add up without a gap: 1.0 + 0.9 + 0.6 + 0.2 + 1.3.
    EXPECT_NEAR(plan.total_seconds(), 4.0, 1e-9);
    for (const PlanStep& s : plan.steps) {
        if (s.clip.empty()) continue;
        EXPECT_GE(s.speed, 0.6);
        EXPECT_LE(s.speed, 1.6);
    }
    // The same clip never follows itself, across rests too.
    const std::vector<std::string> names = played(plan);
    for (std::size_t i = 1; i < names.size(); ++i) EXPECT_NE(names[i], names[i - 1]);

    // The same inputs make the same plan; another seed may not.
    const FacialPlan again = plan_facial_line(clips, "ap1", heard, 0.0, 3.0, 1234);
    ASSERT_EQ(again.steps.size(), plan.steps.size());
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        EXPECT_EQ(again.steps[i].clip, plan.steps[i].clip);
        EXPECT_EQ(again.steps[i].speed, plan.steps[i].speed);
        EXPECT_EQ(again.steps[i].seconds, plan.steps[i].seconds);
    }
}

TEST_F(FacialTest, ShortStretchesAndLateStarts) {
    const FacialClips clips = load(kFacials);
    // 0.2 s of speech before a pause still gets a clip, cut back to 0.2 s.
    FacialPlan plan = plan_facial_line(clips, "ap1", heard_of({{0.2, 1.0}}, 1.0, true), 0.0, 1.0, 5);
    ASSERT_EQ(plan.steps.size(), 2u);
    EXPECT_FALSE(plan.steps[0].clip.empty());
    EXPECT_NEAR(plan.steps[0].seconds, 0.2, 1e-9);
    EXPECT_TRUE(plan.steps[1].clip.empty());
    // No speech follows this pause, so it keeps its full 0.8 s, without the 0.1 s taken off for an
    // early opening.
    EXPECT_NEAR(plan.steps[1].seconds, 0.8, 1e-9);

    // A start inside the last 0.3 s of the known speech plans nothing.
    const Silences::Heard nothing_yet = heard_of({}, 0.0, false);
    // The report is not final, so the 2.0 s passed in counts as the length: 1.8 leaves 0.2 s, too
    // little, and 1.6 leaves 0.4 s.
    EXPECT_TRUE(plan_facial_line(clips, "ap1", nothing_yet, 1.8, 2.0, 5).steps.empty());
    plan = plan_facial_line(clips, "ap1", nothing_yet, 1.6, 2.0, 5);
    EXPECT_EQ(plan.from, 1.6);
    EXPECT_NEAR(plan.total_seconds(), 0.4, 1e-9);
    // From -1.0 to 0.2 would be 1.2 s, yet nothing is planned: a negative start does not lengthen
    // the line.
    EXPECT_TRUE(plan_facial_line(clips, "ap1", nothing_yet, -1.0, 0.2, 5).steps.empty());

    // Nothing but a pause: the plan keeps its shut clip and plays nothing.
    plan = plan_facial_line(clips, "ap1", heard_of({{0.0, 2.0}}, 2.0, true), 0.0, 2.0, 5);
    EXPECT_TRUE(plan.steps.empty());
    EXPECT_EQ(plan.shut, "s_ap");
    // A start inside a stretch plans from there on.
    plan = plan_facial_line(clips, "ap1", heard_of({{1.0, 2.0}}, 3.0, true), 0.5, 3.0, 5);
    ASSERT_FALSE(plan.steps.empty());
    // 0.5 s of speech, a 0.9 s rest and 1.1 s of speech.
    EXPECT_NEAR(plan.total_seconds(), 2.5, 1e-9);
    EXPECT_TRUE(plan_facial_line(FacialClips{}, "ap1", nothing_yet, 0.0, 5.0, 5).steps.empty());
}

TEST_F(FacialTest, LongStretchesAreCutIntoEvenTargets) {
    FacialClips clips = load("ap1 c1 6.0\nap1 c2 6.5\nap1 c3 6.9\n");
    FacialPlan plan;
    uint32_t state = 9;
    std::string last;
    plan_facial_clips(clips, clips.clips, 20.0, state, last, plan);
    ASSERT_EQ(plan.steps.size(), 3u);
    // Each target is about 6.67 s, close enough to all three clips that a small change of speed
    // fits them.
    for (const PlanStep& s : plan.steps) EXPECT_NEAR(s.seconds, 20.0 / 3, 1e-9);
    EXPECT_EQ(last, plan.steps.back().clip);

    // Clips far too short are slowed to 0.6 and stop at sixteen.
    clips = load("ap1 d1 0.4\nap1 d2 0.4\n");
    plan = FacialPlan{};
    plan_facial_clips(clips, clips.clips, 20.0, state, last, plan);
    // Sixteen steps of 0.67 s cover about 10.7 of the 20 s, so a plan can end before the speech
    // does.
    ASSERT_EQ(plan.steps.size(), 16u);
    EXPECT_EQ(plan.steps[0].speed, 0.6);
    EXPECT_NEAR(plan.steps[0].seconds, 0.4 / 0.6, 1e-9);
    // Not above 0.3 s: nothing.
    plan = FacialPlan{};
    // The limit itself is still too short; a stretch has to be longer than 0.3 s.
    plan_facial_clips(clips, clips.clips, 0.3, state, last, plan);
    EXPECT_TRUE(plan.steps.empty());
}

TEST_F(FacialTest, FacesWithFewClipsBorrowFromAll) {
    // Written by a script: sixty clips for face bb2, three for ap1.
    std::string text = "ap1 a1 1.0\nap1 a2 1.1\nap1 a3 0.9\n";
    for (int i = 0; i < 60; ++i) text += "bb2 b" + std::to_string(i) + " " + std::to_string(0.8 + 0.01 * i) + "\n";
    const FacialClips clips = load(text);
    // Five pauses make six stretches of speech, enough picks to show which faces the clips come
    // from.
    const Silences::Heard heard = heard_of({{2, 2.5}, {4, 4.5}, {6, 6.5}, {8, 8.5}, {10, 10.5}}, 20.0, true);

    const FacialPlan own = plan_facial_line(clips, "bb2", heard, 0.0, 20.0, 3);
    ASSERT_FALSE(own.steps.empty());
    // The first letter of a clip's name tells its face: b for bb2, a for ap1.
    for (const std::string& name : played(own)) EXPECT_EQ(name[0], 'b') << name;

    const FacialPlan borrowed = plan_facial_line(clips, "ap1", heard, 0.0, 20.0, 3);
    std::set<char> faces;
    for (const std::string& name : played(borrowed)) faces.insert(name[0]);
    EXPECT_TRUE(faces.count('b')) << "a face of three clips draws from every face";
}

}  // namespace
}  // namespace ostrevane
