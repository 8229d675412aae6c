#include "core/transcriber/transcriber.h"

#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/string-utils.h"
#include "core/transcriber/context-keyterms.h"
#include "core/transcriber/speaker-identification.h"
#include "core/transcriber/transcriber-models.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace {

constexpr const char* kKeytermsNeedStreaming =
    "Key-term biasing requires one of the streaming model architectures; the loaded model does not decode "
    "through a path that can apply it.";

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

bool Transcriber::is_model_asset_filename(const std::string& name) {
    const auto& names = model_asset_filenames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

Transcriber::Transcriber(const TranscriberOptions& options)
    : options_(options),
      spelling_vocabulary_(std::make_unique<SpellingVocabulary>()),
      keyterm_trie_(std::make_unique<KeytermBiasing>()) {
    if (options_.identify_speakers) options_.word_timestamps = true;
    next_line_id_ = random_line_id_seed();
    // Refuse detector sizes before any model is loaded: every stream needs them.
    vad_settings_ = vad_settings_from_options(options_);

    switch (options_.model_source) {
        case kModelSourceFiles:
            load_from_files(options_.model_path, options_.model_arch);
            break;
        case kModelSourceMemory:
            load_from_memory(options_.encoder_data, options_.encoder_size, options_.decoder_data,
                             options_.decoder_size, options_.tokenizer_data, options_.tokenizer_size,
                             options_.model_arch);
            break;
        case kModelSourceMemoryFiles:
            load_from_memory_files(options_.model_arch);
            break;
        case kModelSourceNone:
            break;
        default:
            fail("Invalid model source: " + std::to_string(options_.model_source));
    }
    // The model path is borrowed only for the construction.
    options_.model_path = nullptr;

    if (options_.identify_speakers) diarizer_ = make_speaker_diarizer(options_);

    load_spelling_model();
    install_initial_keyterms();
}

Transcriber::~Transcriber() = default;

// ---------------------------------------------------------------- loading

void Transcriber::load_from_files(const char* folder, int32_t model_arch) {
    namespace fs = std::filesystem;
    if (folder == nullptr) fail("Model path is null");
    if (!is_valid_model_arch(model_arch)) fail("Invalid model architecture: " + std::to_string(model_arch));
    if (!fs::exists(fs::path(folder))) fail("Model directory does not exist at path '" + std::string(folder) + "'");
    const std::string tokenizer = join_path(folder, "tokenizer.bin");
    if (!fs::exists(fs::path(tokenizer)))
        fail("Required tokenizer file does not exist at path '" + tokenizer + "'");

    if (!is_streaming_model_arch(model_arch)) {
        model_ = std::make_unique<OstrevaneModel>(options_.log_ort_run, options_.max_tokens_per_second,
                                                  options_.ort_providers, options_.coreml_cache_dir);
        const std::string encoder = join_path(folder, "encoder_model.ort");
        const std::string decoder = join_path(folder, "decoder_model_merged.ort");
        if (!fs::exists(fs::path(encoder)))
            fail("Required encoder model file does not exist at path '" + encoder + "'");
        if (!fs::exists(fs::path(decoder)))
            fail("Required decoder model file does not exist at path '" + decoder + "'");
        const int32_t result = model_->load(encoder.c_str(), decoder.c_str(), tokenizer.c_str(), model_arch);
        if (result != 0)
            fail("Failed to load Ostrevane models from " + encoder + ", " + decoder + ", " + tokenizer +
                 ". Error code: " + std::to_string(result));
        if (!options_.word_timestamps) return;
        const std::string attention = join_path(folder, "decoder_with_attention.ort");
        const std::string alignment = join_path(folder, "alignment_model.ort");
        if (fs::exists(fs::path(attention))) {
            if (model_->replace_decoder_from_path(attention.c_str()) != 0)
                OSTREVANE_LOG("Warning: Failed to load decoder_with_attention from %s\n", attention.c_str());
        } else if (fs::exists(fs::path(alignment))) {
            if (model_->load_alignment_model(alignment.c_str()) != 0)
                OSTREVANE_LOG("Warning: Failed to load alignment model from %s\n", alignment.c_str());
        } else {
            OSTREVANE_LOG("Warning: No word timestamp model found, word timestamps disabled\n");
        }
        return;
    }

    streaming_model_ = std::make_unique<OstrevaneStreamingModel>(options_.log_ort_run, options_.ort_providers,
                                                                 options_.coreml_cache_dir);
    const int32_t result = streaming_model_->load(folder, tokenizer.c_str(), model_arch);
    if (result != 0)
        fail("Failed to load Ostrevane streaming models from " + std::string(folder) +
             ". Error code: " + std::to_string(result));
    streaming_state_ = std::make_unique<StreamingState>();
    streaming_state_->reset(streaming_model_->config);
    const std::string attention = join_path(folder, "decoder_kv_with_attention.ort");
    if (options_.word_timestamps && fs::exists(fs::path(attention))) {
        if (streaming_model_->replace_decoder_kv_from_path(attention.c_str()) != 0)
            OSTREVANE_LOG("Warning: Failed to load decoder_kv_with_attention from %s\n", attention.c_str());
    }
}

void Transcriber::load_from_memory_files(int32_t model_arch) {
    if (!is_valid_model_arch(model_arch)) fail("Invalid model architecture: " + std::to_string(model_arch));
    FileInformationMap& files = options_.files;
    const auto has = [&](const std::string& name) { return files.entries.count(name) > 0; };
    struct Bytes {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };
    const auto require = [&](const std::string& name) {
        if (!has(name))
            fail("Required model asset '" + name + "' was not supplied to the in-memory transcriber loader");
        Bytes bytes;
        files.load(name, &bytes.data, &bytes.size);
        return bytes;
    };
    const auto optional = [&](const std::string& name) {
        Bytes bytes;
        if (has(name)) files.load(name, &bytes.data, &bytes.size);
        return bytes;
    };

    const Bytes tokenizer = require("tokenizer.bin");
    if (!is_streaming_model_arch(model_arch)) {
        const Bytes encoder = require("encoder_model.ort");
        const Bytes decoder = require("decoder_model_merged.ort");
        model_ = std::make_unique<OstrevaneModel>(options_.log_ort_run, options_.max_tokens_per_second,
                                                  options_.ort_providers, options_.coreml_cache_dir);
        const int32_t result = model_->load_from_memory(encoder.data, encoder.size, decoder.data, decoder.size,
                                                        tokenizer.data, tokenizer.size, model_arch);
        if (result != 0) fail("Failed to load Ostrevane models from memory. Error code: " + std::to_string(result));
        if (!options_.word_timestamps) return;
        if (has("decoder_with_attention.ort")) {
            const Bytes attention = optional("decoder_with_attention.ort");
            if (replace_decoder_from_memory(*model_, attention.data, attention.size) != 0)
                OSTREVANE_LOG("Warning: Failed to load %s from memory\n", "decoder_with_attention.ort");
        } else if (has("alignment_model.ort")) {
            const Bytes alignment = optional("alignment_model.ort");
            if (model_->load_alignment_model_from_memory(alignment.data, alignment.size) != 0)
                OSTREVANE_LOG("Warning: Failed to load alignment model from memory\n");
        } else {
            OSTREVANE_LOG("Warning: No word timestamp model supplied in memory, word timestamps disabled\n");
        }
        return;
    }

    Bytes frontend, weights;
    if (has("frontend.model.ort") && has("frontend.weights.ort")) {
        frontend = require("frontend.model.ort");
        weights = require("frontend.weights.ort");
    } else {
        frontend = require("frontend.ort");
    }
    const Bytes encoder = require("encoder.ort");
    const Bytes adapter = require("adapter.ort");
    const Bytes cross_kv = require("cross_kv.ort");
    const Bytes decoder_kv = require("decoder_kv.ort");
    const Bytes config = require("streaming_config.json");

    streaming_model_ = std::make_unique<OstrevaneStreamingModel>(options_.log_ort_run, options_.ort_providers,
                                                                 options_.coreml_cache_dir);
    int32_t result = streaming_model_->load_config_from_string(
        std::string(reinterpret_cast<const char*>(config.data), config.size));
    if (result != 0) fail("Failed to parse streaming_config.json from memory. Error code: " + std::to_string(result));
    result = streaming_model_->load_from_memory(frontend.data, frontend.size, encoder.data, encoder.size,
                                                adapter.data, adapter.size, cross_kv.data, cross_kv.size,
                                                decoder_kv.data, decoder_kv.size, tokenizer.data, tokenizer.size,
                                                streaming_model_->config, model_arch, weights.data, weights.size);
    if (result != 0)
        fail("Failed to load Ostrevane streaming models from memory. Error code: " + std::to_string(result));
    streaming_state_ = std::make_unique<StreamingState>();
    streaming_state_->reset(streaming_model_->config);
    if (options_.word_timestamps && has("decoder_kv_with_attention.ort")) {
        const Bytes attention = optional("decoder_kv_with_attention.ort");
        if (replace_decoder_kv_from_memory(*streaming_model_, attention.data, attention.size) != 0)
            OSTREVANE_LOG("Warning: Failed to load %s from memory\n", "decoder_kv_with_attention.ort");
    }
}

void Transcriber::load_from_memory(const uint8_t* encoder, uint64_t encoder_size, const uint8_t* decoder,
                                   uint64_t decoder_size, const uint8_t* tokenizer, uint64_t tokenizer_size,
                                   int32_t model_arch) {
    if (is_streaming_model_arch(model_arch))
        fail("Streaming models cannot be loaded from memory with the current API. Use load_from_files instead.");
    model_ = std::make_unique<OstrevaneModel>(options_.log_ort_run, options_.max_tokens_per_second,
                                              options_.ort_providers, options_.coreml_cache_dir);
    const int32_t result =
        model_->load_from_memory(encoder, encoder_size, decoder, decoder_size, tokenizer, tokenizer_size, model_arch);
    if (result != 0) fail("Failed to load Ostrevane models from memory. Error code: " + std::to_string(result));
}

void Transcriber::load_spelling_model() {
    const uint8_t* data = options_.spelling_model_data;
    size_t size = options_.spelling_model_size;
    if ((data == nullptr || size == 0) && options_.files.entries.count("spelling_cnn.ort") > 0)
        options_.files.load("spelling_cnn.ort", &data, &size);
    int32_t result = 0;
    if (data != nullptr && size > 0) {
        spelling_model_ = std::make_unique<SpellingModel>(options_.log_ort_run, options_.ort_providers,
                                                          options_.coreml_cache_dir);
        result = spelling_model_->load_from_memory(data, size);
    } else if (!options_.spelling_model_path.empty()) {
        spelling_model_ = std::make_unique<SpellingModel>(options_.log_ort_run, options_.ort_providers,
                                                          options_.coreml_cache_dir);
        result = spelling_model_->load(options_.spelling_model_path.c_str());
    }
    if (result != 0) {
        spelling_model_.reset();
        fail("Failed to load spelling model. Error code: " + std::to_string(result));
    }
}

void Transcriber::install_initial_keyterms() {
    if (options_.context.empty()) {
        if (!options_.keyterms.empty()) set_keyterms(options_.keyterms);
        return;
    }
    std::vector<std::string> terms = options_.keyterms;
    if (streaming_model_) {
        const std::vector<std::string> picked = keyterms_from_context(options_.context, options_.context_max_terms);
        terms.insert(terms.end(), picked.begin(), picked.end());
    } else if (model_) {
        fail(kKeytermsNeedStreaming);
    }
    set_keyterms(terms);
}

// ---------------------------------------------------------------- key terms

void Transcriber::set_keyterms(const std::vector<std::string>& terms) {
    std::lock_guard<std::mutex> lock(keyterm_mutex_);
    options_.keyterms = terms;
    keyterm_trie_->clear();
    keyterm_trie_->boost = options_.keyterm_boost;
    {
        // The next streaming decode of a line is then not speculative.
        std::lock_guard<std::mutex> state_lock(streaming_mutex_);
        line_tokens_.clear();
    }
    if (terms.empty()) return;
    if (!streaming_model_) {
        if (model_) fail(kKeytermsNeedStreaming);
        return;
    }
    for (const std::string& term : terms) {
        for (const std::string& variant : keyterm_variants(term)) {
            const std::vector<int32_t> ids = streaming_model_->text_to_tokens(variant);
            if (!ids.empty()) keyterm_trie_->insert(ids);
        }
    }
    if (options_.log_output_text)
        OSTREVANE_LOG("Compiled %zu key terms for contextual biasing (boost %.2f)", terms.size(),
                      static_cast<double>(options_.keyterm_boost));
}

std::vector<std::string> Transcriber::keyterms() {
    std::lock_guard<std::mutex> lock(keyterm_mutex_);
    return options_.keyterms;
}

std::vector<std::string> Transcriber::keyterms_from_context(const std::string& context, int32_t max_terms) {
    if (!streaming_model_) {
        if (model_) fail(kKeytermsNeedStreaming);
        return {};
    }
    OstrevaneStreamingModel* model = streaming_model_.get();
    return ::keyterms_from_context(context, max_terms, [model](const std::string& text) -> uint64_t {
        try {
            return model->text_to_tokens(text).size();
        } catch (const std::exception&) {
            return 0;
        }
    });
}

void Transcriber::set_context(const std::string& context, int32_t max_terms) {
    set_keyterms(keyterms_from_context(context, max_terms));
}

// ---------------------------------------------------------------- streams

std::unique_ptr<TranscriberStream> Transcriber::make_stream(uint32_t id) {
    return std::make_unique<TranscriberStream>(std::make_unique<VoiceActivityDetector>(vad_settings_), id,
                                               options_.save_input_wav_path);
}

void Transcriber::throw_stream_not_found(int32_t id) {
    std::string message = "Stream with ID " + std::to_string(id) + " not found in " + std::to_string(streams_.size()) +
                          " streams: ";
    for (const auto& [stream_id, stream] : streams_) {
        char address[32];
        std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(stream.get()));
        message += "ID: " + std::to_string(stream_id) + ", Address: " + address + "\n";
    }
    fail(message);
}

