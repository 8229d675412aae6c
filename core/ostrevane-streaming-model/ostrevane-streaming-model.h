#pragma once

// The streaming recogniser: 16 kHz mono audio that arrives in pieces becomes
// text while the speaker is still talking. Five ORT-format graphs (frontend,
// encoder, adapter, cross K/V, decoder), "streaming_config.json" and a
// tokenizer.bin. One loaded model serves many utterances; each utterance keeps
// its own StreamingState, owned by the caller.
//
// Results are status codes: 0 success, 1 a refused argument or nothing to do,
// -1 a failed runtime call or consistency check; causes go to standard error
// in the library's log line. Only the tokenizer's own errors leave loading as
// exceptions.
//
// Thread safety: every graph run holds the model's mutex, so operations on
// different states may come from different threads; one state is kept to one
// thread at a time. Loading happens before any use.

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bin-tokenizer/bin-tokenizer.h"
#include "core/ort-utils/ostrevane-ort-allocator.h"

class KeytermBiasing;

// The fourteen integers of "streaming_config.json".
struct StreamingConfig {
    int32_t encoder_dim = 0;       // width of a feature frame and of an encoder frame
    int32_t decoder_dim = 0;       // width of a memory frame
    int32_t depth = 0;             // decoder layers; left context is 16 x depth frames
    int32_t nheads = 0;            // attention heads
    int32_t head_dim = 0;          // width of one head
    int32_t vocab_size = 0;        // width of the decoder's logits
    int32_t bos_id = 0;            // token that starts decoding
    int32_t eos_id = 0;            // token that ends decoding
    int32_t frame_len = 0;         // stored, not consulted
    int32_t total_lookahead = 0;   // feature frames held back until more audio or the end
    int32_t d_model_frontend = 0;  // channels of conv1_buffer (x 4 floats)
    int32_t c1 = 0;                // channels of conv2_buffer (x 4 floats)
    int32_t c2 = 0;                // stored, not consulted
    int32_t max_seq_len = 0;       // limit on decoded tokens; 448 when the file gives 0 or less
};

// One utterance. The five carried-over fields are opaque: they go into the
// frontend graph and come back from it.
struct StreamingState {
    std::vector<float> sample_buffer;  // 79 values
    int64_t sample_len = 0;
    std::vector<float> conv1_buffer;   // d_model_frontend x 4
    std::vector<float> conv2_buffer;   // c1 x 4
    int64_t frame_count = 0;
    std::vector<float> features;       // total_features x encoder_dim
    int32_t total_features = 0;
    int32_t encoder_frames_emitted = 0;
    int64_t pos_offset = 0;            // frames given to the adapter so far
    std::vector<float> memory;         // memory_len x decoder_dim, frame-major
    int32_t memory_len = 0;
    std::vector<float> k_self, v_self;  // [depth, 1, nheads, self_kv_len, head_dim]
    int32_t self_kv_len = 0;
    std::vector<float> k_cross, v_cross;  // [depth, 1, nheads, cross_kv_len, head_dim]
    int32_t cross_kv_len = 0;
    bool cross_kv_valid = false;

    // Back to the start of an utterance, buffers sized from the configuration.
    void reset(const StreamingConfig& config);
};

// One named float tensor produced by the frontend weights model.
struct FrontendSplitWeight {
    std::string name;
    std::vector<int64_t> shape;  // may be empty (a scalar)
    std::vector<float> data;     // product of the shape, 1 for a scalar
};

class OstrevaneStreamingModel {
public:
    // Providers and the cache folder come from "ort_providers" and
    // "coreml_cache_dir". Never fails: runtime errors are logged and surface
    // when loading.
    OstrevaneStreamingModel(bool log_ort_run, const std::vector<std::string>& ort_providers,
                            const std::string& coreml_cache_dir);
    ~OstrevaneStreamingModel();
    OstrevaneStreamingModel(const OstrevaneStreamingModel&) = delete;
    OstrevaneStreamingModel& operator=(const OstrevaneStreamingModel&) = delete;

    // Loads every graph, the configuration and the tokenizer from the folder
    // ("frontend.model.ort" + "frontend.weights.ort" when both exist, else
    // "frontend.ort"). 1 for a null folder, -1 for any other failure; the
    // architecture number is not consulted. A model takes one load: any later
    // one, after success or failure, returns -1.
    int32_t load(const char* model_dir, const char* tokenizer_path, int32_t model_arch);
    // The same from caller buffers, which must outlive the model; config is
    // copied into `config`. Weights bytes null or of size 0: the frontend
    // bytes are a whole frontend. 0 or -1.
    int32_t load_from_memory(const void* frontend_data, uint64_t frontend_size, const void* encoder_data,
                             uint64_t encoder_size, const void* adapter_data, uint64_t adapter_size,
                             const void* cross_kv_data, uint64_t cross_kv_size, const void* decoder_kv_data,
                             uint64_t decoder_kv_size, const void* tokenizer_data, uint64_t tokenizer_size,
                             const StreamingConfig& config, int32_t model_arch, const void* frontend_weights_data,
                             uint64_t frontend_weights_size);

    // 1 when the file cannot be read or is empty, else load_config_from_string.
    int32_t load_config(const char* path);
    // Reads the fourteen keys into `config` (stored even when refused). 1, with
    // "Failed to parse streaming config JSON", when depth, decoder_dim or
    // vocab_size is below 1, when a size is negative, when a value does not fit
    // 32 bits, or when the buffers it asks for would pass 1 GiB.
    int32_t load_config_from_string(const std::string& text);

