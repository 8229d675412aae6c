/*
 * Turns audio into transcript lines: a transcribe call runs the samples through voice activity
 * detection, decodes each changed segment into the line of the same index, and then applies
 * speaker spans if there is a diarizer. A live stream is created, started, fed and transcribed in
 * turn; after a stop, one more transcribe call takes the remaining audio and closes the last
 * segment. One-shot calls share a single batch stream. Where both are needed, the streams lock is
 * taken before a stream's own mutex, and decoding runs outside the streams lock so that audio can
 * still be added meanwhile.
 */
#include "core/transcriber/transcriber.h"

#include "core/ostrevane-utils/log-utils.h"
#include "core/transcriber/context-keyterms.h"
#include "core/transcriber/model-loading.h"
#include "core/transcriber/speaker-identification.h"
#include "core/transcriber/streaming-line-decoder.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace {

constexpr const char* kKeytermsNeedStreaming =
    "Key-term biasing requires one of the streaming model architectures; the loaded model does not decode "
    "through a path that can apply it.";

// Joins two 32-bit draws into one 64-bit starting value. Line ids count up from it, which makes it
// unlikely that two transcribers give out the same ids.
uint64_t random_line_id_seed() {
    std::random_device device;
    const uint64_t high = device();
    const uint64_t low = device();
    return (high << 32) | (low & 0xFFFFFFFFu);
}

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace

const std::vector<std::string>& Transcriber::model_asset_filenames() {
    static const std::vector<std::string> names = {
        "encoder_model.ort", "decoder_model_merged.ort", "frontend.ort",          "frontend.model.ort",
        "frontend.weights.ort", "encoder.ort",            "adapter.ort",           "cross_kv.ort",
        "decoder_kv.ort",     "streaming_config.json",    "tokenizer.bin",         "decoder_with_attention.ort",
        "alignment_model.ort", "decoder_kv_with_attention.ort", "spelling_cnn.ort", "spelling_cnn_meta.json",
        "segmentation.ort",   "embedding.ort",
    };
    return names;
}