TranscriberStream& Transcriber::find_stream(int32_t id) {
    const auto it = streams_.find(id);
    if (it == streams_.end()) throw_stream_not_found(id);
    return *it->second;
}

int32_t Transcriber::create_stream() {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    const int32_t id = next_stream_id_;
    std::unique_ptr<TranscriberStream> stream = make_stream(static_cast<uint32_t>(id));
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
    if (has_diarization_stream(stream)) diarizer_->reset_stream(stream.diarizer_stream_id);
}

void Transcriber::stop_stream(int32_t id) {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    TranscriberStream& stream = find_stream(id);
    {
        std::lock_guard<std::mutex> stream_lock(stream.mutex);
        stream.vad->deactivate();
    }
    stream.save_audio_data_to_wav(nullptr, 0, 0);
    if (has_diarization_stream(stream)) {
        // The audio still pending goes to the diarizer now; the transcribe
        // call that takes it after the stop does not hand it over again.
        diarizer_->add_audio_to_stream(stream.diarizer_stream_id, stream.pending_audio.data(),
                                       stream.pending_audio.size(), 16000);
        diarizer_->finish_stream(stream.diarizer_stream_id);
    }
}

void Transcriber::free_stream(int32_t id) {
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
    if (sample_rate <= 0) fail("Transcriber: the sample rate must be above 0, not " + std::to_string(sample_rate));
    if (count > 0 && samples == nullptr) fail("Transcriber: no samples given for " + std::to_string(count));
    stream.add_audio_to_stream(samples, count, static_cast<uint32_t>(sample_rate));
}

