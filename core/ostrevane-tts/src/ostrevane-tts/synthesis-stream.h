#pragma once

// Streaming synthesis: text pushed piece by piece is cut into utterances and
// queued; each utterance becomes audio chunk by chunk through a chunk source.
// The stream has no lock: the synthesizer calls it under its mutex.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/chunk-sources.h"
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"

namespace ostrevane_tts {

// One unit of audio handed out.
struct SpeechChunk {
    std::vector<float> samples;  // mono; empty when the call made no audio
    int32_t sample_rate = 24000;
    std::string text;             // the utterance's text, on its first chunk only
    uint64_t utterance_index = 0;  // 1 for the stream's first utterance; 0 without audio
    bool last_chunk = false;       // the last chunk of its utterance
};

// The codes of a chunk request.
constexpr int32_t kChunkReady = 0;      // a chunk with audio was written
constexpr int32_t kChunkNeedText = 1;   // no complete sentence yet, or no stream: push, flush or end the input
constexpr int32_t kChunkStreamEnd = 2;  // the input was ended and everything spoken; the stream is closed
constexpr int32_t kChunkCancelled = 3;  // the stream was cancelled since the last call

class SynthesisStream {
public:
    SynthesisStream(std::unique_ptr<ChunkSource> source, UtteranceSplitOptions split_options);

    // Appends the text and queues the complete utterances; the unfinished
    // rest stays buffered, its trailing whitespace kept.
    void push_text(std::string_view text);
    // Queues the buffered rest, trimmed, as one utterance.
    void flush();
    // flush, then no more text is expected.
    void end_input();
    // Drops all text and the utterance being spoken.
    void cancel();
    // 0 with a chunk, 1 for more text, 2 at the end. Errors of the source
    // pass through; the stream then goes on from where the source stands.
    int32_t next_chunk(SpeechChunk& chunk);

private:
    std::unique_ptr<ChunkSource> source_;
    UtteranceSplitOptions split_options_;
    std::string buffer_;
    std::deque<std::string> pending_;
    std::string current_text_;
    uint64_t next_utterance_index_ = 1;
    uint64_t utterance_index_ = 0;
    bool active_ = false;
    bool input_ended_ = false;
};

// Empties the chunk: no samples, 24000 Hz, no text, index 0, not last.
void reset_speech_chunk(SpeechChunk& chunk);

}  // namespace ostrevane_tts
