#pragma once

// The transcriber's speaker labeller: one engine, and for every transcriber
// stream that asks for speakers one streaming session and its current
// speaker spans. Sessions may number their speakers differently from one
// clustering to the next; the diarizer maps those labels onto speaker ids
// that stay the same for the life of the stream (by overlap with the
// previous turns) and gives every speaker a dense index across all streams.
// One mutex serialises everything, engine work included; nothing here calls
// back into the caller, and no thread is started.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/speaker-diarizer/cppannote-engine.h"
#include "core/speaker-diarizer/speaker-span.h"

namespace ostrevane {

struct SpeakerDiarizerConfig {
    double cluster_cadence = 2.0;       // seconds of audio between two clusterings
    double analyze_cadence = 0.0;       // chunk step in seconds; 0 is the engine's
    double cluster_window_sec = 120.0;  // seconds a clustering covers; <= 0 is the whole stream
    DiarizationModelSource segmentation_model;
    DiarizationModelSource embedding_model;
};

class SpeakerDiarizer {
public:
    // Builds the engine; its failures (a missing model, say) propagate.
    explicit SpeakerDiarizer(const SpeakerDiarizerConfig& config);
    ~SpeakerDiarizer();
    SpeakerDiarizer(const SpeakerDiarizer&) = delete;
    SpeakerDiarizer& operator=(const SpeakerDiarizer&) = delete;

    int create_stream();
    // Engine failures are logged and retried at the next call; the stream
    // goes on.
    void add_audio_to_stream(int stream_id, const float* audio, size_t count, int sample_rate);
    std::vector<SpeakerSpan> get_speaker_spans(int stream_id);
    // The final pass; on failure (logged) the spans of the last mapping.
    std::vector<SpeakerSpan> finish_stream(int stream_id);
    void reset_stream(int stream_id);
    // Unknown ids are ignored.
    void free_stream(int stream_id);
    // One whole buffer; empty when the engine work fails (logged).
    std::vector<SpeakerSpan> diarize(const float* audio, size_t count, int sample_rate);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrevane
