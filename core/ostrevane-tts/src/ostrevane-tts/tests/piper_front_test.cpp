// The synthesizer over the Piper stand-in voices: per-call overrides and
// streaming by exact slices.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "tests/support/error_of.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;

const std::filesystem::path kPiper = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "piper";

// The prefix added to the voice selects the Piper engine. Normalisation is off because the tests
// read exact values out of the samples.
OstrevaneTTSOptions piper_options(const std::string& voice) {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = kPiper;
    options.voice = "piper_" + voice;
    options.normalize_audio = false;
    return options;
}

// The visible voice's length scale, times 0.1, follows its ids.
float length_scale_of(const std::vector<float>& samples, size_t ids) { return samples.at(ids + 1) * 10.0f; }

// Options passed with a call must be gone in the next one, after a success as well as after an
// error. The repeated comparisons with the plain result check this.
TEST(PiperFront, PerCallOverridesLastOneCall) {
    OstrevaneTTS tts("en", piper_options("visible"));
    const std::vector<float> plain = tts.synthesize_from_ipa("a");
    // Five ids and three more samples; the length scale is at index 6.
    ASSERT_EQ(plain.size(), 8u);
    EXPECT_FLOAT_EQ(length_scale_of(plain, 5), 1.5f);
    // Speed divides the length scale: 1.5 / 3 = 0.5.
    EXPECT_FLOAT_EQ(length_scale_of(tts.synthesize_from_ipa("a", {{"SPEED", " 3 "}}), 5), 0.5f);
    // Normalising divides by the largest sample, number 6, and the volume then halves the result.
    const std::vector<float> loud = tts.synthesize_from_ipa("a", {{"piper-normalize-audio", "1"}, {"output_volume", "0.5"}});
    EXPECT_FLOAT_EQ(loud[5], 0.5f * plain[5] / plain[6]);  // the largest value is the length scale
    EXPECT_EQ(tts.synthesize_from_ipa("a"), plain);

    EXPECT_EQ(error_of([&] { tts.synthesize_from_ipa("a", {{"speed", "0"}}); }),
              "PiperTTS: speed must be a positive finite number");
    // The valid speed comes before the bad boolean. The next call must still equal the plain one,
    // so that speed may not linger; the unknown key there is ignored.
    EXPECT_EQ(error_of([&] { tts.synthesize_from_ipa("a", {{"speed", "2"}, {"normalize_audio", "yes"}}); }),
              "Invalid boolean string: 'yes'");
    EXPECT_EQ(tts.synthesize_from_ipa("a", {{"nothing", "1"}}), plain);

    // The text path too: its ids are the G2P's, the length scale still the
    // last sample but one.
    const std::vector<float> said = tts.synthesize("cat");
    const std::vector<float> fast = tts.synthesize("cat", {{"speed", "2"}});
    ASSERT_GE(said.size(), 6u);
    // This voice's output does not grow or shrink with speed, so the same position can be read in
    // both.
    ASSERT_EQ(fast.size(), said.size());
    // The id count is the size less 3, so the helper reads index size - 2. At speed 2 the scale is
    // 1.5 / 2 = 0.75.
    EXPECT_FLOAT_EQ(length_scale_of(said, said.size() - 3), 1.5f);
    EXPECT_FLOAT_EQ(length_scale_of(fast, fast.size() - 3), 0.75f);
    EXPECT_EQ(tts.synthesize("cat"), said);
}

// Streams one utterance and gives its chunks and the whole synthesis.
std::pair<std::vector<std::vector<float>>, std::vector<float>> stream_and_whole(const std::string& voice,
                                                                               const std::string& text) {
    OstrevaneTTS tts("en_us", piper_options(voice));
    // The whole synthesis has to come first, since an open stream refuses direct calls.
    const std::vector<float> whole = tts.synthesize(text);
    tts.push_text(text);
    tts.end_input();
    std::vector<std::vector<float>> chunks;
    SpeechChunk chunk;
    while (tts.next_chunk(chunk) == kChunkReady) chunks.push_back(chunk.samples);
    return {chunks, whole};
}

const std::string kSixSeconds =
    "The miller counts his sacks at dawn, and the smith argues with the priest about the price of nails.";

TEST(PiperFront, SlicedChunksAddUpToTheWholeUtterance) {
    // The first chunk's size follows from the rates: 22050 / 256 is about 86 frames a second, 0.6
    // s of that is about 52 frames, and 52 x 256 samples resampled to 24000 come to about 14489.
    const auto [chunks, whole] = stream_and_whole("en_US-voice01-medium", kSixSeconds);
    ASSERT_GT(chunks.size(), 2u);
    std::vector<float> joined;
    for (const std::vector<float>& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
    // Equal lengths show that no samples are lost or doubled where slices meet. The values may
    // differ by 1e-6.
    ASSERT_EQ(joined.size(), whole.size());
    for (size_t i = 0; i < joined.size(); ++i) ASSERT_NEAR(joined[i], whole[i], 1e-6f) << "at " << i;
    // The first chunk is the policy's 0.6 s of frames (52 at 86 a second).
    EXPECT_NEAR(static_cast<double>(chunks[0].size()), 52 * 256 * 24000.0 / 22050.0, 2.0);

    // For this voice the joined slices must equal the whole exactly, without a tolerance.
    const auto [native, native_whole] = stream_and_whole("stages-24000", kSixSeconds);
    std::vector<float> native_joined;
    for (const std::vector<float>& chunk : native) native_joined.insert(native_joined.end(), chunk.begin(), chunk.end());
    EXPECT_GT(native.size(), 2u);
    EXPECT_EQ(native_joined, native_whole);
}

// A voice that cannot be sliced still streams, giving the utterance as a single chunk equal to the
// one-shot result.
TEST(PiperFront, ASingleGraphVoiceStreamsWholeUtterances) {
    const auto [chunks, whole] = stream_and_whole("visible", "Hello there.");
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], whole);
}

}  // namespace
}  // namespace ostrevane_tts