uint64_t Transcriber::stream_complete_segment_bytes(int32_t id) {
    std::lock_guard<std::mutex> lock(streams_mutex_);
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
    return diarizer_ && stream.diarizer_stream_id >= 0;
}

void Transcriber::refresh_speakers(TranscriberStream& stream) {
    if (!has_diarization_stream(stream)) return;
    const std::vector<SpeakerSpan> spans = diarizer_->get_speaker_spans(stream.diarizer_stream_id);
    if (apply_speaker_spans(spans, *stream.transcript)) update_transcript(*stream.transcript);
}

// ---------------------------------------------------------------- transcription

namespace {

// The detector's segments, with audio only for those that changed.
std::vector<VoiceActivitySegment> copy_segments(const VoiceActivityDetector& vad, bool all_audio) {
    std::vector<VoiceActivitySegment> copies;
    copies.reserve(vad.segments().size());
    for (const VoiceActivitySegment& segment : vad.segments()) {
        VoiceActivitySegment copy;
        copy.start_time = segment.start_time;
        copy.end_time = segment.end_time;
        copy.is_complete = segment.is_complete;
        copy.just_updated = segment.just_updated;
        if (all_audio || segment.just_updated) copy.audio_data = segment.audio_data;
        copies.push_back(std::move(copy));
    }
    return copies;
}

}  // namespace

