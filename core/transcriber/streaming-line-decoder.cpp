/*
 * Turns the growing audio of one line into text, keeping model state between calls so that earlier
 * audio is not fed again. A decode feeds the new samples in fixed chunks, encodes them, and then
 * gets tokens either by checking the previous ones in one pass or by a greedy loop. The tokens are
 * stored for the next check and for timing words before they become text. One mutex covers the
 * state, the line id, the sample count and the tokens, since these must change together; a failure
 * resets the bookkeeping.
 */
#include "core/transcriber/streaming-line-decoder.h"

#include "core/ostrevane-utils/log-utils.h"
#include "core/transcriber/utf8-text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

// The state is reset from the model's configuration here, so the model must be non-null and
// already configured when it is passed in.
StreamingLineDecoder::StreamingLineDecoder(std::unique_ptr<OstrevaneStreamingModel> model,
                                           const StreamingDecodeSettings& settings)
    : model_(std::move(model)), settings_(settings) {
    state_.reset(model_->config);
}

// Drops the tokens but keeps the line id, the encoder state and the sample count. The next decode
// of the line thus takes the greedy path without feeding its audio again.
void StreamingLineDecoder::forget_hypothesis() {
    std::lock_guard<std::mutex> lock(mutex_);
    line_tokens_.clear();
}

std::string StreamingLineDecoder::decode(const float* samples, uint64_t count, uint64_t line_id, bool is_complete,
                                         KeytermBiasing* biasing, TimedWords* words) {
    if (count == 0) return std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    OstrevaneStreamingModel& model = *model_;
    StreamingState& state = state_;
    const StreamingConfig& config = model.config;

    // A different id means the state holds another line's audio. State, sample count and tokens
    // are then cleared together, so that feeding restarts at samples[0] and no foreign tokens
    // serve as a hypothesis.
    const bool same_line = current_line_id_ == static_cast<int64_t>(line_id);
    if (!same_line) {
        state.reset(config);
        current_line_id_ = static_cast<int64_t>(line_id);
        consumed_samples_ = 0;
        line_tokens_.clear();
    }
    try {
        constexpr uint64_t kChunk = 1280;
        // The count moves on only after the model accepts the piece, so consumed_samples_ is both
        // the amount heard and the offset of the next piece.
        const auto feed = [&](uint64_t length) {
            const int32_t result = model.process_audio_chunk(&state, samples + consumed_samples_, length);
            if (result != 0) {
                OSTREVANE_LOG("Failed to process audio chunk: %d", result);
                fail("Failed to process audio chunk: " + std::to_string(result));
            }
            consumed_samples_ += length;
        };
        // A line that completes without new samples still gets its final encode. For an open line,
        // a remainder below 1280 waits: with 3000 samples two chunks go in and 440 stay back; at
        // 4000 one more goes in and 160 remain, which are fed when the line completes.
        if (consumed_samples_ < count || is_complete) {
            while (count - consumed_samples_ >= kChunk) feed(kChunk);
            // The end of a finished segment is heard too: its last, shorter
            // piece goes in before the final encode.
            if (is_complete && consumed_samples_ < count) feed(count - consumed_samples_);
            const int32_t result = model.encode(&state, is_complete);
            if (result != 0) {
                OSTREVANE_LOG("Failed to encode: %d", result);
                fail("Failed to encode: " + std::to_string(result));
            }
        }
        // Leaves before any decoding, but the audio already fed stays in the state, so the next
        // call continues from there.
        if (state.memory_len == 0 || (!is_complete && !settings_.decode_incomplete_lines)) return std::string();

        model.reset_decoder(&state);
        const double seconds = static_cast<double>(count) / 16000.0;
        // Limits the greedy loop below. At 6.5 tokens per second, 2 s of audio allow 13 steps; 40
        // s would allow 260 and are cut to 256.
        const int64_t budget =
            std::min<int64_t>(static_cast<int64_t>(std::ceil(seconds * settings_.max_tokens_per_second)), 256);
        // A biasing without terms is treated like none, so the code below has a single null test.
        KeytermBiasing* trie = biasing != nullptr && biasing->term_count > 0 ? biasing : nullptr;

        std::vector<int32_t> tokens = {config.bos_id};
        // Needs tokens from an earlier decode of this same line. A new line, or one after
        // forget_hypothesis, goes to the greedy loop.
        if (settings_.use_speculative_decoding && same_line && !line_tokens_.empty()) {
            std::vector<int32_t> hypothesis;
            // The stored tokens begin with the start token and may hold an end token; the
            // hypothesis carries neither.
            for (int32_t token : line_tokens_)
                if (token != config.bos_id && token != config.eos_id) hypothesis.push_back(token);
            int32_t* decoded = nullptr;
            int32_t decoded_count = 0;
            const int32_t result = model.decode_full(&state, hypothesis.data(), static_cast<int32_t>(hypothesis.size()),
                                                     &decoded, &decoded_count, trie);
            if (result != 0) {
                // The decoded buffer belongs to this function and is released with std::free on
                // the failure path as well as after copying.
                std::free(decoded);
                OSTREVANE_LOG("Speculative decode_full failed: %d", result);
                fail("Speculative decode_full failed: " + std::to_string(result));
            }
            if (decoded != nullptr) tokens.insert(tokens.end(), decoded, decoded + decoded_count);
            std::free(decoded);
        } else {
            const int32_t vocab = config.vocab_size;
            std::vector<float> logits(static_cast<size_t>(std::max(vocab, 1)));
            // The biasing may still hold its position from an earlier decode; matching has to
            // begin anew with this token sequence.
            if (trie != nullptr) trie->reset_state();
            int32_t previous = config.bos_id;
            for (int64_t step = 0; step < budget; ++step) {
                if (model.decode_step(&state, previous, logits.data()) != 0) break;
                // Must run after the step has filled the logits and before the best token is
                // picked, or the key terms would have no influence on the choice.
                if (trie != nullptr) trie->apply(logits.data(), vocab);
                // The strict comparison keeps the lowest token id when logits are equal.
                int32_t best = 0;
                for (int32_t v = 1; v < vocab; ++v)
                    if (logits[static_cast<size_t>(v)] > logits[static_cast<size_t>(best)]) best = v;
                tokens.push_back(best);
                // The end token is stored but neither advances the biasing nor is fed back to the
                // model.
                if (best == config.eos_id) break;
                if (trie != nullptr) trie->advance(best);
                previous = best;
            }
        }
        // Must precede add_word_timestamps, which aligns line_tokens_ and not the local list.
        line_tokens_ = tokens;
        if (words != nullptr) add_word_timestamps(count, *words);
        const std::string text = model.tokens_to_text(tokens);
        if (settings_.log_output_text) OSTREVANE_LOG("Streaming model transcribed text: '%s'", text.c_str());
        return sanitize_utf8(text);
    } catch (...) {
        // The state may hold a half-fed segment: the next decode of any line
        // starts it afresh.
        current_line_id_ = -1;
        consumed_samples_ = 0;
        line_tokens_.clear();
        discard_cross_attention(model);
        throw;
    }
}

