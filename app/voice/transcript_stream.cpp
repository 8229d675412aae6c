/*
 * Wraps the C transcriber API in owning C++ objects and turns its transcripts into events. A
 * client loads the model and holds its handle; each stream borrows that client by pointer, so the
 * client must outlive the streams it creates. Audio added to a stream leads to an update once
 * enough seconds have gathered. The update copies the transcript out of the C structures, then
 * tells listeners and callbacks what changed in each line. Negative codes from the load, create,
 * start, add and transcribe calls become exceptions.
 */
#include "app/voice/transcript_stream.h"

#include <stdexcept>
#include <utility>

namespace ostrevane {

// Null pointers and zero counts leave the matching member as it was default-built, so a line
// without words or audio still copies.
ClientTranscriptLine copy_transcript_line(const TranscriptLine& line) {
    ClientTranscriptLine out;
    if (line.text) out.text = line.text;
    out.start_time = line.start_time;
    out.duration = line.duration;
    out.id = line.id;
    out.is_complete = line.is_complete != 0;
    out.is_updated = line.is_updated != 0;
    out.is_new = line.is_new != 0;
    out.has_text_changed = line.has_text_changed != 0;
    out.have_speakers_changed = line.have_speakers_changed != 0;
    out.last_transcription_latency_ms = line.last_transcription_latency_ms;
    if (line.speaker_spans && line.speaker_span_count > 0)
        out.speaker_spans.assign(line.speaker_spans, line.speaker_spans + line.speaker_span_count);
    if (line.audio_data && line.audio_data_count > 0)
        out.audio.assign(line.audio_data, line.audio_data + line.audio_data_count);
    if (line.words && line.word_count > 0) {
        out.words.reserve(line.word_count);
        for (uint64_t i = 0; i < line.word_count; ++i) {
            const TranscriptWord& w = line.words[i];
            // A word without text is kept as an empty one, so the copy has as many words as the
            // source, with their timings.
            out.words.push_back({w.text ? w.text : "", w.start, w.end, w.confidence});
        }
    }
    return out;
}

std::vector<ClientTranscriptLine> copy_transcript(const Transcript* transcript) {
    std::vector<ClientTranscriptLine> lines;
    if (!transcript || !transcript->lines) return lines;
    lines.reserve(transcript->line_count);
    for (uint64_t i = 0; i < transcript->line_count; ++i) lines.push_back(copy_transcript_line(transcript->lines[i]));
    return lines;
}

TranscriberClient::TranscriberClient(std::string model_path, uint32_t model_arch, double update_interval,
                                     const std::string& spelling_model_path, const OptionPairs& options)
    : model_path_(std::move(model_path)), model_arch_(model_arch), update_interval_(update_interval) {
    const PackedOptions packed = pack_options(spelling_model_path, options);
    // The path is read from the member because the parameter has been moved from. Zero counts as a
    // valid handle; a negative result is the error code.
    const int32_t handle = ostrevane_load_transcriber_from_files(model_path_.c_str(), static_cast<int32_t>(model_arch_),
                                                                 packed.data(), packed.size(), OSTREVANE_VERSION);
    if (handle < 0) throw OstrevaneException::from_code(handle);
    handle_ = handle;
}

TranscriberClient::~TranscriberClient() {
    // The default stream goes first, since closing it still needs the client's handle.
    default_stream_.reset();
    if (handle_ >= 0) ostrevane_free_transcriber(handle_);
    handle_ = -1;
}

std::unique_ptr<TranscriptStream> TranscriberClient::create_stream(double update_interval, uint32_t flags) {
    return std::make_unique<TranscriptStream>(*this, update_interval, flags);
}

void TranscriberClient::check(int32_t code) {
    if (code < 0) throw OstrevaneException::from_code(code);
}

TranscriptStream::TranscriptStream(TranscriberClient& client, double update_interval, uint32_t flags)
    : client_(&client), update_interval_(update_interval) {
    const int32_t id = ostrevane_create_stream(client_->handle(), static_cast<int32_t>(flags));
    // Checked before it is stored, so an error code never stands as a stream id.
    check(id);
    stream_id_ = id;
}

TranscriptStream::~TranscriptStream() { close(); }

void TranscriptStream::start() { check(ostrevane_start_stream(client_->handle(), stream_id_)); }

void TranscriptStream::add_audio(const std::vector<float>& samples, int sample_rate) {
    if (samples.empty()) return;
    check(ostrevane_transcribe_add_audio_to_stream(client_->handle(), stream_id_, samples.data(), samples.size(),
                                                   sample_rate, 0));
    // With an interval of 1.0, two calls of 8000 samples at 16000 Hz add 0.5 s each, and the
    // second one updates. A single 3 s chunk gives one update, not three, as the mark jumps to the
    // total. If the update throws, the mark stays and the next audio tries again.
    seconds_added_ += static_cast<double>(samples.size()) / sample_rate;
    if (seconds_added_ - seconds_at_last_update_ >= update_interval_) {
        update(0);
        seconds_at_last_update_ = seconds_added_;
    }
}

std::vector<ClientTranscriptLine> TranscriptStream::update(uint32_t flags) {
    Transcript* transcript = nullptr;
    check(ostrevane_transcribe_stream(client_->handle(), stream_id_, static_cast<int32_t>(flags), &transcript));
    std::vector<ClientTranscriptLine> lines = copy_transcript(transcript);
    // Handlers run on the calling thread, before the lines are returned.
    raise_events(lines);
    return lines;
}

void TranscriptStream::raise_events(const std::vector<ClientTranscriptLine>& lines) {
    const auto id = static_cast<uint32_t>(stream_id_);
    for (const ClientTranscriptLine& line : lines) {
        if (line.is_new) notify(LineStarted(line, id));
        // A line that is new or complete gets its started or completed event instead of this one.
        if (line.is_updated && !line.is_new && !line.is_complete) notify(LineUpdated(line, id));
        if (line.has_text_changed) notify(LineTextChanged(line, id));
        if (line.have_speakers_changed) notify(LineSpeakersChanged(line, id));
        // A finished line that did not change in this update is not announced again.
        if (line.is_complete && line.is_updated) notify(LineCompleted(line, id));
    }
}

namespace {

void deliver(TranscriptEventListener& l, const TranscriptEvent& e) {
    // The numbers must match the type values the event classes set; any other value is delivered
    // as an error.
    switch (e.type) {
        case 0: l.on_line_started(e); break;
        case 1: l.on_line_updated(e); break;
        case 2: l.on_line_text_changed(e); break;
        case 3: l.on_line_speakers_changed(e); break;
        case 4: l.on_line_completed(e); break;
        default: l.on_error(e); break;
    }
}

}  // namespace

// The error of a listener or callback that threw goes to everyone but it.
void TranscriptStream::hand_error(const std::exception& e, const void* source) {
    const Error error(e.what(), static_cast<uint32_t>(stream_id_));
    for (TranscriptEventListener* l : listeners_)
        if (l != source) l->on_error(error);
    // Callbacks are told apart by their address in the list, so this loop and the one in notify
    // must go by reference.
    for (const Callback& c : callbacks_)
        if (&c != source) c(error);
}

void TranscriptStream::notify(const TranscriptEvent& event) {
    for (TranscriptEventListener* l : listeners_) {
        try {
            deliver(*l, event);
        } catch (const std::exception& e) {
            hand_error(e, l);
        }
    }
    for (const Callback& c : callbacks_) {
        // Thrown outside the try, so it reaches the caller of update, after the listeners have had
        // the event.
        if (!c) throw std::logic_error("an empty transcript callback");
        try {
            c(event);
        } catch (const std::exception& e) {
            hand_error(e, &c);
        }
    }
}

void TranscriptStream::close() {
    // The id is cleared below, so a second close, such as the destructor's after an explicit one,
    // frees nothing twice.
    if (stream_id_ >= 0) ostrevane_free_stream(client_->handle(), stream_id_);
    stream_id_ = -1;
    clear_listeners();
}

void TranscriptStream::clear_listeners() {
    listeners_.clear();
    callbacks_.clear();
}

}  // namespace ostrevane
