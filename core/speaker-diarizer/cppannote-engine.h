#pragma once

// The in-process speaker-diarization engine: a segmentation model that says,
// frame by frame, which of a few local speakers talk in a 10-second chunk, a
// speaker-embedding model, the fixed configuration of the pipeline they
// belong to and the PLDA model of the clustering. The engine keeps no audio
// and no streams; a streaming session feeds it chunk by chunk and now and
// then asks it to turn a window of analysed chunks into speaker turns.
//
// It talks to ONNX Runtime through the runtime's own C++ objects and leaves
// every thread setting at the runtime's defaults. Nothing here locks: the
// owner serialises every call, construction included.

#include <onnxruntime_cxx_api.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/speaker-diarizer/clustering-config.h"
#include "core/speaker-diarizer/plda.h"

namespace ostrevane {

// One model file: a path, or a caller's buffer, which takes precedence when
// it is not null and not empty. The buffer is read only while the session
// is made.
struct DiarizationModelSource {
    std::string path;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

// One turn of a clustering run; the speaker is the label that run gave it.
struct DiarizationTurn {
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds
    int32_t speaker = 0;

    bool operator==(const DiarizationTurn&) const = default;
};

// Turns as the engine's stream-keyed front hands them out.
struct DiarizationResults {
    std::vector<DiarizationTurn> turns;

    // {"turns": [...]} with 17 significant digits; nothing is escaped (the
    // fields are numbers).
    void write_json(std::ostream& out) const;
    // Replaces the file; throws "DiarizationResults::write_json: open failed: " + path.
    void write_json(const std::string& path) const;
};

// Counts and timings of one cluster_and_decode call. The engine writes the
// five named fields; the others are its caller's.
struct ClusterDecodeStats {
    uint32_t num_chunks = 0;
    uint32_t num_frames = 0;
    uint32_t num_local_speakers = 0;
    double caller_seconds_a = 0.0;
    double caller_seconds_b = 0.0;
    double clustering_seconds = 0.0;
    double decode_seconds = 0.0;
    double caller_total_seconds = 0.0;
};

// The built-in configuration texts of the pipeline.
namespace cppannote_config {
extern const char* const kSegmentation;
extern const char* const kFrames;
extern const char* const kPipeline;
extern const char* const kSpeakerCount;
extern const char* const kEmbedding;
}  // namespace cppannote_config

// Readers of the configuration texts: the first match of "\"key\"\s*:\s*value"
// anywhere in the text. The key goes into the pattern as it is, so a dot in
// it must be escaped. json_number and json_bool throw "json missing \"key\""
// and "json missing bool \"key\""; the find forms return false and leave
// out unchanged when the key (with a value of the right form) is absent.
double json_number(const std::string& text, const std::string& key);
bool json_bool(const std::string& text, const std::string& key);
bool json_find_number(const std::string& text, const std::string& key, double& out);
bool json_find_bool(const std::string& text, const std::string& key, bool& out);
bool json_find_int(const std::string& text, const std::string& key, int32_t& out);

// The default chunk step of a segmentation text: its "chunk_step_sec" when
// it has one, else a tenth of its "chunk_duration_sec".
double segmentation_chunk_step(const std::string& text);

// Throws the "Speaker diarization needs the <name> model ..." error unless
// the source has a path or a non-empty buffer.
void check_model_source(const DiarizationModelSource& source, const std::string& model_name);

std::unique_ptr<Ort::Session> make_segmentation_session(Ort::Env& env, const Ort::SessionOptions& options,
                                                        const DiarizationModelSource& source);
std::unique_ptr<Ort::Session> make_embedding_session(Ort::Env& env, const Ort::SessionOptions& options,
                                                     const DiarizationModelSource& source);

class CppAnnoteEngine {
public:
    // Builds both sessions, reads the built-in texts, probes the embedding
    // model and sets up the PLDA model; all or nothing.
    CppAnnoteEngine(const DiarizationModelSource& segmentation, const DiarizationModelSource& embedding);
    CppAnnoteEngine(const CppAnnoteEngine&) = delete;
    CppAnnoteEngine& operator=(const CppAnnoteEngine&) = delete;

    // Reads the texts, opens the embedding session and sets up the clustering.
    void load_pipeline(const DiarizationModelSource& embedding);

    std::string speaker_count_config;
    int32_t sample_rate = 0;
    int32_t num_channels = 0;
    int32_t chunk_num_samples = 0;
    bool export_includes_powerset_to_multilabel = false;
    double chunk_step_sec = 0.0;
    double chunk_duration_sec = 0.0;
    int32_t num_frames = 0;          // set by the first segmentation run
    int32_t num_local_speakers = 0;  // likewise
    double frame_duration = 0.0;
    double frame_step = 0.0;
    double min_duration_off = 0.0;
    double min_duration_on = 0.0;

