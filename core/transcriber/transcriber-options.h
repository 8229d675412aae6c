#pragma once

// The complete configuration of one Transcriber, and the one place where
// name=value options are read into it.

#include "core/ostrevane-utils/file-information.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Where the recognition model comes from.
enum : uint32_t {
    kModelSourceFiles = 0,        // model_path is a model folder
    kModelSourceMemory = 1,       // the legacy buffers; non-streaming architectures only
    kModelSourceMemoryFiles = 2,  // the named buffers of files
    kModelSourceNone = 3,         // no model: lines carry no text
};

// Architectures 0 and 1 are the non-streaming sizes, 2 to 5 the streaming
// ones from the smallest up.
constexpr int32_t kModelArchNone = -1;
inline bool is_valid_model_arch(int32_t arch) { return arch >= 0 && arch <= 5; }
inline bool is_streaming_model_arch(int32_t arch) { return arch >= 2 && arch <= 5; }

// A diarization model given by path or by a caller's buffer.
struct ModelSource {
    std::string path;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

// Copyable; the buffers it points to stay the caller's and must outlive every
// Transcriber made from it.
struct TranscriberOptions {
    uint32_t model_source = kModelSourceFiles;
    const char* model_path = nullptr;  // borrowed while the transcriber is built
    int32_t model_arch = kModelArchNone;
    FileInformationMap files;  // source 2, and optional spelling and diarization assets

    const uint8_t* encoder_data = nullptr;  // source 1
    uint64_t encoder_size = 0;
    const uint8_t* decoder_data = nullptr;
    uint64_t decoder_size = 0;
    const uint8_t* tokenizer_data = nullptr;
    uint64_t tokenizer_size = 0;

    std::string spelling_model_path;
    const uint8_t* spelling_model_data = nullptr;
    uint64_t spelling_model_size = 0;

    bool identify_speakers = false;
    std::string diarization_model_dir;
    ModelSource segmentation_model;
    ModelSource embedding_model;

    float transcription_interval = 0.5f;          // seconds of pending audio before a stream is transcribed
    float vad_threshold = 0.5f;                   // speech probability threshold
    float vad_window_duration = 0.5f;             // seconds over which probabilities are averaged
    int32_t vad_hop_size = 512;                   // samples per window
    uint64_t vad_look_behind_sample_count = 8192; // samples kept from before speech starts
    float vad_max_segment_duration = 15.0f;       // seconds; segments are cut at two thirds of it
    float max_tokens_per_second = 6.5f;           // decoding budget per second of segment audio
    bool use_speculative_decoding = true;
    bool decode_incomplete_lines = true;
    std::vector<std::string> keyterms;
    float keyterm_boost = 2.0f;
    std::string context;
    int32_t context_max_terms = 0;  // below 1 means 200

    float diarization_cluster_cadence = 2.0f;       // seconds
    float diarization_analyze_cadence = 0.0f;       // seconds; 0 is the engine's default
    float diarization_cluster_window_sec = 120.0f;  // seconds

    std::string save_input_wav_path;  // folder for the WAV recordings of stream input
    bool log_ort_run = false;
    std::vector<std::string> ort_providers;
    std::string coreml_cache_dir;
    bool return_audio_data = true;
    bool log_output_text = false;
    bool word_timestamps = false;
};

// Applies one option. The name is compared lower-cased and whole; the value is
// read with the runtime's parsers. "log_api_calls" sets no field: its value is
// stored through log_api_calls when that is given. Throws std::runtime_error
// for an unknown name or a bad value.
void apply_transcriber_option(TranscriberOptions& options, const std::string& name, const std::string& value,
                              bool* log_api_calls = nullptr);

// The pairs in order; a later pair overrides an earlier one. Stops at the
// first failure, with the pairs before it applied.
void apply_transcriber_options(TranscriberOptions& options,
                               const std::vector<std::pair<std::string, std::string>>& pairs,
                               bool* log_api_calls = nullptr);

// The "keyterms" form: split at ",", each piece trimmed of blanks and tabs,
// empty pieces dropped.
std::vector<std::string> split_keyterms(const std::string& text);

// The detector's limits: a hop is at most the model's window, and the audio
// kept from before speech at most 30 s at 16 kHz (each stream holds that
// much).
inline constexpr int32_t kMostVadHopSize = 512;
inline constexpr uint64_t kMostLookBehindSamples = 30 * 16000;

// The voice activity detector's settings as the options give them.
struct VadSettings {
    float threshold = 0.5f;
    int32_t window_count = 16;
    int32_t hop_size = 512;
    uint64_t look_behind_sample_count = 8192;
    uint64_t max_segment_samples = 240000;
};

// Throws std::runtime_error naming the option and its value when the detector
// could not work with it (a hop outside 1 to 512, a look-behind shorter than
// the hop or longer than kMostLookBehindSamples, a window that averages no probability, a segment limit that is
// negative, not finite or too large).
VadSettings vad_settings_from_options(const TranscriberOptions& options);
