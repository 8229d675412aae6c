#pragma once

// The speech library's recogniser. One Transcriber owns at most one
// recognition model (non-streaming or streaming), an optional spelling model,
// the compiled key terms, and any number of streams, each with its own voice
// activity detector and transcript. Audio enters at any rate and is converted
// to 16000 Hz.
//
// Thread safety: any thread may call any member. Locks, outermost first: the
// streams lock or the one-shot lock; a stream's detector lock; its transcript
// lock; then the key-term lock before the streaming-state lock, or the model
// lock, or the spelling lock. Callers transcribe each stream from one thread
// at a time.
//
// Model bytes given in memory (the legacy buffers and the caller buffers of
// the asset map) are used in place: they must stay valid and unchanged until
// the Transcriber is destroyed.

#include "core/transcriber/transcriber-options.h"
#include "core/transcriber/transcriber-stream.h"
#include "core/transcriber/transcript.h"
#include "core/transcriber/utf8-text.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrevane {
class SpeakerDiarizer;
}
class KeytermBiasing;
class OstrevaneModel;
class SpellingModel;
class SpellingVocabulary;
class StreamingLineDecoder;

// Flags of the transcribe calls.
enum : uint32_t {
    kTranscribeNow = 1,       // stream calls: transcribe even less than transcription_interval of audio
    kTranscribeSpelling = 2,  // lines keep their audio; complete lines are read as spelled input
};

class Transcriber {
public:
    // Builds everything the options ask for or throws std::runtime_error with
    // the reason; nothing half-built survives a failure.
    explicit Transcriber(const TranscriberOptions& options);
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    // Streams get ids 1, 2, 3, ... never reused. A new stream is not started.
    int32_t create_stream();
    // Empties the stream's transcript and (re)starts its detector.
    void start_stream(int32_t id);
    // Stops accepting audio and writes the recording out; the next
    // transcribe_stream closes the last segment and completes every line.
    void stop_stream(int32_t id);
    // An id that names no stream changes nothing.
    void free_stream(int32_t id);
    // Only while the stream is started; the samples are copied.
    void add_audio_to_stream(int32_t id, const float* samples, uint64_t count, int32_t sample_rate);
    // Bytes of audio held by the stream's completed segments or by all of
    // them; 0 for an id that names no stream.
    uint64_t stream_complete_segment_bytes(int32_t id);
    uint64_t stream_segment_bytes(int32_t id);

    // Transcribes the stream when enough audio is pending (or flags has
    // kTranscribeNow, or the stream was stopped) and sets *out (when out is
    // not null) to the stream's transcript, valid until the next transcribe,
    // start or free of the stream. A decode failure throws after every other
    // line was stored: the stream stays usable.
    void transcribe_stream(int32_t id, uint32_t flags, Transcript** out);
    // Transcribes a whole buffer; *out stays valid until the next call.
    void transcribe_without_streaming(const float* samples, uint64_t count, int32_t sample_rate, uint32_t flags,
                                      Transcript** out);

    // Replaces the key terms. A non-empty list needs a streaming model (or no
    // model, where the terms are kept and not applied).
    void set_keyterms(const std::vector<std::string>& terms);
    // Replaces the key terms with at most max_terms picked from the text.
    void set_context(const std::string& context, int32_t max_terms);
    std::vector<std::string> keyterms_from_context(const std::string& context, int32_t max_terms);

    // The spelling mode of one complete line: true when its text was replaced.
    bool apply_spelling_mode(TranscriberLine& line);

    const TranscriberOptions& options() const { return options_; }
    std::vector<std::string> keyterms();

    // The asset names that the in-memory loader accepts, in their fixed order.
    static const std::vector<std::string>& model_asset_filenames();
    static bool is_model_asset_filename(const std::string& name);

private:
    void install_initial_keyterms();

    std::unique_ptr<TranscriberStream> make_stream(uint32_t id);
    // The stream has a stream of its own in the speaker diarizer.
    bool has_diarization_stream(const TranscriberStream& stream) const;
    // Clips the diarizer's current spans to the stream's lines; rebuilds the
    // public transcript when a line's speakers changed.
    void refresh_speakers(TranscriberStream& stream);
    TranscriberStream& find_stream(int32_t id);  // the caller holds streams_mutex_
    [[noreturn]] void throw_stream_not_found(int32_t id);

    // Turns the changed segments into lines of the stream. A segment whose
    // decode fails still gets its line (without text); the first failure's
    // message is returned, empty when every segment decoded.
    std::string update_transcript_from_segments(const std::vector<VoiceActivitySegment>& segments,
                                                TranscriberStream& stream, uint32_t flags, bool detector_active);
    // The line's text (and words) from the loaded model; no value without one.
    std::optional<std::string> decode_segment(const VoiceActivitySegment& segment, TranscriberLine& line);
    std::string transcribe_segment_with_streaming_model(const float* samples, uint64_t count, uint64_t line_id,
                                                        bool is_complete, TranscriberLine& line);
    std::string transcribe_segment_without_streaming(const float* samples, uint64_t count, bool is_complete,
                                                     TranscriberLine& line);

    TranscriberOptions options_;  // declared first: the models read their buffers from it
    std::unique_ptr<OstrevaneModel> model_;
    std::mutex model_mutex_;
    std::unique_ptr<StreamingLineDecoder> streaming_;
    std::unique_ptr<SpellingModel> spelling_model_;
    std::mutex spelling_mutex_;
    std::unique_ptr<SpellingVocabulary> spelling_vocabulary_;
    std::unique_ptr<KeytermBiasing> keyterm_trie_;
    std::mutex keyterm_mutex_;  // guards keyterm_trie_ and the key terms; held around every streaming decode

    VadSettings vad_settings_;
    std::map<int32_t, std::unique_ptr<TranscriberStream>> streams_;
    int32_t next_stream_id_ = 1;
    std::mutex streams_mutex_;
    std::atomic<uint64_t> next_line_id_{0};
    std::unique_ptr<TranscriberStream> batch_stream_;
    std::mutex batch_mutex_;
    // Only with identify_speakers; its lock comes after every other.
    std::unique_ptr<ostrevane::SpeakerDiarizer> diarizer_;
};
