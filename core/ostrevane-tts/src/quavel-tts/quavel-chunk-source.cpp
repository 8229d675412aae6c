/*
 * Plays an utterance as a line of prompts and hands out its audio in growing chunks.
 * begin_utterance plans the prompts and calls advance, which keeps the rule that generation_ is
 * either a generation with frames left or null; has_more and next_chunk rely on it. next_chunk
 * asks chunk_frames for a length, pulls at most that many raw frames, and advances again before it
 * returns.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-chunk-source.h"

#include <algorithm>
#include <cmath>

#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-generation.h"

namespace ostrevane_tts {

namespace {

constexpr double kFrameSeconds = 0.08;  // 1920 samples at 24000 Hz
constexpr size_t kFrameSamples = 1920;

}  // namespace

QuavelChunkSource::QuavelChunkSource(QuavelTTS& engine, const ChunkPolicyOptions& policy)
    : engine_(&engine), policy_(policy) {}

QuavelChunkSource::~QuavelChunkSource() = default;

void QuavelChunkSource::begin_utterance(std::string_view text) {
    prompts_ = engine_->impl().plan_prompts(text);
    next_prompt_ = 0;
    generation_.reset();
    chunk_index_ = 0;
    advance();
}

void QuavelChunkSource::advance() {
    // Loops because a prompt that prepares to nothing gives a generation that is done from the
    // start.
    while (!generation_ || generation_->done()) {
        if (next_prompt_ >= prompts_.size()) {
            generation_.reset();
            return;
        }
        generation_.reset();
        generation_ = engine_->start_generation(prompts_[next_prompt_]);
        next_prompt_ += 1;
    }
}

int QuavelChunkSource::chunk_frames() const {
    // The length grows without bound over a long utterance; it is held in
    // double and limited to the current prompt's budget, which a chunk never
    // passes, before it becomes a count.
    const double growth = std::max(static_cast<double>(policy_.growth), 1.0);
    // A first chunk of 0.5 s with growth 1.5 gives ceil(6.25) = 7 frames, then ceil(9.375) = 10,
    // then ceil(14.06) = 15.
    double seconds = std::max(static_cast<double>(policy_.first_chunk_s), 0.0);
    for (int i = 0; i < chunk_index_ && growth != 1.0 && seconds < 1e15; ++i) seconds *= growth;
    double frames = std::max(1.0, std::ceil(seconds / kFrameSeconds));
    if (generation_) frames = std::min(frames, static_cast<double>(std::max(generation_->state().max_frames, 1)));
    if (!(frames >= 1.0)) frames = 1.0;  // a NaN policy value
    return static_cast<int>(frames);
}

std::vector<float> QuavelChunkSource::next_chunk() {
    if (!generation_) return {};
    const int frames = chunk_frames();
    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(frames) * kFrameSamples);
    for (int i = 0; i < frames && !generation_->done(); ++i) {
        std::vector<float> frame = generation_->raw_next_frame();
        if (frame.empty()) continue;
        apply_output_gain(frame, false, engine_->output_volume());
        samples.insert(samples.end(), frame.begin(), frame.end());
    }
    // Counts on across prompts, so the growth does not start over within an utterance.
    chunk_index_ += 1;
    advance();
    return samples;
}

}  // namespace ostrevane_tts