void Transcriber::transcribe_stream(int32_t id, uint32_t flags, Transcript** out) {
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
        due = !pending.empty() &&
              (static_cast<float>(pending.size()) / 16000.0f >= options_.transcription_interval ||
               (flags & kTranscribeNow) != 0 || !active);
        // A stream stopped in the middle of speech has a segment to close and
        // decode whole, even with nothing pending.
        if (!active && open_segment) due = true;
        if (due) audio.swap(stream->pending_audio);
    }

    std::string error;
    if (!due) {
        stream->transcript->clear_update_flags();
        refresh_speakers(*stream);
        if (!active) {
            {
                std::lock_guard<std::mutex> stream_lock(stream->mutex);
                stream->vad->stop();
            }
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
        if (!options_.return_audio_data) {
            std::lock_guard<std::mutex> stream_lock(stream->mutex);
            stream->vad->release_completed_audio();
        }
        refresh_speakers(*stream);
    }
    if (out != nullptr) *out = stream->transcript->public_transcript();
    if (!error.empty()) fail(error);
}

void Transcriber::transcribe_without_streaming(const float* samples, uint64_t count, int32_t sample_rate,
                                               uint32_t flags, Transcript** out) {
    if (sample_rate <= 0) fail("Transcriber: the sample rate must be above 0, not " + std::to_string(sample_rate));
    if (count > 0 && samples == nullptr) fail("Transcriber: no samples given for " + std::to_string(count));
    std::lock_guard<std::mutex> lock(batch_mutex_);
    if (!batch_stream_) batch_stream_ = make_stream(kBatchStreamId);
    TranscriberStream& stream = *batch_stream_;
    if (!stream.save_dir.empty()) {
        stream.save_audio_data_to_wav(samples, count, static_cast<uint32_t>(sample_rate));
        stream.save_audio_data_to_wav(nullptr, 0, 0);
    }
    std::vector<VoiceActivitySegment> segments;
    {
        std::lock_guard<std::mutex> stream_lock(stream.mutex);
        stream.start();
        stream.vad->process_audio(samples, count, sample_rate);
        // The whole buffer is all there is: speech that runs to its end is a
        // finished segment.
        stream.vad->stop();
        segments = copy_segments(*stream.vad, true);
    }
    const std::string error = update_transcript_from_segments(segments, stream, flags, false);
    if (diarizer_) {
        const std::vector<SpeakerSpan> spans = diarizer_->diarize(samples, count, sample_rate);
        apply_speaker_spans(spans, *stream.transcript);
        update_transcript(*stream.transcript);
    }
    if (out != nullptr) *out = stream.transcript->public_transcript();
    if (!error.empty()) fail(error);
}

