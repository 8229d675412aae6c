/*
 * Turns pushed text into numbered audio chunks. Text waits in a buffer until the splitter finds
 * complete utterances in it, or a flush takes the rest; these queue up, and each chunk request
 * draws on the source's current utterance before starting the next queued one. Cancelling drops
 * the text but keeps the numbering and the ended-input mark.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/synthesis-stream.h"

#include <utility>

#include "core/ostrevane-utils/string-utils.h"

namespace ostrevane_tts {

void reset_speech_chunk(SpeechChunk& chunk) {
    chunk.samples.clear();
    chunk.sample_rate = 24000;
    chunk.text.clear();
    chunk.utterance_index = 0;
    chunk.last_chunk = false;
}

SynthesisStream::SynthesisStream(std::unique_ptr<ChunkSource> source, UtteranceSplitOptions split_options)
    : source_(std::move(source)), split_options_(std::move(split_options)) {}

void SynthesisStream::push_text(std::string_view text) {
    if (text.empty()) return;
    buffer_.append(text);
    // The rest of earlier pushes is split again with the new text, so an utterance broken across
    // two pushes is still found.
    UtteranceSplit split = split_complete_utterances(buffer_, split_options_);
    for (std::string& utterance : split.utterances) pending_.push_back(std::move(utterance));
    buffer_ = std::move(split.rest);
}

void SynthesisStream::flush() {
    std::string rest = trim(buffer_, " \t\n\v\f\r");
    buffer_.clear();
    if (!rest.empty()) pending_.push_back(std::move(rest));
}

void SynthesisStream::end_input() {
    flush();
    input_ended_ = true;
}

void SynthesisStream::cancel() {
    buffer_.clear();
    pending_.clear();
    current_text_.clear();
    active_ = false;
}

int32_t SynthesisStream::next_chunk(SpeechChunk& chunk) {
    reset_speech_chunk(chunk);
    if (!source_) return kChunkStreamEnd;
    std::vector<float> samples;
    for (;;) {
        if (active_) {
            samples = source_->next_chunk();
            // An utterance that yields no audio is passed over within the same call, though it has
            // used up its number.
            if (!samples.empty()) break;
            active_ = false;
        }
        do {
            if (pending_.empty()) return input_ended_ ? kChunkStreamEnd : kChunkNeedText;
            current_text_ = std::move(pending_.front());
            pending_.pop_front();
        } while (current_text_.empty());
        // Advanced before the source is called: if utterance 3 throws there, it is dropped and the
        // next one is 4.
        utterance_index_ = next_utterance_index_++;
        source_->begin_utterance(current_text_);
        active_ = true;
    }
    chunk.samples = std::move(samples);
    chunk.sample_rate = source_->sample_rate();
    chunk.utterance_index = utterance_index_;
    chunk.last_chunk = !source_->has_more();
    if (!current_text_.empty()) {
        chunk.text = std::move(current_text_);
        current_text_.clear();
    }
    if (chunk.last_chunk) active_ = false;
    return kChunkReady;
}

}  // namespace ostrevane_tts
