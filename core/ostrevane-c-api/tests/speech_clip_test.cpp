// Moving a clip window onto word boundaries, and clips of silence.

#include "core/ostrevane-c-api/api-options.h"
#include "core/ostrevane-c-api/speech-clip.h"

#include <gtest/gtest.h>

#include <random>

namespace ostrevane_api {
namespace {

// The input is a start and a length, the expected window a start and an end: with no words, start
// 1 and duration 4 must come back as 1 to 5.
struct WindowCase {
    const char* what;
    float start, duration;
    std::vector<TimedWord> words;
    // Budget is how far past the window's end a word may run, pad the silence kept after the last
    // word: b ending at 4.6 with pad 0.05 gives 4.65, inside 4 + 1.5.
    float budget, pad;
    ClipWindow expected;
};

TEST(RefineClipWindow, EndsOnWordBoundaries) {
    const std::vector<WindowCase> cases = {
        {"no words", 1.0f, 4.0f, {}, 1.5f, 0.05f, {1.0f, 5.0f, ""}},
        {"a word over the end that fits whole with its pad",
         0.0f, 4.0f, {{"a", 0.5f, 1.0f}, {"b", 3.5f, 4.6f}}, 1.5f, 0.05f, {0.5f, 4.65f, "a b"}},
        {"a word over the end that does not fit is left out",
         0.0f, 4.0f, {{"a", 0.5f, 1.0f}, {"b", 3.5f, 4.6f}}, 0.0f, 0.05f, {0.5f, 1.05f, "a"}},
        {"the pad is shortened before a word that does not fit",
         0.0f, 4.0f, {{"to", 3.0f, 3.5f}, {"you", 3.52f, 3.99f}}, 0.0f, 0.05f, {3.0f, 3.52f, "to"}},
        {"overlapping words are kept together",
         0.0f, 1.2f, {{"a", 0.5f, 1.0f}, {"b", 0.9f, 1.5f}}, 0.5f, 0.05f, {0.5f, 1.55f, "a b"}},
        {"empty and backward words are no candidates",
         0.0f, 4.0f, {{"", 0.2f, 0.4f}, {"x", 0.6f, 0.5f}, {"c", 1.0f, 1.5f}}, 0.0f, 0.1f, {1.0f, 1.6f, "c"}},
        {"words before the window are no candidates",
         2.0f, 4.0f, {{"early", 1.0f, 1.8f}, {"late", 2.5f, 3.0f}}, 0.0f, 0.0f, {2.5f, 3.0f, "late"}},
        {"no duration", 1.0f, 0.0f, {{"a", 1.0f, 2.0f}}, 1.0f, 0.0f, {1.0f, 1.0f, ""}},
        {"negative budget", 0.0f, 4.0f, {{"a", 1.0f, 2.0f}}, -1.0f, 0.0f, {0.0f, 4.0f, ""}},
        {"negative pad", 0.0f, 4.0f, {{"a", 1.0f, 2.0f}}, 1.0f, -0.1f, {0.0f, 4.0f, ""}},
    };
    // The case's description goes into each message, since the loop would otherwise not tell which
    // row failed.
    for (const WindowCase& c : cases) {
        const ClipWindow window = refine_clip_window(c.start, c.duration, c.words, c.budget, c.pad);
        EXPECT_NEAR(window.start, c.expected.start, 1e-5f) << c.what;
        EXPECT_NEAR(window.end, c.expected.end, 1e-5f) << c.what;
        EXPECT_EQ(window.text, c.expected.text) << c.what;
    }
}

// Word lists a recogniser could give, dense and overlapping: every one
// returns, within the window's start and its end plus the budget.
TEST(RefineClipWindow, ReturnsOnEveryWordList) {
    // A fixed seed repeats the same lists on each run, so a failing list can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> length(0.01f, 0.6f);
    // A negative gap makes the next word start before the last one ends. With a length of 0.01 and
    // a gap of -0.1 it even starts 0.09 s before the last one's start, so the lists are not
    // strictly sorted.
    std::uniform_real_distribution<float> gap(-0.1f, 0.08f);
    std::uniform_real_distribution<float> pad(0.0f, 0.2f);
    std::uniform_real_distribution<float> budget(0.0f, 1.5f);
    for (int list = 0; list < 2000; ++list) {
        std::vector<TimedWord> words;
        float at = 2.0f + gap(random);
        // Words run on to 5.0 while the window ends at 4.0, so the lists hold words across the end
        // and beyond it. Starts advance by about 0.3 s on average, which ends the loop.
        while (at < 5.0f) {
            const float end = at + length(random);
            words.push_back({"w" + std::to_string(words.size()), at, end});
            at = end + gap(random);
        }
        // Kept in a variable because the upper bound below needs the same draw.
        const float b = budget(random);
        const ClipWindow window = refine_clip_window(0.0f, 4.0f, words, b, pad(random));
        EXPECT_GE(window.start, 0.0f);
        EXPECT_LE(window.end, 4.0f + b + 1e-5f);
    }
}

TEST(FindSpeechClip, SilenceHasNoClip) {
    // Five seconds at 16 kHz, 80000 zero samples.
    const std::vector<float> silence(16000 * 5, 0.0f);
    const FoundClip clip = find_speech_clip(silence.data(), silence.size(), 16000, ClipParameters{});
    EXPECT_FALSE(clip.found);
    EXPECT_TRUE(clip.samples.empty());
    EXPECT_EQ(clip.start, 0.0f);
    EXPECT_EQ(clip.speech, 0.0f);
    ClipParameters no_length;
    no_length.clip_duration = 0.0f;
    EXPECT_FALSE(find_speech_clip(silence.data(), silence.size(), 16000, no_length).found);
}

TEST(FindSpeechClip, ParametersFromOptions) {
    // The clip length is given twice and the later 2.5 must win over 3; the unknown name must be
    // passed over without an error.
    const ClipParameters p = parse_clip_options(
        {{"clip_duration_seconds", "3"}, {"minimum_speech_seconds", "1.5"}, {"vad_threshold", "0.4"},
         {"tail_pad_seconds", "0.25"}, {"clip_duration_seconds", "2.5"}, {"other", "x"}});
    EXPECT_EQ(p.clip_duration, 2.5f);
    EXPECT_EQ(p.minimum_speech, 1.5f);
    EXPECT_EQ(p.vad_threshold, 0.4f);
    EXPECT_EQ(p.tail_pad, 0.25f);
    // Text that is not a number must throw and not fall back to a default.
    EXPECT_THROW(parse_clip_options({{"tail_pad_seconds", "long"}}), std::runtime_error);
}

}  // namespace
}  // namespace ostrevane_api
