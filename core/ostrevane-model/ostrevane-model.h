#pragma once

// The whole-utterance recogniser for the tiny and base architectures: an
// encoder, a merged decoder with its key/value cache kept on the host, greedy
// decoding, and word timing from the decoder's cross-attention or from an
// alignment graph (word-timing.h).
//
// Results are status codes: 0 success, 1 no audio or graphs that do not fit
// the architecture, -1 a runtime failure; causes go to standard error. The
// model has no lock: one transcription at a time, and compute_word_timestamps
// right after the transcription whose state it reads.

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bin-tokenizer/bin-tokenizer.h"
#include "core/ostrevane-c-api/ostrevane.h"
#include "core/ort-utils/ostrevane-ort-allocator.h"
#include "core/ostrevane-model/word-timing.h"

// The architectures are numbered in the library's public header:
// OSTREVANE_MODEL_ARCH_TINY has 6 layers, 8 heads, head size 36;
// OSTREVANE_MODEL_ARCH_BASE 8 layers, 8 heads, head size 52.

class OstrevaneModel {
public:
    static constexpr int64_t kStartToken = 1;
    static constexpr int64_t kEndToken = 2;

    // Never fails; runtime errors are logged and surface when loading.
    OstrevaneModel(bool log_ort_run, float max_tokens_per_second, const std::vector<std::string>& ort_providers,
                   const std::string& coreml_cache_dir);
    ~OstrevaneModel();
    OstrevaneModel(const OstrevaneModel&) = delete;
    OstrevaneModel& operator=(const OstrevaneModel&) = delete;

    // "encoder_model.ort", "decoder_model_merged.ort" and "tokenizer.bin".
    // 0 or -1. A model takes one load: any later one, after success or a
    // failure past the architecture check, returns -1.
    int32_t load(const char* encoder_path, const char* decoder_path, const char* tokenizer_path, int32_t model_arch);
    // The same from caller buffers, which must outlive the model.
    int32_t load_from_memory(const void* encoder_data, size_t encoder_size, const void* decoder_data,
                             size_t decoder_size, const void* tokenizer_data, size_t tokenizer_size,
                             int32_t model_arch);
    // Word timing by a separate graph; 0 or -1. Bytes must outlive the model.
    int32_t load_alignment_model(const char* path);
    int32_t load_alignment_model_from_memory(const void* data, size_t size);
    // A decoder with "cross_attentions.{l}" outputs in place of the merged
    // one; on failure the current decoder stays. 0 or -1.
    int32_t replace_decoder_from_path(const char* path);
    // 0 for OSTREVANE_MODEL_ARCH_TINY or _BASE, else 1.
    int32_t set_model_options_from_arch(int32_t model_arch);

    // 16 kHz samples to text, at most ceil(count / 16000 x
    // max_tokens_per_second) decoder steps. *out_text is set to null first and
    // on success to the text, valid until the next transcribe or the model's
    // destruction. -1 on a model that never loaded.
    int32_t transcribe(const float* samples, size_t count, const char** out_text);
    // A 16-bit PCM WAV (mixed down to mono, other rates resampled to 16 kHz);
    // 1 when the file cannot be used, else the result of transcribe.
    int32_t transcribe_wav(const char* path, const char** out_text);
    // The words of the last transcription, in seconds from its start. 0
    // success (the list may be empty); 1 nothing to align; -1 a runtime
    // failure. The list is cleared first and stays empty unless 0.
    int32_t compute_word_timestamps(float duration_seconds, std::vector<WordTiming>& out_words);

    const OrtApi* ort_api = nullptr;
    OrtEnv* ort_env = nullptr;
    OrtSessionOptions* session_options = nullptr;
    OrtMemoryInfo* memory_info = nullptr;
    std::unique_ptr<OstrevaneOrtAllocator> allocator;
    OrtSession* encoder_session = nullptr;
    // The transcriber may replace it (releasing the old one) when it loads a
    // timing decoder from memory.
    OrtSession* decoder_session = nullptr;
    OrtSession* alignment_session = nullptr;
    std::unique_ptr<BinTokenizer> tokenizer;
    int32_t num_layers = 0;
    int32_t num_kv_heads = 0;
    int32_t head_dim = 0;
    int32_t encoder_hidden_size = 0;
    float max_tokens_per_second = 6.5f;
    std::string last_text;
    bool log_ort_run = false;
    std::vector<float> encoder_hidden_states;  // kept only with an alignment graph
    int32_t encoder_frames = 0;
    std::vector<int64_t> last_tokens;  // start token first; only with a timing source
    // Captured per step and layer, each heads x 1 x frames values.
    std::vector<float> cross_attention_weights;
    uint32_t cross_attention_heads = 0;
    uint32_t cross_attention_frames = 0;
    int32_t cross_attention_count = 0;

private:
    // The checks before either load: not loaded yet, a runtime, a known
    // architecture. 0 or -1.
    int32_t begin_load(int32_t model_arch);
    bool loaded_ = false;
    bool load_attempted_ = false;
};
