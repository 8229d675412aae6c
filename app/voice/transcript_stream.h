#pragma once

// The program's side of the speech library's recognition functions: one
// loaded transcriber, its streams, owned copies of their transcripts and one
// event per change seen in a line. Everything runs in the calling thread and
// keeps no lock: a client and its streams are used from one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/voice/ostrevane_client.h"
#include "ostrevane.h"

namespace ostrevane {

struct ClientTranscriptWord {
    std::string text;
    float start = 0;
    float end = 0;
    float confidence = 0;
};

struct ClientTranscriptLine {
    std::string text;
    float start_time = 0;
    float duration = 0;
    uint64_t id = 0;
    bool is_complete = false;
    bool is_updated = false;
    bool is_new = false;
    bool has_text_changed = false;
    bool have_speakers_changed = false;
    uint32_t last_transcription_latency_ms = 0;
    std::vector<TranscriptSpeakerSpan> speaker_spans;
    std::vector<float> audio;
    std::vector<ClientTranscriptWord> words;
};

ClientTranscriptLine copy_transcript_line(const TranscriptLine& line);
std::vector<ClientTranscriptLine> copy_transcript(const Transcript* transcript);

struct TranscriptEvent {
    ClientTranscriptLine line;
    uint32_t stream_id = 0;
    uint32_t type = 0;
    TranscriptEvent(ClientTranscriptLine l, uint32_t id, uint32_t t) : line(std::move(l)), stream_id(id), type(t) {}
    virtual ~TranscriptEvent() = default;
};

struct LineStarted : TranscriptEvent {
    LineStarted(ClientTranscriptLine l, uint32_t id) : TranscriptEvent(std::move(l), id, 0) {}
};
struct LineUpdated : TranscriptEvent {
    LineUpdated(ClientTranscriptLine l, uint32_t id) : TranscriptEvent(std::move(l), id, 1) {}
};
struct LineTextChanged : TranscriptEvent {
    LineTextChanged(ClientTranscriptLine l, uint32_t id) : TranscriptEvent(std::move(l), id, 2) {}
};
struct LineSpeakersChanged : TranscriptEvent {
    LineSpeakersChanged(ClientTranscriptLine l, uint32_t id) : TranscriptEvent(std::move(l), id, 3) {}
};
struct LineCompleted : TranscriptEvent {
    LineCompleted(ClientTranscriptLine l, uint32_t id) : TranscriptEvent(std::move(l), id, 4) {}
};
struct Error : TranscriptEvent {
    std::string message;
    Error(std::string m, uint32_t id) : TranscriptEvent({}, id, 5), message(std::move(m)) {}
};

class TranscriptEventListener {
public:
    virtual ~TranscriptEventListener() = default;
    virtual void on_line_started(const TranscriptEvent& event) = 0;
    virtual void on_line_updated(const TranscriptEvent& event) = 0;
    virtual void on_line_text_changed(const TranscriptEvent& event) = 0;
    virtual void on_line_speakers_changed(const TranscriptEvent& event) = 0;
    virtual void on_line_completed(const TranscriptEvent& event) = 0;
    virtual void on_error(const TranscriptEvent& event) = 0;
};

class TranscriptStream;

class TranscriberClient {
public:
    // Loads the transcriber; throws OstrevaneException when the library cannot.
    TranscriberClient(std::string model_path, uint32_t model_arch, double update_interval,
                      const std::string& spelling_model_path, const OptionPairs& options);
    ~TranscriberClient();
    TranscriberClient(const TranscriberClient&) = delete;
    TranscriberClient& operator=(const TranscriberClient&) = delete;

    std::unique_ptr<TranscriptStream> create_stream(double update_interval, uint32_t flags);
    // Throws OstrevaneException for a negative code.
    static void check(int32_t code);

    int32_t handle() const { return handle_; }
    const std::string& model_path() const { return model_path_; }
    uint32_t model_arch() const { return model_arch_; }
    double update_interval() const { return update_interval_; }

private:
    int32_t handle_ = -1;
    std::string model_path_;
    uint32_t model_arch_ = 0;
    double update_interval_ = 0;
    std::unique_ptr<TranscriptStream> default_stream_;
};

class TranscriptStream {
public:
    using Callback = std::function<void(const TranscriptEvent&)>;

    // Creates a stream in the client's transcriber; throws OstrevaneException.
    TranscriptStream(TranscriberClient& client, double update_interval, uint32_t flags);
    ~TranscriptStream();
    TranscriptStream(const TranscriptStream&) = delete;
    TranscriptStream& operator=(const TranscriptStream&) = delete;

    void start();
    // Feeds audio; transcribes by itself once update_interval seconds were
    // added since the last time it did.
    void add_audio(const std::vector<float>& samples, int sample_rate);
    // The stream's transcript, after its events were raised.
    std::vector<ClientTranscriptLine> update(uint32_t flags);
    void raise_events(const std::vector<ClientTranscriptLine>& lines);
    void notify(const TranscriptEvent& event);
    void close();
    void clear_listeners();
    static void check(int32_t code) { TranscriberClient::check(code); }

    void add_listener(TranscriptEventListener* listener) { listeners_.push_back(listener); }
    void add_callback(Callback callback) { callbacks_.push_back(std::move(callback)); }
    int32_t stream_id() const { return stream_id_; }
    double seconds_added() const { return seconds_added_; }

private:
    void hand_error(const std::exception& e, const void* source);

    TranscriberClient* client_;
    int32_t stream_id_ = -1;
    double update_interval_;
    double seconds_added_ = 0;
    double seconds_at_last_update_ = 0;
    std::vector<TranscriptEventListener*> listeners_;
    std::vector<Callback> callbacks_;
};

}  // namespace ostrevane