    Ort::Env env;
    Ort::SessionOptions session_options;
    std::unique_ptr<Ort::Session> segmentation_session;
    Ort::MemoryInfo memory_info{nullptr};
    Ort::AllocatorWithDefaultOptions allocator;
    Ort::AllocatedStringPtr segmentation_input_name{nullptr, Ort::detail::AllocatedFree(nullptr)};
    Ort::AllocatedStringPtr segmentation_output_name{nullptr, Ort::detail::AllocatedFree(nullptr)};

    int32_t embedding_sample_rate = 16000;
    int32_t num_mel_bins = 80;
    float frame_length_ms = 25.0f;
    float frame_shift_ms = 10.0f;
    int32_t embedding_dim = 256;
    bool embedding_exclude_overlap = false;
    int32_t min_num_samples = 800;
    std::unique_ptr<Ort::Session> embedding_session;
    bool fbank_first = true;
    std::unique_ptr<PldaModel> plda;
    ClusteringConfig clustering;
};

// ---- Segmentation and aggregation -------------------------------------------

namespace cppannote {

// Centre-aligned linear interpolation, no low-pass filter. Equal rates or no
// samples give a copy; a rate below 1 throws "resample: bad sample rate".
std::vector<float> resample(const std::vector<float>& samples, int32_t from_rate, int32_t to_rate);

// chunk_length x channels samples of buffer from offset, every channel the
// same, zeros outside the buffer.
void extract_chunk(std::vector<float>& out, const float* buffer, int64_t buffer_length, int64_t offset,
                   int32_t chunk_length, int32_t channels);

// Overlap-add of N chunks of F x K scores onto the window's global frame grid.
void aggregate(const std::vector<float>& scores, uint64_t N, int32_t F, int32_t K, double chunks_start,
               double chunk_duration, double chunk_step, double frame_duration, double frame_step, bool skip_average,
               float epsilon, float missing, std::vector<float>& out, int32_t& num_out_frames);

// Drops the warm-up share of frames at both ends of every chunk.
void trim(std::vector<float>& scores, uint64_t N, uint64_t& F, uint64_t K, double warm_up_left,
          double warm_up_right, double& chunks_start, double& chunk_duration);

// The number of active speakers in every global frame.
std::vector<uint8_t> speaker_count(std::vector<float> segmentations, uint64_t N, uint64_t F, uint64_t S,
                                   double& chunks_start, double chunk_step, double& chunk_duration,
                                   double frame_duration, double frame_step, int32_t& num_out_frames);

// ---- Reconstruction and turns -----------------------------------------------

struct Segment {
    double start = 0.0;
    double end = 0.0;

    bool empty() const { return end - start <= 1e-6; }
    double duration() const { return end - start > 0.0 ? end - start : 0.0; }
    bool operator==(const Segment&) const = default;
};

struct LabeledSegment {
    int32_t label = 0;
    Segment segment;
};

// rows x K activity of global speakers (0.0 or 1.0); K goes to out_columns.
void reconstruct(std::vector<float>& out, const std::vector<float>& segmentations, uint64_t N, int32_t F, int32_t S,
                 double chunks_start, double chunk_duration, double step, const std::vector<int32_t>& hard_clusters,
                 const std::vector<uint8_t>& count, double start, double frame_duration, double frame_step,
                 int32_t& out_columns);

void binarize_track(const float* values, int32_t n, double start, double frame_duration, double frame_step,
                    double onset, double offset, double pad_onset, double pad_offset, std::vector<Segment>& out);
void remove_short_segments(std::vector<Segment>& segments, double min_duration);
std::vector<Segment> support_segments(std::vector<Segment> segments, double collar);
std::vector<LabeledSegment> annotation_support(const std::map<int32_t, std::vector<Segment>>& labels, double collar);
Segment segment_gap(const Segment& a, const Segment& b);
Segment segment_union(const Segment& a, const Segment& b);
std::vector<int32_t> argsort_descending(const float* values, int32_t n);

}  // namespace cppannote

// One chunk (num_channels x chunk_num_samples floats) through the
// segmentation model: out becomes F x S floats, frame-major. The first run
// fixes the engine's num_frames and num_local_speakers.
void run_segmentation_ort_single(CppAnnoteEngine& engine, std::vector<float>& out, const float* chunk);

// S x D embeddings of one chunk's local speakers, NaN rows for the silent.
void run_embedding_ort_single(CppAnnoteEngine& engine, std::vector<float>& out, const float* chunk,
                              const float* segmentation);

// A window of N analysed chunks to speaker turns, on the timeline whose
// first chunk starts at `start`; step <= 0 takes the engine's chunk step.
void cluster_and_decode(CppAnnoteEngine& engine, std::vector<DiarizationTurn>& turns,
                        const std::vector<float>& segmentations, const std::vector<float>& embeddings, uint32_t N,
                        ClusterDecodeStats& stats, double step, double start);

}  // namespace ostrevane