// Turns the cross-attention recorded during the decode into word times. If the recorded sizes do
// not fit together or no words result, out.words stays as it was.
void StreamingLineDecoder::add_word_timestamps(uint64_t count, TimedWords& out) {
    OstrevaneStreamingModel& model = *model_;
    const int64_t layers = model.config.depth;
    const int64_t heads = model.cross_attention_heads;
    const int64_t frames = model.cross_attention_frames;
    const int64_t rows = model.cross_attention_count;
    if (layers > 0 && rows > 0 && !line_tokens_.empty()) {
        // Every decoding step records one row per layer: 6 rows with 2 layers are 3 steps. With 4
        // heads and 10 frames, needed is 3 * 2 * 4 * 10 = 240 values, and a smaller buffer is not
        // read.
        const int64_t steps = rows / layers;
        const size_t needed = static_cast<size_t>(std::max<int64_t>(steps, 0) * layers * heads * frames);
        if (steps >= 1 && heads >= 1 && frames >= 1 && model.cross_attention_weights.size() >= needed) {
            // Recorded step by step (layers, then heads, within a step); the
            // aligner reads layers outermost, then heads, steps and frames.
            std::vector<float> ordered(needed);
            const float* source = model.cross_attention_weights.data();
            // With those sizes, step 1, layer 0, head 2 is read from ((1 * 2 + 0) * 4 + 2) * 10 =
            // 100 and written to ((0 * 4 + 2) * 3 + 1) * 10 = 70.
            for (int64_t t = 0; t < steps; ++t)
                for (int64_t l = 0; l < layers; ++l)
                    for (int64_t h = 0; h < heads; ++h)
                        std::copy_n(source + ((t * layers + l) * heads + h) * frames, frames,
                                    ordered.data() + ((l * heads + h) * steps + t) * frames);
            // Spreads the line's whole audio evenly over the frames: 32000 samples and 100 frames
            // give 0.02 s each.
            const float seconds_per_frame = static_cast<float>(count) / 16000.0f / static_cast<float>(frames);
            std::vector<WordTiming> words = align_words_from_cross_attention(
                ordered.data(), static_cast<int32_t>(layers), static_cast<int32_t>(heads),
                static_cast<int32_t>(steps), static_cast<int32_t>(frames), line_tokens_, seconds_per_frame,
                *model.tokenizer, model.config.eos_id);
            if (!words.empty()) {
                // The aligner's times count from the start of the line, so the offset is added
                // before they are handed out.
                for (WordTiming& word : words) {
                    word.start += out.offset;
                    word.end += out.offset;
                }
                out.words = std::move(words);
            }
        }
    }
    // Runs whether or not words were found, so these weights cannot be taken for those of a later
    // decode.
    discard_cross_attention(model);
}