std::string Transcriber::update_transcript_from_segments(const std::vector<VoiceActivitySegment>& segments,
                                                         TranscriberStream& stream, uint32_t flags,
                                                         bool detector_active) {
    StreamTranscript& transcript = *stream.transcript;
    transcript.clear_update_flags();
    std::string first_error;
    for (size_t i = 0; i < segments.size(); ++i) {
        const VoiceActivitySegment& segment = segments[i];
        if (!segment.just_updated) continue;
        std::lock_guard<std::mutex> lock(transcript.mutex);
        TranscriberLine line;
        line.start_time = segment.start_time;
        line.duration = segment.end_time - segment.start_time;
        line.is_complete = segment.is_complete;
        line.is_updated = segment.just_updated;
        while (transcript.line_ids.size() <= i) transcript.line_ids.push_back(next_line_id_.fetch_add(1));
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
        const auto elapsed = std::chrono::steady_clock::now() - began;
        line.last_transcription_latency_ms =
            static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

        if (options_.return_audio_data || (flags & kTranscribeSpelling) != 0) line.audio_data = segment.audio_data;
        if ((flags & kTranscribeSpelling) != 0 && line.is_complete) {
            try {
                apply_spelling_mode(line);
            } catch (const std::exception& error) {
                if (first_error.empty()) first_error = error.what();
            }
        }
        transcript.upsert_line(std::move(line));
    }
    if (detector_active) {
        update_transcript(transcript);
    } else {
        transcript.complete_all_lines();
        update_transcript(transcript);
    }
    return first_error;
}

std::optional<std::string> Transcriber::decode_segment(const VoiceActivitySegment& segment, TranscriberLine& line) {
    const float* samples = segment.audio_data.data();
    const uint64_t count = segment.audio_data.size();
    if (is_streaming_model_arch(options_.model_arch) && streaming_model_)
        return transcribe_segment_with_streaming_model(samples, count, line.id, segment.is_complete,
                                                       options_.word_timestamps ? &line : nullptr);
    if (!model_) return std::nullopt;
    if (!segment.is_complete && !options_.decode_incomplete_lines) return std::string();
    return transcribe_segment_without_streaming(samples, count, segment.is_complete, line);
}

