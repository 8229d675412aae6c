#pragma once

// Cuts 16 kHz audio into speech segments. For each window of hop_size samples
// the voice-activity model it was given gives a speech probability; the
// average of the latest window_count probabilities opens, extends or closes a
// segment. A segment starts with up to look_behind_sample_count samples that
// end with the window that opened it.
//
// Not safe for concurrent use: the owner serialises every call. Detectors
// may share one model, whose runs are serialised by one process-wide mutex;
// each keeps its own model state, so detectors may interleave their windows.

#include "core/silero-vad/silero-vad.h"
#include "core/transcriber/transcriber-options.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct VoiceActivitySegment {
    std::vector<float> audio_data;  // 16 kHz, look-behind first
    float start_time = 0.0f;        // seconds from the detector's last start
    float end_time = 0.0f;          // seconds
    bool is_complete = false;       // the segment was closed
    bool just_updated = false;      // the latest call opened, extended or closed it

    std::string to_string() const;
};

class VoiceActivityDetector {
public:
    // The model is borrowed and must outlive the detector (the owner of the
    // detectors passes it: the transcriber the built-in shared_silero_vad()).
    // Settings within the limits of vad_settings_from_options: window_count
    // 1 or more, hop_size 1 to 512, look-behind at least hop_size. Throws
    // std::invalid_argument outside them, and std::runtime_error when the
    // model is not loaded (a detector would hear nothing). Made inactive.
    VoiceActivityDetector(SileroVAD& model, float threshold, int32_t window_count, int32_t hop_size,
                          uint64_t look_behind_sample_count, uint64_t max_segment_samples);
    VoiceActivityDetector(SileroVAD& model, const VadSettings& settings);

    VoiceActivityDetector(const VoiceActivityDetector&) = delete;
    VoiceActivityDetector& operator=(const VoiceActivityDetector&) = delete;

    // Activates and begins a new run: no segments, zero times, a fresh model
    // state and a zeroed probability ring, so a restarted detector behaves as
    // a new one.
    void start();
    // Does nothing while inactive. Any sample rate above 0; other rates are
    // converted to 16000 Hz, each call on its own.
    void process_audio(const float* samples, size_t count, int32_t sample_rate);
    // Later audio is ignored until start; an open segment stays open.
    void deactivate();
    // Deactivates and closes an open segment.
    void stop();
    // Runs the samples (when there are any) even while inactive, then leaves
    // the detector inactive with an open segment closed. Without samples only
    // the closing counts as this call's update.
    void process_audio_and_close(const float* samples, size_t count, int32_t sample_rate);
    // Frees the audio of every complete segment; times and flags stay.
    void release_completed_audio();

    uint64_t completed_audio_bytes() const;  // 4 per sample held by complete segments
    uint64_t audio_bytes() const;            // 4 per sample held by all segments
    const std::vector<VoiceActivitySegment>& segments() const { return segments_; }
    bool is_active() const { return active_; }
    // A segment is open: speech went on up to the latest window.
    bool in_speech() const { return in_speech_; }
    std::string to_string() const;

private:
    void process_window(const float* window, size_t count);
    void close_segment();

    const float threshold_;
    const int32_t window_count_;
    const int32_t hop_size_;
    const uint64_t look_behind_sample_count_;
    const uint64_t max_segment_samples_;
    SileroVAD& model_;

    SileroStreamState silero_state_;
    bool active_ = false;
    std::vector<float> probabilities_;
    int32_t probability_index_ = 0;
    std::vector<VoiceActivitySegment> segments_;
    uint64_t total_samples_ = 0;
    std::vector<float> segment_audio_;
    std::vector<float> look_behind_buffer_;  // a ring of the latest samples
    size_t look_behind_next_ = 0;
    std::vector<float> pending_audio_;
    bool in_speech_ = false;
    std::vector<float> window_;  // scratch: the model takes its window as a vector
};
