#pragma once

// The Silero voice activity model, built into the library in ORT format. One
// instance serves every stream of the process: everything that carries over
// from one window to the next lives in the caller's SileroStreamState.
//
// predict is not safe for concurrent calls; every caller takes
// silero_vad_mutex() around it.

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Per-stream recurrent state and context, zeros at the start of a stream.
struct SileroStreamState {
    std::vector<float> state = std::vector<float>(256, 0.0f);   // shape [2, 1, 128]
    std::vector<float> context = std::vector<float>(64, 0.0f);  // last 64 input samples
};

class SileroVAD {
public:
    // Opens the built-in model; the detectors pass 16000 Hz, 32 ms, 0.5. A
    // failure is logged and leaves the instance without a session (is_loaded
    // false), whose predict then does nothing.
    SileroVAD(int sample_rate, int window_ms, float threshold);
    ~SileroVAD();
    SileroVAD(const SileroVAD&) = delete;
    SileroVAD& operator=(const SileroVAD&) = delete;

    // Runtime table, environment, session options (one intra-op and one
    // inter-op thread, all optimisations), CPU memory description and the
    // default allocator; failures are logged and the next step goes on.
    void init_onnx_env();
    void init_engine_threads(int intra_op_threads, int inter_op_threads);
    // A new environment and a session from the bytes, which must outlive the
    // session; 0 or -1.
    int32_t load_model_from_memory(const void* data, size_t size);

    // One window of at most window_length() samples at the model's rate. The
    // probability and the flag (probability >= threshold) may be null. On any
    // failure, or a window longer than window_length(), nothing is run and
    // neither the stream nor the outputs are written.
    void predict(const std::vector<float>& window, SileroStreamState& stream, float* probability,
                 int32_t* is_speech);

    bool is_loaded() const { return session_ != nullptr; }
    int32_t window_length() const { return window_length_; }
    int64_t sample_rate() const { return sample_rate_; }
    float threshold() const { return threshold_; }

private:
    void release_runtime();

    const OrtApi* api_ = nullptr;
    OrtEnv* env_ = nullptr;
    OrtSessionOptions* session_options_ = nullptr;
    OrtSession* session_ = nullptr;
    OrtAllocator* allocator_ = nullptr;  // the runtime's default, not owned
    OrtMemoryInfo* memory_info_ = nullptr;

    int64_t sample_rate_ = 16000;
    int32_t samples_per_ms_ = 16;
    int32_t window_length_ = 512;
    int32_t input_length_ = 576;
    int64_t input_shape_[2] = {1, 576};
    int64_t state_shape_[3] = {2, 1, 128};
    int32_t state_size_ = 256;
    float threshold_ = 0.5f;
};

// The process-wide detector model: made on the first call (16000 Hz, 32 ms,
// 0.5), exactly once however many threads ask, and never destroyed.
SileroVAD& shared_silero_vad();
// Held around every SileroVAD::predict.
std::mutex& silero_vad_mutex();

// The model bytes built into the library (a generated source); size 0 when
// the build had no model.
extern "C" {
const uint8_t* silero_vad_model_data(void);
uint32_t silero_vad_model_size(void);
}
