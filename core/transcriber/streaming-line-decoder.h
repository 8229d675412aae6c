#pragma once

// The streaming model as the transcriber decodes lines with it: one decoding
// state, which holds the audio of one line at a time. A growing line feeds
// only its new audio and re-checks its previous tokens in one pass; another
// line (of any stream) starts the state afresh from that line's first sample.

#include "core/transcriber/transcriber-models.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct StreamingDecodeSettings {
    float max_tokens_per_second = 6.5f;  // greedy budget per second of the line's audio, at most 256 steps
    bool use_speculative_decoding = true;
    bool decode_incomplete_lines = true;
    bool log_output_text = false;
};

// Words of a decode, shifted by offset seconds onto the stream's timeline.
struct TimedWords {
    float offset = 0.0f;
    std::vector<WordTiming> words;  // left as it was when no words could be timed
};

class StreamingLineDecoder {
public:
    StreamingLineDecoder(std::unique_ptr<OstrevaneStreamingModel> model, const StreamingDecodeSettings& settings);
    StreamingLineDecoder(const StreamingLineDecoder&) = delete;
    StreamingLineDecoder& operator=(const StreamingLineDecoder&) = delete;

    // The text of the line's audio so far (all of it, from the line's first
    // sample), steered by the biasing when it holds terms; the caller keeps
    // the biasing unchanged and unshared during the call. With words, the
    // cross-attention of this decode times them. Throws std::runtime_error
    // when the model fails; the next decode then starts its line afresh.
    std::string decode(const float* samples, uint64_t count, uint64_t line_id, bool is_complete,
                       KeytermBiasing* biasing, TimedWords* words);
    // The next decode of the current line is not a re-check.
    void forget_hypothesis();

    // Read-only uses (tokenizing key terms) need no lock.
    const OstrevaneStreamingModel& model() const { return *model_; }

private:
    void add_word_timestamps(uint64_t count, TimedWords& out);  // mutex_ held

    const std::unique_ptr<OstrevaneStreamingModel> model_;
    const StreamingDecodeSettings settings_;
    std::mutex mutex_;  // guards everything below
    StreamingState state_;
    int64_t current_line_id_ = -1;
    uint64_t consumed_samples_ = 0;
    std::vector<int32_t> line_tokens_;  // the last decode of the current line, start token first
};