// An exact, case-sensitive match on the bare file name; a name with a folder in front of it is not
// found.
bool Transcriber::is_model_asset_filename(const std::string& name) {
    const auto& names = model_asset_filenames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

Transcriber::Transcriber(const TranscriberOptions& options)
    : options_(options),
      spelling_vocabulary_(std::make_unique<SpellingVocabulary>()),
      keyterm_trie_(std::make_unique<KeytermBiasing>()) {
    // Speaker identification turns word timestamps on whatever the option says. This comes before
    // the loaders are called, so they are handed the changed value.
    if (options_.identify_speakers) options_.word_timestamps = true;
    next_line_id_ = random_line_id_seed();
    // Refuse detector sizes before any model is loaded: every stream needs them.
    vad_settings_ = vad_settings_from_options(options_);

    RecognitionModels models;
    switch (options_.model_source) {
        case kModelSourceFiles:
            models = load_models_from_files(options_, options_.model_path, options_.model_arch);
            break;
        case kModelSourceMemory:
            models = load_models_from_memory(options_, options_.model_arch);
            break;
        case kModelSourceMemoryFiles:
            models = load_models_from_memory_files(options_, options_.model_arch);
            break;
        // Both model_ and streaming_ stay null in this case. The detector still produces lines,
        // and decode_segment gives them no text.
        case kModelSourceNone:
            break;
        default:
            fail("Invalid model source: " + std::to_string(options_.model_source));
    }
    // The model path is borrowed only for the construction.
    options_.model_path = nullptr;
    model_ = std::move(models.model);
    // Whether streaming_ is set decides later if key terms can be applied, so it has to exist
    // before install_initial_keyterms runs at the end of the constructor.
    if (models.streaming_model) {
        StreamingDecodeSettings settings;
        settings.max_tokens_per_second = options_.max_tokens_per_second;
        settings.use_speculative_decoding = options_.use_speculative_decoding;
        settings.decode_incomplete_lines = options_.decode_incomplete_lines;
        settings.log_output_text = options_.log_output_text;
        streaming_ = std::make_unique<StreamingLineDecoder>(std::move(models.streaming_model), settings);
    }

    if (options_.identify_speakers) diarizer_ = make_speaker_diarizer(options_);

    spelling_model_ = load_spelling_model(options_);
    install_initial_keyterms();
}

Transcriber::~Transcriber() = default;

void Transcriber::install_initial_keyterms() {
    // Without a context the explicit terms are installed alone, and an empty list skips the call,
    // so a non-streaming model loads normally when no biasing is asked for.
    if (options_.context.empty()) {
        if (!options_.keyterms.empty()) set_keyterms(options_.keyterms);
        return;
    }
    // Explicit terms and those picked from the context go to set_keyterms in one list, because
    // each call to it replaces the terms before it. Two calls would keep only the second set.
    std::vector<std::string> terms = options_.keyterms;
    if (streaming_) {
        const std::vector<std::string> picked = keyterms_from_context(options_.context, options_.context_max_terms);
        terms.insert(terms.end(), picked.begin(), picked.end());
    } else if (model_) {
        // A context given to a non-streaming model fails the construction, even if no term would
        // have been picked from it.
        fail(kKeytermsNeedStreaming);
    }
    set_keyterms(terms);
}

// ---------------------------------------------------------------- key terms

void Transcriber::set_keyterms(const std::vector<std::string>& terms) {
    // The stored list and the trie change under one lock, so keyterms() and a running decode see
    // both from the same call. Terms are replaced, not added to, and an empty list switches the
    // biasing off.
    std::lock_guard<std::mutex> lock(keyterm_mutex_);
    options_.keyterms = terms;
    keyterm_trie_->clear();
    keyterm_trie_->boost = options_.keyterm_boost;
    // The next streaming decode of a line is then not a re-check.
    if (streaming_) streaming_->forget_hypothesis();
    if (terms.empty()) return;
    // With no model at all the terms are only stored, as there is no tokenizer to compile them
    // with and nothing to decode.
    if (!streaming_) {
        if (model_) fail(kKeytermsNeedStreaming);
        return;
    }
    for (const std::string& term : terms) {
        for (const std::string& variant : keyterm_variants(term)) {
            const std::vector<int32_t> ids = streaming_->model().text_to_tokens(variant);
            // A variant without tokens has no sequence to match, so it is left out of the trie.
            // The other variants of the same term still go in.
            if (!ids.empty()) keyterm_trie_->insert(ids);
        }
    }
    if (options_.log_output_text)
        OSTREVANE_LOG("Compiled %zu key terms for contextual biasing (boost %.2f)", terms.size(),
                      static_cast<double>(options_.keyterm_boost));
}

// Returns a copy made under the lock, so the caller can keep reading it while another thread
// installs new terms.
std::vector<std::string> Transcriber::keyterms() {
    std::lock_guard<std::mutex> lock(keyterm_mutex_);
    return options_.keyterms;
}

std::vector<std::string> Transcriber::keyterms_from_context(const std::string& context, int32_t max_terms) {
    if (!streaming_) {
        if (model_) fail(kKeytermsNeedStreaming);
        return {};
    }
    const OstrevaneStreamingModel& model = streaming_->model();
    // The leading :: picks the free function; without it the name would find this method. The
    // lambda lets that function measure a candidate in the tokens of the loaded model.
    return ::keyterms_from_context(context, max_terms, [&model](const std::string& text) -> uint64_t {
        try {
            return model.text_to_tokens(text).size();
        } catch (const std::exception&) {
            // A text the tokenizer throws on counts as 0 tokens, so one odd word does not abort
            // the whole selection.
            return 0;
        }
    });
}

// Replaces all current key terms, explicit ones included, unlike the constructor, which joins the
// two. The picking is finished before set_keyterms takes its lock, so a failure there leaves the
// old terms in place.
void Transcriber::set_context(const std::string& context, int32_t max_terms) {
    set_keyterms(keyterms_from_context(context, max_terms));
}

// ---------------------------------------------------------------- streams

std::unique_ptr<TranscriberStream> Transcriber::make_stream(uint32_t id) {
    // Every stream's detector runs the built-in model, which lives as long as the process.
    return std::make_unique<TranscriberStream>(std::make_unique<VoiceActivityDetector>(shared_silero_vad(), vad_settings_), id,
                                               options_.save_input_wav_path);
}

// Reads streams_ without locking, so the caller must hold streams_mutex_. The message lists every
// open stream to help find a mixed-up id.
void Transcriber::throw_stream_not_found(int32_t id) {
    std::string message = "Stream with ID " + std::to_string(id) + " not found in " + std::to_string(streams_.size()) +
                          " streams: ";
    for (const auto& [stream_id, stream] : streams_) {
        // The longest 64-bit address needs 19 bytes: "0x", 16 hex digits and the terminating zero.
        char address[32];
        // As glibc writes %p, so the message reads the same on Windows.
        std::snprintf(address, sizeof(address), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(stream.get()));
        message += "ID: " + std::to_string(stream_id) + ", Address: " + address + "\n";
    }
    fail(message);
}

// The caller holds streams_mutex_. The map owns streams through pointers, so the returned
// reference survives other streams being added or removed and ends only when this one is freed.
TranscriberStream& Transcriber::find_stream(int32_t id) {
    const auto it = streams_.find(id);
    if (it == streams_.end()) throw_stream_not_found(id);
    return *it->second;
}

int32_t Transcriber::create_stream() {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    const int32_t id = next_stream_id_;
    std::unique_ptr<TranscriberStream> stream = make_stream(static_cast<uint32_t>(id));
    // The id is used up only after the stream was made. If that throws, for example because the
    // recording folder cannot be created, the next call tries the same number again.
    next_stream_id_ += 1;
    if (diarizer_) stream->diarizer_stream_id = diarizer_->create_stream();
    streams_.emplace(id, std::move(stream));
    return id;
}

void Transcriber::start_stream(int32_t id) {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    TranscriberStream& stream = find_stream(id);
    stream.transcript->clear();
    {
        std::lock_guard<std::mutex> stream_lock(stream.mutex);
        stream.start();
    }
    // The diarizer's side is reset along with the detector and the transcript, so that all three
    // begin the new run together.
    if (has_diarization_stream(stream)) diarizer_->reset_stream(stream.diarizer_stream_id);
}

void Transcriber::stop_stream(int32_t id) {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    TranscriberStream& stream = find_stream(id);
    {
        std::lock_guard<std::mutex> stream_lock(stream.mutex);
        // Only marks the detector inactive. An open segment and the pending audio are left as they
        // are; the next transcribe_stream call sees the inactive detector, processes the rest and
        // completes the lines.
        stream.vad->deactivate();
    }
    // A call without samples forces the file out. With 20100 samples buffered, the last automatic
    // write may have come soon after 16000, and the tail would be missing without this.
    stream.save_audio_data_to_wav(nullptr, 0, 0);
    if (has_diarization_stream(stream)) {
        // The audio still pending goes to the diarizer now; the transcribe
        // call that takes it after the stop does not hand it over again.
        diarizer_->add_audio_to_stream(stream.diarizer_stream_id, stream.pending_audio.data(),
                                       stream.pending_audio.size(), 16000);
        // Must follow the last add_audio_to_stream, since it tells the diarizer that no more audio
        // comes.
        diarizer_->finish_stream(stream.diarizer_stream_id);
    }
}

void Transcriber::free_stream(int32_t id) {
    // Declared before the lock, so it is destroyed after the lock is released: the stream's
    // destructor does not hold up other streams. Freeing an unknown id does nothing. The stream
    // must not be in use by transcribe_stream, which works on it outside this lock, and a
    // transcript pointer obtained from that call ends with the stream.
    std::unique_ptr<TranscriberStream> doomed;
    std::lock_guard<std::mutex> lock(streams_mutex_);
    const auto it = streams_.find(id);
    if (it == streams_.end()) return;
    doomed = std::move(it->second);
    streams_.erase(it);
    if (has_diarization_stream(*doomed)) diarizer_->free_stream(doomed->diarizer_stream_id);
}

void Transcriber::add_audio_to_stream(int32_t id, const float* samples, uint64_t count, int32_t sample_rate) {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    TranscriberStream& stream = find_stream(id);
    bool active = false;
    {
        std::lock_guard<std::mutex> stream_lock(stream.mutex);
        active = stream.vad->is_active();
    }
    if (!active)
        fail("Adding new audio for stream with ID " + std::to_string(id) +
             " but VAD is not active. Did you call start_stream()?");
    // Checked while the rate is still signed. Cast to uint32_t, -1 would become 4294967295 and
    // pass the stream's own test against 0.
    if (sample_rate <= 0) fail("Transcriber: the sample rate must be above 0, not " + std::to_string(sample_rate));
    // A null pointer is accepted together with a count of 0, which adds nothing.
    if (count > 0 && samples == nullptr) fail("Transcriber: no samples given for " + std::to_string(count));
    stream.add_audio_to_stream(samples, count, static_cast<uint32_t>(sample_rate));
}

uint64_t Transcriber::stream_complete_segment_bytes(int32_t id) {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    // Looks the id up directly instead of through find_stream, so an unknown or already freed
    // stream reports 0 bytes rather than throwing.
    const auto it = streams_.find(id);
    if (it == streams_.end()) return 0;
    std::lock_guard<std::mutex> stream_lock(it->second->mutex);
    return it->second->vad->completed_audio_bytes();
}

uint64_t Transcriber::stream_segment_bytes(int32_t id) {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    const auto it = streams_.find(id);
    if (it == streams_.end()) return 0;
    std::lock_guard<std::mutex> stream_lock(it->second->mutex);
    return it->second->vad->audio_bytes();
}

bool Transcriber::has_diarization_stream(const TranscriberStream& stream) const {
    // The batch stream keeps the id -1, because only create_stream asks the diarizer for a stream.
    // One-shot audio goes through diarize() instead.
    return diarizer_ && stream.diarizer_stream_id >= 0;
}

void Transcriber::refresh_speakers(TranscriberStream& stream) {
    if (!has_diarization_stream(stream)) return;
    const std::vector<SpeakerSpan> spans = diarizer_->get_speaker_spans(stream.diarizer_stream_id);
    // The outgoing transcript is rebuilt only when apply_speaker_spans reports a change, which
    // saves the work on calls where the speakers stayed the same.
    if (apply_speaker_spans(spans, *stream.transcript)) update_transcript(*stream.transcript);
}

// ---------------------------------------------------------------- transcription

namespace {

// The detector's segments, with audio only for those that changed.
std::vector<VoiceActivitySegment> copy_segments(const VoiceActivityDetector& vad, bool all_audio) {
    // The caller holds the stream's mutex. Decoding then works on these copies after the mutex is
    // released, so slow model runs do not block calls that need the detector.
    std::vector<VoiceActivitySegment> copies;
    copies.reserve(vad.segments().size());
    for (const VoiceActivitySegment& segment : vad.segments()) {
        VoiceActivitySegment copy;
        copy.start_time = segment.start_time;
        copy.end_time = segment.end_time;
        copy.is_complete = segment.is_complete;
        copy.just_updated = segment.just_updated;
        // Unchanged segments stay in the list without audio. They are skipped later, but a
        // segment's index selects its line id, so leaving them out would shift the ids of those
        // after them.
        if (all_audio || segment.just_updated) copy.audio_data = segment.audio_data;
        copies.push_back(std::move(copy));
    }
    return copies;
}

}  // namespace

void Transcriber::transcribe_stream(int32_t id, uint32_t flags, Transcript** out) {
    // Works in two phases: under the streams lock it decides whether to run and takes the pending
    // audio, then it detects and decodes without that lock. The stream pointer is used past the
    // lock, so the stream must not be freed during the call.
    TranscriberStream* stream = nullptr;
    bool active = false;
    bool open_segment = false;
    bool due = false;
    std::vector<float> audio;
    {
        std::lock_guard<std::mutex> lock(streams_mutex_);
        stream = &find_stream(id);
        {
            std::lock_guard<std::mutex> stream_lock(stream->mutex);
            active = stream->vad->is_active();
            open_segment = stream->vad->in_speech() && !stream->vad->segments().empty() &&
                           !stream->vad->segments().back().is_complete;
        }
        const std::vector<float>& pending = stream->pending_audio;
        // At the default interval of 0.5 seconds, 8000 pending samples are due and 7999 are not.
        // kTranscribeNow or a stopped detector drops the wait, but this test still needs at least
        // one sample.
        due = !pending.empty() &&
              (static_cast<float>(pending.size()) / 16000.0f >= options_.transcription_interval ||
               (flags & kTranscribeNow) != 0 || !active);
        // A stream stopped in the middle of speech has a segment to close and
        // decode whole, even with nothing pending.
        if (!active && open_segment) due = true;
        // The swap leaves an empty buffer behind. Samples added while this call decodes collect
        // there for the next one, and no sample is processed twice.
        if (due) audio.swap(stream->pending_audio);
    }

    std::string error;
    if (!due) {
        // Nothing is decoded on this path, so the marks of the previous call are cleared or its
        // lines would be reported as updated again. Speakers are still refreshed, as the diarizer
        // may have new spans without new audio.
        stream->transcript->clear_update_flags();
        refresh_speakers(*stream);
        if (!active) {
            {
                std::lock_guard<std::mutex> stream_lock(stream->mutex);
                stream->vad->stop();
            }
            // Reached for a stopped stream with no pending audio and no open segment: no further
            // audio will extend its lines, so they are marked complete.
            stream->transcript->complete_all_lines();
        }
    } else {
        if (active && has_diarization_stream(*stream))
            diarizer_->add_audio_to_stream(stream->diarizer_stream_id, audio.data(), audio.size(), 16000);
        std::vector<VoiceActivitySegment> segments;
        {
            std::lock_guard<std::mutex> stream_lock(stream->mutex);
            if (active)
                stream->vad->process_audio(audio.data(), audio.size(), 16000);
            else
                stream->vad->process_audio_and_close(audio.data(), audio.size(), 16000);
            segments = copy_segments(*stream->vad, false);
        }
        error = update_transcript_from_segments(segments, *stream, flags, active);
        // Has to come after the segments were copied and decoded. Released earlier, completed
        // segments would reach the model without their samples.
        if (!options_.return_audio_data) {
            std::lock_guard<std::mutex> stream_lock(stream->mutex);
            stream->vad->release_completed_audio();
        }
        refresh_speakers(*stream);
    }
    // Set before the error is thrown, so a caller that catches it still gets the lines that did
    // decode. The transcript stays owned by the stream and changes with later calls.
    if (out != nullptr) *out = &stream->transcript->transcript;
    if (!error.empty()) fail(error);
}

void Transcriber::transcribe_without_streaming(const float* samples, uint64_t count, int32_t sample_rate,
                                               uint32_t flags, Transcript** out) {
    if (sample_rate <= 0) fail("Transcriber: the sample rate must be above 0, not " + std::to_string(sample_rate));
    if (count > 0 && samples == nullptr) fail("Transcriber: no samples given for " + std::to_string(count));
    // Held for the whole call, so one-shot requests run one after the other. They share one
    // transcript: the result behind *out lasts only until the next one-shot call.
    std::lock_guard<std::mutex> lock(batch_mutex_);
    if (!batch_stream_) batch_stream_ = make_stream(kBatchStreamId);
    TranscriberStream& stream = *batch_stream_;
    if (!stream.save_dir.empty()) {
        stream.save_audio_data_to_wav(samples, count, static_cast<uint32_t>(sample_rate));
        // The first call may only buffer the samples; this one writes the file even if no multiple
        // of 16000 was crossed.
        stream.save_audio_data_to_wav(nullptr, 0, 0);
    }
    std::vector<VoiceActivitySegment> segments;
    {
        std::lock_guard<std::mutex> stream_lock(stream.mutex);
        // The batch stream is reused, so the detector and the lines left from the previous request
        // must be reset before new audio goes in.
        stream.start();
        stream.vad->process_audio(samples, count, sample_rate);
        // The whole buffer is all there is: speech that runs to its end is a
        // finished segment.
        stream.vad->stop();
        segments = copy_segments(*stream.vad, true);
    }
    // Passing false for the detector state completes all lines, as no later call continues this
    // audio.
    const std::string error = update_transcript_from_segments(segments, stream, flags, false);
    if (diarizer_) {
        // The diarizer gets the caller's samples at their original rate, not the detector's
        // segments, so it sees the pauses too and its times refer to the whole input.
        const std::vector<SpeakerSpan> spans = diarizer_->diarize(samples, count, sample_rate);
        apply_speaker_spans(spans, *stream.transcript);
        update_transcript(*stream.transcript);
    }
    if (out != nullptr) *out = &stream.transcript->transcript;
    if (!error.empty()) fail(error);
}

std::string Transcriber::update_transcript_from_segments(const std::vector<VoiceActivitySegment>& segments,
                                                         TranscriberStream& stream, uint32_t flags,
                                                         bool detector_active) {
    StreamTranscript& transcript = *stream.transcript;
    transcript.clear_update_flags();
    // Failures are collected instead of thrown, so one bad segment does not keep the others from
    // being decoded. Only the first message is returned, and the caller throws it once the
    // transcript is complete.
    std::string first_error;
    for (size_t i = 0; i < segments.size(); ++i) {
        const VoiceActivitySegment& segment = segments[i];
        if (!segment.just_updated) continue;
        // Taken anew for each segment and held through its decode, so other users of the
        // transcript can get in between two segments.
        std::lock_guard<std::mutex> lock(transcript.mutex);
        TranscriberLine line;
        line.start_time = segment.start_time;
        line.duration = segment.end_time - segment.start_time;
        line.is_complete = segment.is_complete;
        line.is_updated = segment.just_updated;
        while (transcript.line_ids.size() <= i) transcript.line_ids.push_back(next_line_id_.fetch_add(1));
        // Ids belong to positions and are kept between calls. A growing segment thus updates its
        // existing line, and the streaming decoder is given the same line id again. If two ids
        // exist and segment 3 comes up, the loop adds two more so that index 3 is filled.
        line.id = transcript.line_ids[i];

        const auto began = std::chrono::steady_clock::now();
        try {
            line.text = decode_segment(segment, line);
        } catch (const std::exception& error) {
            // The line is stored without text so that the stream stays whole;
            // it is decoded again when its segment grows.
            line.text.reset();
            line.words.clear();
            if (first_error.empty()) first_error = error.what();
        }
        // Measures the decode alone, failed ones included; the spelling step below is not counted.
        const auto elapsed = std::chrono::steady_clock::now() - began;
        line.last_transcription_latency_ms =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

        // Spelling mode needs the samples for its model, so the line carries them even when
        // return_audio_data is off.
        if (options_.return_audio_data || (flags & kTranscribeSpelling) != 0) line.audio_data = segment.audio_data;
        if ((flags & kTranscribeSpelling) != 0 && line.is_complete) {
            try {
                apply_spelling_mode(line);
            } catch (const std::exception& error) {
                // A failed spelling step leaves the decoded text in the line; only the message is
                // kept.
                if (first_error.empty()) first_error = error.what();
            }
        }
        transcript.upsert_line(std::move(line));
    }
    if (detector_active) {
        update_transcript(transcript);
    } else {
        // The lines must be completed before update_transcript builds the outgoing form, or the
        // caller would still see the last one as open.
        transcript.complete_all_lines();
        update_transcript(transcript);
    }
    return first_error;
}

std::optional<std::string> Transcriber::decode_segment(const VoiceActivitySegment& segment, TranscriberLine& line) {
    const float* samples = segment.audio_data.data();
    const uint64_t count = segment.audio_data.size();
    // Streaming models get open segments too, since decode_incomplete_lines was handed to the
    // decoder with its settings. The check below covers only the non-streaming model.
    if (is_streaming_model_arch(options_.model_arch) && streaming_)
        return transcribe_segment_with_streaming_model(samples, count, line.id, segment.is_complete, line);
    if (!model_) return std::nullopt;
    // An empty string and nullopt differ: the first is a line whose text is still to come once the
    // segment completes, the second a line that has no model to give it text.
    if (!segment.is_complete && !options_.decode_incomplete_lines) return std::string();
    return transcribe_segment_without_streaming(samples, count, segment.is_complete, line);
}

std::string Transcriber::transcribe_segment_with_streaming_model(const float* samples, uint64_t count,
                                                                 uint64_t line_id, bool is_complete,
                                                                 TranscriberLine& line) {
    // Held for the whole decode: a key-term change waits for it.
    std::lock_guard<std::mutex> lock(keyterm_mutex_);
    TimedWords words{line.start_time, {}};
    // A null words pointer tells the decoder that no word timings are wanted.
    std::string text = streaming_->decode(samples, count, line_id, is_complete, keyterm_trie_.get(),
                                          options_.word_timestamps ? &words : nullptr);
    if (!words.words.empty()) line.words = std::move(words.words);
    return text;
}

std::string Transcriber::transcribe_segment_without_streaming(const float* samples, uint64_t count,
                                                              bool is_complete, TranscriberLine& line) {
    // One lock covers transcribe and compute_word_timestamps. The second call receives only a
    // duration and no samples, so it relies on the transcribe call just before it, and no other
    // segment may come between them.
    std::lock_guard<std::mutex> lock(model_mutex_);
    const char* text = nullptr;
    const int32_t result = model_->transcribe(samples, count, &text);
    if (result != 0) {
        OSTREVANE_LOG("Failed to transcribe: %d", result);
        fail("Failed to transcribe: " + std::to_string(result));
    }
    // Copied before the model is called again, and a null result counts as empty text.
    const std::string decoded = text != nullptr ? text : "";
    if (options_.log_output_text) OSTREVANE_LOG("Transcribed text: '%s'", decoded.c_str());
    if (options_.word_timestamps && is_complete) {
        std::vector<WordTiming> words;
        // The duration is in seconds, so 32000 samples give 2.0. If the timings fail or are empty,
        // the line keeps its text and goes without words; this is not treated as an error.
        if (model_->compute_word_timestamps(static_cast<float>(count) / 16000.0f, words) == 0 && !words.empty()) {
            for (WordTiming& word : words) {
                // Word times count from the start of the segment. In a line that starts at 12.0
                // seconds, a word at 0.4 becomes 12.4.
                word.start += line.start_time;
                word.end += line.start_time;
            }
            line.words = std::move(words);
        }
    }
    return sanitize_utf8(decoded);
}

// ---------------------------------------------------------------- spelling

bool Transcriber::apply_spelling_mode(TranscriberLine& line) {
    // The return value tells whether the text was replaced. A line without text has nothing to
    // interpret.
    if (!line.text) return false;
    const SpellingResult reading = spelling_vocabulary_->interpret(*line.text);
    std::optional<SpellingPrediction> prediction;
    // The audio model's opinion is optional. Without a spelling model, without samples or after a
    // nonzero result, prediction stays empty and the decision rests on the decoded words alone.
    if (spelling_model_ && !line.audio_data.empty()) {
        std::lock_guard<std::mutex> lock(spelling_mutex_);
        SpellingPrediction predicted;
        if (spelling_model_->predict(line.audio_data.data(), line.audio_data.size(), 16000, &predicted) == 0)
            prediction = predicted;
    }
    const SpellingResult decision =
        resolve_spelling(*line.text, reading, prediction ? &*prediction : nullptr, *spelling_vocabulary_);
    // Any other action leaves the line as it was decoded.
    if (decision.action != SpellingAction::Text) return false;
    line.text = decision.text;
    return true;
}
