/*
 * Compares streaming synthesis with the one-shot call and checks the life of a stream. push_text
 * opens a stream, next_chunk pulls audio from it, and end_input lets it finish with
 * kChunkStreamEnd; cancel_stream drops it early. While a stream is open, direct synthesis is
 * refused. Pushing and pulling may happen on two threads, and the utterances still come out in
 * order, numbered from 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "tests/support/error_of.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;

// Normalisation is off so that no gain depending on a buffer's peak comes between the streamed and
// the one-shot samples.
OstrevaneTTSOptions quavel_options() {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "quavel_small";
    options.voice = "quavel_tarvo";
    options.normalize_audio = false;
    return options;
}

TEST(OstrevaneTTSStream, StreamedSamplesAreTheOneShotSamples) {
    // One sentence: the stream speaks it as the one-shot call plans it.
    const std::string text = "Well met, traveller, the road to the mill is long, so take bread.";
    OstrevaneTTS tts("en", quavel_options());
    // Done before the first push, because the open stream would refuse it.
    const std::vector<float> whole = tts.synthesize(text);

    EXPECT_FALSE(tts.is_streaming());
    tts.push_text(text);
    EXPECT_TRUE(tts.is_streaming());
    EXPECT_EQ(error_of([&] { tts.synthesize("Hi."); }),
              "OstrevaneTTS: a streaming generation is in progress. Finish it, or call cancel_stream(), before "
              "synthesizing directly.");
    // The search is anchored at position 0, so this checks the start of the message: call options
    // do not get round the refusal.
    EXPECT_EQ(error_of([&] { tts.synthesize("Hi.", {{"speed", "2"}}); }).rfind("OstrevaneTTS: a streaming", 0), 0u);
    tts.end_input();
    std::vector<float> streamed;
    SpeechChunk chunk;
    int32_t code = kChunkReady;
    while ((code = tts.next_chunk(chunk)) == kChunkReady) streamed.insert(streamed.end(), chunk.samples.begin(), chunk.samples.end());
    EXPECT_EQ(code, kChunkStreamEnd);
    EXPECT_FALSE(tts.is_streaming());
    ASSERT_EQ(streamed.size(), whole.size());
    // The comparison is bit for bit, with no tolerance.
    EXPECT_EQ(std::memcmp(streamed.data(), whole.data(), whole.size() * sizeof(float)), 0);

    // After the end a new stream opens and counts from 1 again.
    tts.push_text("Again. ");
    // A chunk is ready without end_input, as the pushed text holds a finished sentence followed by
    // a space.
    ASSERT_EQ(tts.next_chunk(chunk), kChunkReady);
    EXPECT_EQ(chunk.utterance_index, 1u);
    tts.cancel_stream();
    EXPECT_FALSE(tts.is_streaming());
    // Cancelling frees the object for direct calls at once.
    EXPECT_EQ(tts.synthesize("Hi.").size() % 1920, 0u);
}

TEST(OstrevaneTTSStream, OneThreadPushesWhileAnotherPulls) {
    OstrevaneTTS tts("en", quavel_options());
    const std::vector<std::string> sentences = {"Hi there.", "Go on.", "Take bread.", "Mind the ford."};
    tts.push_text("");  // the stream is open before the puller starts
    std::thread pusher([&] {
        for (const std::string& sentence : sentences) tts.push_text(sentence + " ");
        tts.end_input();
    });
    std::vector<std::string> texts;
    std::vector<uint64_t> firsts;
    SpeechChunk chunk;
    int32_t code = kChunkNeedText;
    // kChunkNeedText means that the puller has overtaken the pusher, so the loop just asks again.
    // It ends when end_input has been called and the queued text is spoken.
    while ((code = tts.next_chunk(chunk)) != kChunkStreamEnd) {
        ASSERT_TRUE(code == kChunkReady || code == kChunkNeedText) << code;
        // Chunks with empty text are skipped, so each sentence must be named by exactly one chunk
        // for the lists below to match.
        if (code == kChunkReady && !chunk.text.empty()) {
            texts.push_back(chunk.text);
            firsts.push_back(chunk.utterance_index);
        }
    }
    pusher.join();
    EXPECT_EQ(texts, sentences);
    EXPECT_EQ(firsts, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_FALSE(tts.is_streaming());
}

}  // namespace
}  // namespace ostrevane_tts
