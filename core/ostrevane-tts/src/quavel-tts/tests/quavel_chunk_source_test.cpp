/*
 * Drives a chunk source over an engine built on the small generated models and checks how it cuts
 * speech into chunks. A test begins an utterance, pulls chunks while has_more is true and compares
 * their lengths in frames. Token counts fix the frame budget, and replacement graphs bring about
 * an early end of speech or a failing decoder.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-chunk-source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/quavel-tts/quavel-generation.h"
#include "core/ostrevane-tts/src/quavel-tts/tests/quavel_fixture.h"

namespace ostrevane_tts {
namespace {

using testing::error_of;
using testing::quavel_root;
using testing::small_quavel_options;

// At the 24000 Hz checked below, 1920 samples last 80 ms, which makes 12.5 frames a second.
constexpr size_t kFrame = 1920;

// One word of n tokens over the generated tokenizer: the marker, a capital,
// n - 3 letters and a full stop.
std::string word_of_tokens(int n, char letter) {
    // Needs a lower-case letter and n of at least 3, since n - 3 becomes an unsigned length. For n
    // = 30 the text has 29 characters, and the marker makes 30 tokens.
    return std::string(1, static_cast<char>(letter - 'a' + 'A')) + std::string(static_cast<size_t>(n - 3), letter) + ".";
}

// The at_most limit lets a test look at the first few chunks without running the utterance to its
// end.
std::vector<size_t> frames_of_chunks(QuavelChunkSource& source, size_t at_most = 1000) {
    std::vector<size_t> frames;
    while (source.has_more() && frames.size() < at_most) {
        const std::vector<float> chunk = source.next_chunk();
        EXPECT_EQ(chunk.size() % kFrame, 0u);
        frames.push_back(chunk.size() / kFrame);
    }
    return frames;
}

TEST(QuavelChunkSource, ChunksGrowFromTheFirst) {
    QuavelTTSOptions options = small_quavel_options();
    options.normalize_text = false;
    QuavelTTS engine(options);
    const std::string prompt = word_of_tokens(30, 'a');  // a budget of 150 frames
    // The expected lengths below hold only for this count: (30 / 3 + 2) * 12.5 = 150 frames.
    ASSERT_EQ(engine.impl().count_tokens(prompt), 30);
    QuavelChunkSource source(engine, ChunkPolicyOptions{});
    // Before any utterance the source is already usable: it reports nothing to speak, but knows
    // its sample rate.
    EXPECT_FALSE(source.has_more());
    EXPECT_TRUE(source.next_chunk().empty());
    EXPECT_EQ(source.sample_rate(), 24000);

    source.begin_utterance(prompt);
    // The lengths add up to 150; the last chunk holds the 34 frames left rather than a full step
    // of growth.
    EXPECT_EQ(frames_of_chunks(source), (std::vector<size_t>{8, 16, 31, 61, 34}));
    EXPECT_TRUE(source.next_chunk().empty());
    EXPECT_EQ(source.sample_rate(), 24000);

    // Beginning a blank text after a finished utterance must leave nothing to pull.
    for (const std::string empty : {"", "  \t"}) {
        source.begin_utterance(empty);
        EXPECT_FALSE(source.has_more()) << empty;
    }

    struct Case {
        float first, growth;
        std::vector<size_t> frames;
    };
    // A first length of zero or less still gives one frame a chunk, so the source always moves on,
    // and a growth below 1 does not shrink the chunks.
    const std::vector<Case> cases = {
        {0.0f, 2.0f, {1, 1, 1, 1}},
        {-1.0f, 2.0f, {1, 1, 1, 1}},
        {0.6f, 0.5f, {8, 8, 8, 8}},
        // Lengths beyond the prompt's budget are limited to it, never
        // converted from a value that does not fit.
        {1e30f, 2.0f, {150}},
        {0.6f, 1e30f, {8, 142}},
    };
    for (const Case& c : cases) {
        ChunkPolicyOptions policy;
        policy.first_chunk_s = c.first;
        policy.growth = c.growth;
        QuavelChunkSource odd(engine, policy);
        odd.begin_utterance(prompt);
        // Four chunks show the pattern; one-frame chunks would otherwise run for the whole budget.
        EXPECT_EQ(frames_of_chunks(odd, 4), c.frames) << c.first << " " << c.growth;
    }
}

TEST(QuavelChunkSource, ChunkNeverSpansTwoPrompts) {
    QuavelTTSOptions options = small_quavel_options();
    options.normalize_text = false;
    options.files.set_path("quavel/backbone.ort", quavel_root() / "variants" / "backbone_eos_window.ort");
    QuavelTTS engine(options);
    // 21 tokens: end of speech seen at frame 17, then three more frames. 77
    // tokens start past the stand-in's window, so the budget of 346 ends it.
    const std::string text = word_of_tokens(21, 'a') + " " + word_of_tokens(77, 'b');
    // Without a split into two prompts the lengths below would prove nothing.
    ASSERT_EQ(engine.plan_prompts(text).size(), 2u);
    QuavelChunkSource source(engine, ChunkPolicyOptions{});
    source.begin_utterance(text);
    const std::vector<size_t> frames = frames_of_chunks(source);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0], 8u);
    // The first prompt has 20 frames, so after 8 only 12 remain and the chunk stops there instead
    // of borrowing from the second prompt.
    EXPECT_EQ(frames[1], 12u);
    // Growth carries on across the prompt boundary: the third chunk has the same 31 frames as in a
    // single prompt.
    EXPECT_EQ(frames[2], 31u);
    size_t second = 0;
    for (size_t i = 2; i < frames.size(); ++i) second += frames[i];
    // (77 / 3 + 2) * 12.5 is 345.83, rounded up to 346.
    EXPECT_EQ(second, 346u);
}

TEST(QuavelChunkSource, VolumeAppliesFromTheNextFrame) {
    const std::string text = "The guards wait by the gate.";
    QuavelTTS engine(small_quavel_options());
    QuavelChunkSource reference(engine, ChunkPolicyOptions{});
    reference.begin_utterance(text);
    // Both reference chunks are taken at the original volume, before the engine they share is
    // changed.
    const std::vector<float> first = reference.next_chunk();
    const std::vector<float> second = reference.next_chunk();

    QuavelChunkSource source(engine, ChunkPolicyOptions{});
    source.begin_utterance(text);
    // Equal first chunks show that the two sources run in step, so only the volume can explain a
    // later difference.
    EXPECT_EQ(source.next_chunk(), first);
    engine.set_output_volume(0.5f);
    const std::vector<float> quieter = source.next_chunk();
    ASSERT_EQ(quieter.size(), second.size());
    for (size_t i = 0; i < second.size(); i += 101) EXPECT_FLOAT_EQ(quieter[i], second[i] * 0.5f);
}

TEST(QuavelChunkSource, FailedChunkKeepsTheGeneration) {
    QuavelTTSOptions options = small_quavel_options();
    options.files.set_path("quavel/mimi_seanet.ort", quavel_root() / "variants" / "mimi_seanet_short.ort");
    QuavelTTS engine(options);
    QuavelChunkSource source(engine, ChunkPolicyOptions{});
    source.begin_utterance("Hello world.");
    EXPECT_EQ(error_of([&] { source.next_chunk(); }), "QuavelTTS: Mimi returned too few samples");
    EXPECT_TRUE(source.has_more());
    // A retry would therefore ask for the first chunk's length again, not for a grown one.
    EXPECT_EQ(source.chunk_frames(), 8);  // the chunk count did not advance
}

}  // namespace
}  // namespace ostrevane_tts