std::string Transcriber::transcribe_segment_without_streaming(const float* samples, uint64_t count,
                                                              bool is_complete, TranscriberLine& line) {
    std::lock_guard<std::mutex> lock(model_mutex_);
    const char* text = nullptr;
    const int32_t result = model_->transcribe(samples, count, &text);
    if (result != 0) {
        OSTREVANE_LOG("Failed to transcribe: %d", result);
        fail("Failed to transcribe: " + std::to_string(result));
    }
    const std::string decoded = text != nullptr ? text : "";
    if (options_.log_output_text) OSTREVANE_LOG("Transcribed text: '%s'", decoded.c_str());
    if (options_.word_timestamps && is_complete) {
        std::vector<WordTiming> words;
        if (model_->compute_word_timestamps(static_cast<float>(count) / 16000.0f, words) == 0 && !words.empty()) {
            for (WordTiming& word : words) {
                word.start += line.start_time;
                word.end += line.start_time;
            }
            line.words = std::move(words);
        }
    }
    return sanitize_utf8(decoded);
}

std::string Transcriber::transcribe_segment_with_streaming_model(const float* samples, uint64_t count,
                                                                 uint64_t line_id, bool is_complete,
                                                                 TranscriberLine* line) {
    if (count == 0 || !streaming_model_) return std::string();
    std::lock_guard<std::mutex> keyterm_lock(keyterm_mutex_);
    std::lock_guard<std::mutex> state_lock(streaming_mutex_);
    OstrevaneStreamingModel& model = *streaming_model_;
    StreamingState& state = *streaming_state_;
    const StreamingConfig& config = model.config;

    const bool same_line = current_line_id_ == static_cast<int64_t>(line_id);
    if (!same_line) {
        state.reset(config);
        current_line_id_ = static_cast<int64_t>(line_id);
        consumed_samples_ = 0;
        line_tokens_.clear();
    }
    try {
        constexpr uint64_t kChunk = 1280;
        if (consumed_samples_ < count || is_complete) {
            while (count - consumed_samples_ >= kChunk) {
                const int32_t result = model.process_audio_chunk(&state, samples + consumed_samples_, kChunk);
                if (result != 0) {
                    OSTREVANE_LOG("Failed to process audio chunk: %d", result);
                    fail("Failed to process audio chunk: " + std::to_string(result));
                }
                consumed_samples_ += kChunk;
            }
            // The end of a finished segment is heard too: its last, shorter
            // piece goes in before the final encode.
            if (is_complete && consumed_samples_ < count) {
                const int32_t result =
                    model.process_audio_chunk(&state, samples + consumed_samples_, count - consumed_samples_);
                if (result != 0) {
                    OSTREVANE_LOG("Failed to process audio chunk: %d", result);
                    fail("Failed to process audio chunk: " + std::to_string(result));
                }
                consumed_samples_ = count;
            }
            const int32_t result = model.encode(&state, is_complete);
            if (result != 0) {
                OSTREVANE_LOG("Failed to encode: %d", result);
                fail("Failed to encode: " + std::to_string(result));
            }
        }
        if (state.memory_len == 0 || (!is_complete && !options_.decode_incomplete_lines)) return std::string();

        model.reset_decoder(&state);
        const double seconds = static_cast<double>(count) / 16000.0;
        const int64_t budget =
            std::min<int64_t>(static_cast<int64_t>(std::ceil(seconds * options_.max_tokens_per_second)), 256);
        KeytermBiasing* trie = keyterm_trie_->term_count > 0 ? keyterm_trie_.get() : nullptr;

        std::vector<int32_t> tokens = {config.bos_id};
        if (options_.use_speculative_decoding && same_line && !line_tokens_.empty()) {
            std::vector<int32_t> hypothesis;
            for (int32_t token : line_tokens_)
                if (token != config.bos_id && token != config.eos_id) hypothesis.push_back(token);
            int32_t* decoded = nullptr;
            int32_t decoded_count = 0;
            const int32_t result = model.decode_full(&state, hypothesis.data(), static_cast<int32_t>(hypothesis.size()),
                                                     &decoded, &decoded_count, trie);
            if (result != 0) {
                std::free(decoded);
                OSTREVANE_LOG("Speculative decode_full failed: %d", result);
                fail("Speculative decode_full failed: " + std::to_string(result));
            }
            if (decoded != nullptr) tokens.insert(tokens.end(), decoded, decoded + decoded_count);
            std::free(decoded);
        } else {
            const int32_t vocab = config.vocab_size;
            std::vector<float> logits(static_cast<size_t>(std::max(vocab, 1)));
            if (trie != nullptr) trie->reset_state();
            int32_t previous = config.bos_id;
            for (int64_t step = 0; step < budget; ++step) {
                if (model.decode_step(&state, previous, logits.data()) != 0) break;
                if (trie != nullptr) trie->apply(logits.data(), vocab);
                int32_t best = 0;
                for (int32_t v = 1; v < vocab; ++v)
                    if (logits[static_cast<size_t>(v)] > logits[static_cast<size_t>(best)]) best = v;
                tokens.push_back(best);
                if (best == config.eos_id) break;
                if (trie != nullptr) trie->advance(best);
                previous = best;
            }
        }
        line_tokens_ = tokens;
        if (line != nullptr) add_streaming_word_timestamps(count, *line);
        const std::string text = model.tokens_to_text(tokens);
        if (options_.log_output_text) OSTREVANE_LOG("Streaming model transcribed text: '%s'", text.c_str());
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

void Transcriber::add_streaming_word_timestamps(uint64_t count, TranscriberLine& line) {
    OstrevaneStreamingModel& model = *streaming_model_;
    const int64_t layers = model.config.depth;
    const int64_t heads = model.cross_attention_heads;
    const int64_t frames = model.cross_attention_frames;
    const int64_t rows = model.cross_attention_count;
    if (layers > 0 && rows > 0 && !line_tokens_.empty()) {
        const int64_t steps = rows / layers;
        const size_t needed = static_cast<size_t>(std::max<int64_t>(steps, 0) * layers * heads * frames);
        if (steps >= 1 && heads >= 1 && frames >= 1 && model.cross_attention_weights.size() >= needed) {
            // Recorded step by step (layers, then heads, within a step); the
            // aligner reads layers outermost, then heads, steps and frames.
            std::vector<float> ordered(needed);
            const float* source = model.cross_attention_weights.data();
            for (int64_t t = 0; t < steps; ++t)
                for (int64_t l = 0; l < layers; ++l)
                    for (int64_t h = 0; h < heads; ++h)
                        std::copy_n(source + ((t * layers + l) * heads + h) * frames, frames,
                                    ordered.data() + ((l * heads + h) * steps + t) * frames);
            const float seconds_per_frame = static_cast<float>(count) / 16000.0f / static_cast<float>(frames);
            std::vector<WordTiming> words = align_words_from_cross_attention(
                ordered.data(), static_cast<int32_t>(layers), static_cast<int32_t>(heads),
                static_cast<int32_t>(steps), static_cast<int32_t>(frames), line_tokens_, seconds_per_frame,
                *model.tokenizer, model.config.eos_id);
            if (!words.empty()) {
                for (WordTiming& word : words) {
                    word.start += line.start_time;
                    word.end += line.start_time;
                }
                line.words = std::move(words);
            }
        }
    }
    discard_cross_attention(model);
}

// ---------------------------------------------------------------- spelling

bool Transcriber::apply_spelling_mode(TranscriberLine& line) {
    if (!line.text) return false;
    const SpellingResult reading = spelling_vocabulary_->interpret(*line.text);
    std::optional<SpellingPrediction> prediction;
    if (spelling_model_ && !line.audio_data.empty()) {
        std::lock_guard<std::mutex> lock(spelling_mutex_);
        SpellingPrediction predicted;
        if (spelling_model_->predict(line.audio_data.data(), line.audio_data.size(), 16000, &predicted) == 0)
            prediction = predicted;
    }
    const SpellingResult decision =
        resolve_spelling(*line.text, reading, prediction ? &*prediction : nullptr, *spelling_vocabulary_);
    if (decision.action != SpellingAction::Text) return false;
    line.text = decision.text;
    return true;
}

// ---------------------------------------------------------------- text

std::string sanitize_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        if (lead < 0x80) length = 1;
        else if ((lead & 0xE0) == 0xC0) length = 2;
        else if ((lead & 0xF0) == 0xE0) length = 3;
        else if ((lead & 0xF8) == 0xF0) length = 4;
        bool valid = length > 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out.push_back('?');
            i += 1;
        }
    }
    return out;
}
