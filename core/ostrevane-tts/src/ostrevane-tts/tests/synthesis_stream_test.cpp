/*
 * Drives SynthesisStream with a scripted chunk source, so that splitting, chunk order, cancelling
 * and errors can be checked without a speech engine. Text goes in through push_text, complete
 * sentences are handed to the source one at a time, and each pull returns one chunk or a code that
 * says why there is none. The source writes each text it is given to the fixture's begun list,
 * which tests read to see what reached the engine.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/synthesis-stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrevane_tts {
namespace {

// Gives `chunks` chunks of 10 samples an utterance, none for a text that
// begins with "mute", and throws on the second chunk of a text that begins
// with "fail". Records the texts it was given.
class FakeSource : public ChunkSource {
public:
    FakeSource(int chunks, std::vector<std::string>* begun) : chunks_(chunks), begun_(begun) {}

    // The counters are set anew for each text, so a failure or a muted text has no effect on the
    // next utterance.
    void begin_utterance(std::string_view text) override {
        begun_->emplace_back(text);
        left_ = text.rfind("mute", 0) == 0 ? 0 : chunks_;
        failing_ = text.rfind("fail", 0) == 0;
        given_ = 0;
    }
    std::vector<float> next_chunk() override {
        if (left_ == 0) return {};
        // Counts down before the throw, so a failed chunk is used up: with 3 chunks, the second
        // call leaves 1, and the third call delivers it and makes has_more false.
        --left_;
        if (failing_ && ++given_ == 2) throw std::runtime_error("engine failed");
        return std::vector<float>(10, 0.25f);
    }
    bool has_more() const override { return left_ > 0; }
    int32_t sample_rate() const override { return 24000; }

private:
    int chunks_;
    std::vector<std::string>* begun_;
    int left_ = 0;
    bool failing_ = false;
    int given_ = 0;
};

struct Pulled {
    int32_t code;
    uint64_t index;
    bool last;
    std::string text;
};

Pulled pull(SynthesisStream& stream) {
    SpeechChunk chunk;
    // An impossible rate, so the check below proves that next_chunk sets the field itself, also
    // when no chunk is ready or the stream has no source.
    chunk.sample_rate = -1;
    const int32_t code = stream.next_chunk(chunk);
    EXPECT_EQ(chunk.sample_rate, 24000);
    EXPECT_EQ(chunk.samples.empty(), code != kChunkReady);
    return {code, chunk.utterance_index, chunk.last_chunk, chunk.text};
}

class SynthesisStreamTest : public ::testing::Test {
protected:
    SynthesisStream make(int chunks) {
        return SynthesisStream(std::make_unique<FakeSource>(chunks, &begun), UtteranceSplitOptions{"en", true, 0});
    }
    // Declared in the fixture so that it outlives the streams of a test, whose sources keep a
    // pointer to it.
    std::vector<std::string> begun;
};

TEST_F(SynthesisStreamTest, CompleteSentencesFirstThenTheRestAtTheEnd) {
    SynthesisStream stream = make(1);
    stream.push_text("Hello there. How");
    Pulled first = pull(stream);
    EXPECT_EQ(first.code, kChunkReady);
    EXPECT_EQ(first.index, 1u);
    EXPECT_TRUE(first.last);
    EXPECT_EQ(first.text, "Hello there.");
    // "How" has no sentence end and the input is still open, so the stream asks for more text
    // instead of speaking it.
    EXPECT_EQ(pull(stream).code, kChunkNeedText);
    stream.push_text(" are");  // joins the rest as written
    stream.end_input();
    Pulled second = pull(stream);
    EXPECT_EQ(second.index, 2u);
    EXPECT_EQ(second.text, "How are");
    EXPECT_EQ(pull(stream).code, kChunkStreamEnd);
    EXPECT_EQ(begun, (std::vector<std::string>{"Hello there.", "How are"}));
}

TEST_F(SynthesisStreamTest, ChunksCarryIndexLastAndTextOnce) {
    SynthesisStream stream = make(3);
    stream.push_text("One is here. Two is there. ");
    stream.end_input();
    std::vector<uint64_t> indices;
    std::vector<bool> lasts;
    std::vector<std::string> texts;
    for (Pulled p = pull(stream); p.code == kChunkReady; p = pull(stream)) {
        indices.push_back(p.index);
        lasts.push_back(p.last);
        texts.push_back(p.text);
    }
    EXPECT_EQ(indices, (std::vector<uint64_t>{1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(lasts, (std::vector<bool>{false, false, true, false, false, true}));
    EXPECT_EQ(texts, (std::vector<std::string>{"One is here.", "", "", "Two is there.", "", ""}));
}

TEST_F(SynthesisStreamTest, WhitespaceMutedAndCancelled) {
    SynthesisStream blank = make(1);
    blank.push_text(" \n\t ");
    blank.end_input();
    EXPECT_EQ(pull(blank).code, kChunkStreamEnd);
    EXPECT_TRUE(begun.empty());

    // An utterance without audio is skipped and its text never handed out.
    SynthesisStream muted = make(1);
    muted.push_text("mute this. Speak that.");
    muted.end_input();
    Pulled spoken = pull(muted);
    EXPECT_EQ(spoken.text, "Speak that.");
    // The muted sentence still uses up index 1.
    EXPECT_EQ(spoken.index, 2u);

    SynthesisStream cancelled = make(2);
    cancelled.push_text("Gone soon. Also gone. Rest");
    EXPECT_EQ(pull(cancelled).code, kChunkReady);
    cancelled.cancel();
    // Cancelling drops the second chunk, the waiting sentence and the unfinished "Rest"; the flush
    // below finds nothing left to speak. The input stays open, hence kChunkNeedText and not
    // kChunkStreamEnd.
    EXPECT_EQ(pull(cancelled).code, kChunkNeedText);
    cancelled.flush();
    EXPECT_EQ(pull(cancelled).code, kChunkNeedText);

    SynthesisStream no_source(nullptr, UtteranceSplitOptions{});
    EXPECT_EQ(pull(no_source).code, kChunkStreamEnd);
}

TEST_F(SynthesisStreamTest, EngineErrorPassesAndTheStreamGoesOn) {
    SynthesisStream stream = make(3);
    stream.push_text("fail here. Next one.");
    stream.end_input();
    EXPECT_EQ(pull(stream).code, kChunkReady);
    SpeechChunk chunk;
    EXPECT_THROW(stream.next_chunk(chunk), std::runtime_error);
    Pulled after = pull(stream);  // the third chunk; the failed one is not asked again
    EXPECT_EQ(after.index, 1u);
    EXPECT_TRUE(after.last);
    EXPECT_EQ(pull(stream).text, "Next one.");
}

}  // namespace
}  // namespace ostrevane_tts
