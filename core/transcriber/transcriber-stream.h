#pragma once

// One continuous audio source of a Transcriber: its voice activity detector,
// its transcript and its pending audio, and the optional WAV recording of its
// raw input.

#include "core/transcriber/transcriber-line.h"
#include "core/transcriber/voice-activity-detector.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr uint32_t kBatchStreamId = 0xFFFFFFFFu;

class TranscriberStream {
public:
    // With a save_dir the folder is made and an earlier recording of this
    // stream's file name in it is removed (std::filesystem errors otherwise).
    TranscriberStream(std::unique_ptr<VoiceActivityDetector> vad, uint32_t id, const std::string& save_dir);

    TranscriberStream(const TranscriberStream&) = delete;
    TranscriberStream& operator=(const TranscriberStream&) = delete;

    // Restarts the detector and empties the transcript. The caller holds
    // mutex.
    void start();
    // Records the raw input, converts it to 16000 Hz and appends it to
    // pending_audio. The rate must be above 0.
    void add_audio_to_stream(const float* samples, uint64_t count, uint32_t sample_rate);
    // Records input; without samples it writes the recording out. The file is
    // rewritten each time the buffered input passes another 16000 samples.
    void save_audio_data_to_wav(const float* samples, uint64_t count, uint32_t sample_rate);
    // "input_<id>.wav", or "input_batch.wav" for the one-shot stream.
    std::string recording_file_name() const;

    const std::unique_ptr<VoiceActivityDetector> vad;
    std::mutex mutex;  // guards vad
    const std::unique_ptr<StreamTranscript> transcript;
    std::vector<float> pending_audio;  // 16000 Hz; guarded by the transcriber's streams lock
    const std::string save_dir;
    std::vector<float> input_audio;  // at the caller's rate, while recording
    uint32_t input_sample_rate = 0;
    const uint32_t id;
    int32_t diarizer_stream_id = -1;  // the stream inside the speaker diarizer; -1 for none
};