    // Token ids of a text; empty without a tokenizer.
    std::vector<int32_t> text_to_tokens(const std::string& text) const;
    // Text of decoded ids, special tokens left out; empty without a tokenizer.
    // An id outside the vocabulary throws the tokenizer's std::out_of_range.
    std::string tokens_to_text(const std::vector<int32_t>& tokens) const;

    // Feeds any number of samples through the frontend; the frame count, when
    // asked for, is the number of feature frames the piece produced.
    int32_t process_audio_chunk(StreamingState* state, const float* samples, uint64_t chunk_len,
                                int32_t* out_frames = nullptr);
    // Turns the stable feature frames into memory frames; the count, when
    // asked for, is the number of new memory frames.
    int32_t encode(StreamingState* state, bool is_final, int32_t* out_new_frames = nullptr);

    // Cross keys and values of the state's memory. Call with the mutex held.
    int32_t compute_cross_kv(StreamingState* state);
    // One decoder run over the tokens; logits resized to N x vocab_size. Call
    // with the mutex held.
    int32_t run_decoder_with_cross_kv(StreamingState* state, const std::vector<int64_t>& tokens,
                                      std::vector<float>& logits);
    // One token; vocab_size raw logits.
    int32_t decode_step(StreamingState* state, int32_t token, float* logits);
    // count tokens in one run; count x vocab_size raw logits.
    int32_t decode_tokens(StreamingState* state, const int32_t* tokens, int32_t count, float* logits);
    // Greedy decode from bos_id that first checks the hypothesis in one run,
    // biased when a biasing is given. *out_tokens is malloc'ed (the caller
    // frees it; null when empty) and holds neither bos_id nor eos_id.
    int32_t decode_full(StreamingState* state, const int32_t* hypothesis, int32_t hypothesis_count,
                        int32_t** out_tokens, int32_t* out_count, KeytermBiasing* biasing);
    // Empties the self-attention cache; the cross cache stays.
    void reset_decoder(StreamingState* state);
    // A new state reset with `config`; the caller owns it.
    std::unique_ptr<StreamingState> create_state() const;
    // Swaps in another decoder graph (one with "cross_attentions.{l}"
    // outputs); on failure the current one stays. 0 or -1.
    int32_t replace_decoder_kv_from_path(const char* path);

    // Internal steps of loading the split frontend; 0 on success.
    int32_t load_frontend_split_weights_from_path(const char* path);
    int32_t load_frontend_split_weights_from_memory(const void* data, uint64_t size);
    int32_t collect_frontend_split_weights(OrtSession* weights_session);

    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;
    OrtSessionOptions* session_options = nullptr;
    OrtMemoryInfo* memory_info = nullptr;
    std::unique_ptr<OstrevaneOrtAllocator> allocator;
    OrtSession* frontend_session = nullptr;
    OrtSession* encoder_session = nullptr;
    OrtSession* adapter_session = nullptr;
    OrtSession* cross_kv_session = nullptr;
    OrtSession* decoder_kv_session = nullptr;
    std::unique_ptr<BinTokenizer> tokenizer;
    std::mutex mutex;
    StreamingConfig config;
    bool log_ort_run = false;

    // Cross-attention capture for word timing. A decoder run of N tokens adds
    // N entries per captured layer, position by position and layer by layer
    // within a position, each heads x frames values; count counts entries.
    // The caller reads it after a pass, then empties the weights and sets the
    // count to 0.
    std::vector<float> cross_attention_weights;
    int32_t cross_attention_heads = 0;
    int32_t cross_attention_frames = 0;
    int32_t cross_attention_count = 0;

    std::vector<FrontendSplitWeight> split_weights;

private:
    // False, with the reason, for a model that was loaded before or has no
    // runtime; marks the model as loaded.
    bool can_load();
    int32_t open_session(OrtSession** session, const char* path, const char* name);
    int32_t open_session(OrtSession** session, const void* data, uint64_t size, const char* name);
    const std::vector<std::string>& decoder_output_names();
    // compute_cross_kv unless the cross cache is valid; with the mutex held.
    int32_t ensure_cross_kv(StreamingState* state);

    // The steps of run_decoder_with_cross_kv: the inputs over the state's
    // caches, the output slots by name, the run (in place when it can be),
    // the checks of what it gave and of its cross-attention, then the state's
    // new self cache and the recorded capture. Each check returns 0 or -1;
    // nothing of the state changes before every check has passed.
    struct DecoderRun;
    int32_t bind_decoder_inputs(StreamingState* state, const std::vector<int64_t>& tokens, DecoderRun& run);
    int32_t find_decoder_outputs(DecoderRun& run);
    int32_t run_decoder(StreamingState* state, DecoderRun& run, std::vector<float>& logits);
    int32_t check_decoder_outputs(DecoderRun& run);
    int32_t collect_cross_attention(StreamingState* state, DecoderRun& run);
    void commit_decoder_run(StreamingState* state, DecoderRun& run, std::vector<float>& logits);
    void record_cross_attention(const DecoderRun& run);

    bool load_attempted_ = false;
    // The decoder's output names, fetched once per decoder session.
    std::vector<std::string> decoder_output_names_;
    OrtSession* decoder_names_session_ = nullptr;
    // Whether a session writes its usual outputs straight into the model's
    // buffers; found out at its first run.
    bool cross_kv_in_place_ = true;
    OrtSession* cross_kv_in_place_session_ = nullptr;
    bool decoder_in_place_ = true;
    OrtSession* decoder_in_place_session_ = nullptr;
    // Buffers reused from run to run, under the mutex.
    std::vector<float> k_self_next_, v_self_next_;
    std::vector<float> logits_scratch_;
};
