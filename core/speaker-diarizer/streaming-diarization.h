#pragma once

// Incremental diarization of one audio stream on the engine: audio is
// buffered at the engine's rate, analysed in fixed chunks on a regular grid
// (segmentation and embeddings per chunk, cached), and at a set cadence the
// cached chunks of a recent window are clustered into turns. With a window,
// turns older than it are frozen and speaker labels are carried from one
// clustering to the next. The session has no lock: its owner serialises
// every call.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/speaker-diarizer/cppannote-engine.h"

namespace ostrevane {

struct StreamingDiarizationConfig {
    double analyze_cadence = 0.0;      // chunk step in seconds; 0 is the engine's step, else (0, 10]
    double cluster_cadence = 2.0;      // seconds of newly analysed audio between clusterings
    double cluster_window_sec = 120.0; // seconds a clustering covers; 0 is the whole stream
};

struct TrackedTurn {
    double start = 0.0;
    double end = 0.0;
    int32_t speaker = 0;       // the session's label
    double first_seen = 0.0;   // seconds of audio received when the turn first appeared

    bool operator==(const TrackedTurn&) const = default;
};

struct StreamingDiarizationResult {
    std::vector<TrackedTurn> turns;
    double audio_seconds = 0.0;
    double buffer_start_sec = 0.0;
    uint32_t revision = 0;  // clusterings since construction or reset
};

class StreamingDiarizationSession {
public:
    // Throws "StreamingDiarizationConfig::analyze_cadence must be >0 and <=10".
    StreamingDiarizationSession(CppAnnoteEngine* engine, const StreamingDiarizationConfig& config);

    // Appends audio, analyses at most one chunk and clusters when due.
    void add_audio(const float* audio, size_t count, int sample_rate);
    // Analyses what is left and clusters once more.
    StreamingDiarizationResult finalize();
    StreamingDiarizationResult turns() const { return result_; }
    void reset();

    const StreamingDiarizationConfig& config() const { return config_; }
    double step_sec() const { return step_sec_; }
    int32_t cluster_every() const { return cluster_every_; }
    size_t buffered_samples() const { return buffer_.size(); }
    size_t cached_chunks() const { return chunks_.size(); }
    int64_t analyzed_count() const { return analyzed_count_; }

private:
    struct ChunkAnalysis {
        std::vector<float> segmentation;
        std::vector<float> embeddings;
    };

    int32_t hop() const;
    int64_t full_chunk_count() const;
    int32_t analyze_pending_chunks(int32_t limit);  // limit < 0: none
    ChunkAnalysis analyze_chunk(int64_t offset);
    void trim_buffer();
    double window_start_sec() const;
    void evict_chunks();
    void cluster_step(bool final_pass, bool analyse_tail);
    void relabel_speakers(std::vector<TrackedTurn>& turns);
    void install_turns(const std::vector<TrackedTurn>& turns);

    CppAnnoteEngine* engine_;
    StreamingDiarizationConfig config_;
    double step_sec_ = 0.0;
    int32_t cluster_every_ = 1;
    std::vector<float> buffer_;
    double audio_seconds_ = 0.0;
    double buffer_start_sec_ = 0.0;
    int64_t buffer_start_sample_ = 0;
    std::unordered_map<int64_t, ChunkAnalysis> chunks_;
    int64_t last_cluster_count_ = -1;
    int64_t analyzed_count_ = 0;
    std::vector<TrackedTurn> frozen_turns_;
    double frozen_until_ = 0.0;
    std::vector<TrackedTurn> labelled_turns_;
    uint32_t next_label_ = 0;
    StreamingDiarizationResult result_;
};

// Speaker labels of `turns` (distinct values in first-appearance order)
// matched one to one with those of `previous` by the largest summed
// overlaps, ties in the order the labels were paired (new labels outermost).
// Returns the matched (new, previous) pairs; unmatched labels are absent.
std::map<int32_t, int32_t> match_labels_by_overlap(const std::vector<TrackedTurn>& turns,
                                                   const std::vector<TrackedTurn>& previous,
                                                   const std::vector<int32_t>& previous_labels);

// A stream-keyed front over one engine, beside the speaker diarizer.
class CppAnnoteDiarizer {
public:
    CppAnnoteDiarizer(const DiarizationModelSource& segmentation, const DiarizationModelSource& embedding);
    CppAnnoteDiarizer(const std::string& segmentation_path, const std::string& embedding_path);
    ~CppAnnoteDiarizer();

    int32_t create_stream(double cluster_cadence, double analyze_cadence);
    void add_audio(int32_t stream_id, const float* samples, size_t count, int sample_rate);
    void reset_stream(int32_t stream_id);
    DiarizationResults finish_stream(int32_t stream_id);
    DiarizationResults get_results(int32_t stream_id);
    void free_stream(int32_t stream_id);
    DiarizationResults diarize(const float* samples, size_t count, int sample_rate);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrevane
