/*
 * Streams text through the Kokoro engine and checks how the audio is cut into chunks, scaled and
 * routed between the staged model and the whole one. Text is pushed, the input is ended, and
 * chunks are then pulled until none is ready. The expected sizes rest on two units: 600 samples a
 * frame for the stages and 256 samples a style row for the whole model. The tests skip when the
 * voices are absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-tts.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-voices.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "tests/support/fixture_skip.h"

namespace ostrevane_tts {
namespace {

const std::filesystem::path kFixtures = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx";
const std::filesystem::path kKokoro = kFixtures / "kokoro";

// One voice file stands for the whole set: if it is absent, the test is skipped rather than
// failed.
#define REQUIRE_VOICES()                                                                   \
    SKIP_IF_MISSING(!std::filesystem::exists(kKokoro / "voices" / "af_heart.kokorovoice"), \
                    "the Kokoro voices were not fetched")

// The stages are looked for beside the path given for model.ort, so the set's folder decides which
// models load. Normalisation is off so that samples can be compared without a gain.
OstrevaneTTSOptions options_for(const std::string& set) {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = kFixtures / "g2p";
    options.files.set_path("kokoro/model.ort", kKokoro / set / "model.ort");
    options.files.set_path("kokoro/config.json", kKokoro / set / "config.json");
    options.vocoder_engine = "kokoro";
    options.normalize_audio = false;
    return options;
}

// The input must be ended before the loop, since the pull stops at the first status other than
// ready. The same object can be passed in again for another utterance.
std::vector<std::vector<float>> stream_chunks(OstrevaneTTS& tts, const std::string& text) {
    tts.push_text(text);
    tts.end_input();
    std::vector<std::vector<float>> chunks;
    SpeechChunk chunk;
    while (tts.next_chunk(chunk) == kChunkReady) chunks.push_back(chunk.samples);
    return chunks;
}

size_t total(const std::vector<std::vector<float>>& chunks) {
    size_t sum = 0;
    for (const auto& chunk : chunks) sum += chunk.size();
    return sum;
}

TEST(KokoroStream, SlicesOnTheStages) {
    REQUIRE_VOICES();
    KokoroTtsEngine engine("en_us", options_for("stages"));
    ASSERT_TRUE(engine.has_stages());
    // Three frames an id: "Nice day." gives 8 symbols, 10 ids, 30 frames; "Thanks." 24.
    const std::string thirty = "Nice day.";
    const std::string short_text = "Thanks.";
    ASSERT_EQ(engine.utterance_prosody(thirty).frames, 30);
    const int32_t short_frames = engine.utterance_prosody(short_text).frames;
    ASSERT_LE(short_frames, 24);

    OstrevaneTTS tts("en_us", options_for("stages"));
    const auto chunks = stream_chunks(tts, thirty);
    ASSERT_EQ(chunks.size(), 2u);
    // The first chunk ends 300 samples, half a frame, before a frame boundary. A cut at frame 16
    // would give 16 * 600 - 300 = 9300 samples, and the held samples come with the next chunk, so
    // the total stays 30 whole frames.
    const size_t first = chunks[0].size() + 300;
    EXPECT_EQ(first % 600, 0u);
    EXPECT_GE(first / 600, 16u);
    EXPECT_LT(first / 600, 28u);
    EXPECT_EQ(total(chunks), 600u * 30);
    EXPECT_EQ(stream_chunks(tts, short_text).size(), 1u);
    EXPECT_EQ(total(stream_chunks(tts, short_text)), 600u * static_cast<size_t>(short_frames));

    // Slices of frames decoded apart match a whole decode.
    const KokoroProsody prosody = engine.utterance_prosody(thirty);
    // The range is clamped to the utterance: -5 to 100 becomes frames 0 to 30.
    const std::vector<float> whole = engine.decode_frames(prosody, -5, 100);
    ASSERT_EQ(whole.size(), 600u * 30);
    // Frames 10 to 20, end excluded, are samples 6000 to 12000 of the whole decode. The comparison
    // is exact, so a slice may not depend on where it was cut.
    const std::vector<float> part = engine.decode_frames(prosody, 10, 20);
    EXPECT_EQ(part, std::vector<float>(whole.begin() + 6000, whole.begin() + 12000));
    EXPECT_TRUE(engine.decode_frames(prosody, 20, 20).empty());
    EXPECT_TRUE(engine.decode_frames(prosody, 20, 3).empty());
    // One symbol and two pads make 3 ids, at three frames each 9 frames.
    EXPECT_EQ(engine.synthesize_from_ipa("a").size(), 600u * 9);
}

TEST(KokoroStream, FixedGainOfTheVoice) {
    REQUIRE_VOICES();
    OstrevaneTTSOptions quiet = options_for("stages");
    quiet.output_volume = 0.5f;
    // Copied after the volume is set, so both runs share the 0.5 and differ only in normalisation.
    OstrevaneTTSOptions normalized = quiet;
    normalized.normalize_audio = true;
    OstrevaneTTS plain_tts("en_us", quiet);
    OstrevaneTTS gain_tts("en_us", normalized);
    const std::string text = "Good morning, my friend. It is a fine day today.";
    const auto plain = stream_chunks(plain_tts, text);
    const auto gained = stream_chunks(gain_tts, text);
    ASSERT_EQ(plain.size(), gained.size());
    ASSERT_GT(plain.size(), 1u);
    // About 1.348, the same for every chunk: a gain worked out from each chunk's own peak would
    // make the level jump between chunks. A plain sample of 0.5 becomes 0.674, and one of 0.8
    // would pass 1 and is clamped.
    const float factor = 0.95f / 0.7047f;
    for (size_t c = 0; c < plain.size(); ++c) {
        ASSERT_EQ(plain[c].size(), gained[c].size());
        for (size_t i = 0; i < plain[c].size(); ++i) {
            const float expected = std::clamp(plain[c][i] * factor, -1.0f, 1.0f);
            ASSERT_NEAR(gained[c][i], expected, 1e-5f) << c << " " << i;
        }
    }
}

TEST(KokoroStream, WholeModelBesideTheStages) {
    REQUIRE_VOICES();
    OstrevaneTTS tts("en_us", options_for("both"));
    // Whole-text synthesis runs the whole model: one style row per chunk.
    EXPECT_EQ(tts.synthesize_from_ipa("ab").size(), 256u);
    // With both kinds of model present, streaming takes the stages, which is why the total is a
    // multiple of 600 and not of 256.
    const auto chunks = stream_chunks(tts, "Good morning, my friend. It is a fine day today.");
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(total(chunks) % 600, 0u);
    // An utterance of more than 512 ids is spoken whole, through the whole model.
    std::string long_text;
    for (int i = 0; i < 60; ++i) long_text += "hello there friend ";
    const auto long_chunks = stream_chunks(tts, long_text + ".");
    EXPECT_EQ(long_chunks.size(), 1u);
    EXPECT_EQ(long_chunks[0].size() % 256, 0u);
}

}  // namespace
}  // namespace ostrevane_tts
