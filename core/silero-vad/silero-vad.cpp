/*
 * Runs a voice activity model through the ONNX Runtime C API, one window of audio at a time. The
 * constructor sets up the runtime objects and opens the built-in model; load_model_from_memory
 * tears them down and opens other bytes instead. predict puts the stream's saved context before
 * the new samples, runs the session, and writes the new state and context back to the stream only
 * when both outputs could be read. The instance itself keeps no audio between calls, so one shared
 * instance can serve many streams under the shared mutex.
 */
#include "core/silero-vad/silero-vad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/ort-utils/ort-tensor-data.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-utils/log-utils.h"

namespace {

// Must equal the size of the context vector in SileroStreamState, or predict refuses each window.
constexpr int32_t kContextSamples = 64;
// The order here is the order of the inputs and outputs arrays in predict, and the names have to
// match those in the model.
const char* const kInputNames[3] = {"input", "state", "sr"};
const char* const kOutputNames[2] = {"output", "stateN"};

}  // namespace

SileroVAD::SileroVAD(int sample_rate, int window_ms, float threshold)
    : sample_rate_(sample_rate), threshold_(threshold) {
    // With 16000 Hz and 32 ms this gives 16 samples per ms, a window of 512 and an input of 576.
    samples_per_ms_ = sample_rate / 1000;
    window_length_ = samples_per_ms_ * window_ms;
    input_length_ = window_length_ + kContextSamples;
    input_shape_[1] = input_length_;
    init_onnx_env();
    if (silero_vad_model_size() == 0) {
        OSTREVANE_LOG("SileroVAD: this build carries no voice activity model");
        return;
    }
    if (api_ != nullptr)
        ort_session_from_memory(api_, env_, session_options_, silero_vad_model_data(), silero_vad_model_size(),
                                &session_);
}

SileroVAD::~SileroVAD() { release_runtime(); }

// Resets each pointer after release, so it can run again from init_onnx_env and from the
// destructor without freeing anything twice. The session goes before the environment it was made
// in. The allocator belongs to the runtime and is only forgotten.
void SileroVAD::release_runtime() {
    if (api_ == nullptr) return;
    if (session_ != nullptr) api_->ReleaseSession(session_);
    if (session_options_ != nullptr) api_->ReleaseSessionOptions(session_options_);
    if (env_ != nullptr) api_->ReleaseEnv(env_);
    if (memory_info_ != nullptr) api_->ReleaseMemoryInfo(memory_info_);
    session_ = nullptr;
    session_options_ = nullptr;
    env_ = nullptr;
    memory_info_ = nullptr;
    allocator_ = nullptr;
}

// Releases what an earlier call made, so loading again does not leak. The old session is gone from
// here on, even if the new load fails.
void SileroVAD::init_onnx_env() {
    release_runtime();
    api_ = ostrevane_ort_api();
    if (api_ == nullptr) {
        OSTREVANE_LOG("ORT Error: %s", "the runtime lacks API version 23");
        return;
    }
    OSTREVANE_ORT_REPORT(api_, ort_create_env(api_, 2, "SileroVAD", &env_));
    if (!OSTREVANE_ORT_REPORT(api_, api_->CreateSessionOptions(&session_options_))) init_engine_threads(1, 1);
    OSTREVANE_ORT_REPORT(api_, api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeCPU, &memory_info_));
    OSTREVANE_ORT_REPORT(api_, api_->GetAllocatorWithDefaultOptions(&allocator_));
}

// Changes the options, which are read when a session is created; a session already open keeps its
// settings. init_onnx_env makes new options and sets one thread each, so values set before
// load_model_from_memory do not last.
void SileroVAD::init_engine_threads(int intra_op_threads, int inter_op_threads) {
    if (api_ == nullptr || session_options_ == nullptr) return;
    OSTREVANE_ORT_REPORT(api_, api_->SetIntraOpNumThreads(session_options_, intra_op_threads));
    OSTREVANE_ORT_REPORT(api_, api_->SetInterOpNumThreads(session_options_, inter_op_threads));
    OSTREVANE_ORT_REPORT(api_, api_->SetSessionGraphOptimizationLevel(session_options_, ORT_ENABLE_ALL));
}

int32_t SileroVAD::load_model_from_memory(const void* data, size_t size) {
    init_onnx_env();
    if (api_ == nullptr) return -1;
    return ort_session_from_memory(api_, env_, session_options_, data, size, &session_);
}

void SileroVAD::predict(const std::vector<float>& window, SileroStreamState& stream, float* probability,
                        int32_t* is_speech) {
    if (session_ == nullptr || memory_info_ == nullptr) return;
    if (window.size() > static_cast<size_t>(window_length_)) {
        OSTREVANE_LOG("SileroVAD::predict: a window of %zu samples is longer than %d; nothing run", window.size(),
                      window_length_);
        return;
    }
    // The tensor shapes and the copies below rely on these sizes; a shorter vector would be read
    // and written past its end.
    if (stream.state.size() != static_cast<size_t>(state_size_) ||
        stream.context.size() != static_cast<size_t>(kContextSamples)) {
        OSTREVANE_LOG("SileroVAD::predict: stream state of %zu and context of %zu values, expected %d and %d",
                      stream.state.size(), stream.context.size(), state_size_, kContextSamples);
        return;
    }
    // Samples 0-63 are the context and the window starts at 64. After a short window the rest
    // stays zero.
    std::vector<float> input(static_cast<size_t>(input_length_), 0.0f);
    std::copy(stream.context.begin(), stream.context.end(), input.begin());
    std::copy(window.begin(), window.end(), input.begin() + kContextSamples);

    OrtValue* inputs[3] = {nullptr, nullptr, nullptr};
    auto release_inputs = [&] {
        for (OrtValue*& value : inputs) {
            if (value != nullptr) api_->ReleaseValue(value);
            value = nullptr;
        }
    };
    // Takes over the status: on an error it prints the message, frees the status and the inputs
    // made so far, and returns true, so the caller need only return.
    auto failed = [&](OrtStatus* status, const char* what) {
        if (status == nullptr) return false;
        std::fprintf(stderr, "%s failed: %s\n", what, api_->GetErrorMessage(status));
        api_->ReleaseStatus(status);
        release_inputs();
        return true;
    };
    // The tensors use the given memory without copying it, so input, the stream's state and
    // sample_rate_ must stay in place until Run has returned.
    if (failed(api_->CreateTensorWithDataAsOrtValue(memory_info_, input.data(), input.size() * sizeof(float),
                                                    input_shape_, 2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[0]),
               "CreateTensorWithDataAsOrtValue (input)"))
        return;
    if (failed(api_->CreateTensorWithDataAsOrtValue(memory_info_, stream.state.data(),
                                                    stream.state.size() * sizeof(float), state_shape_, 3,
                                                    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[1]),
               "CreateTensorWithDataAsOrtValue (state)"))
        return;
    // No dimensions and a rank of 0 make the sample rate a scalar.
    if (failed(api_->CreateTensorWithDataAsOrtValue(memory_info_, &sample_rate_, sizeof sample_rate_, nullptr, 0,
                                                    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[2]),
               "CreateTensorWithDataAsOrtValue (sr)"))
        return;

    // Null entries make the runtime allocate the outputs, which are therefore released at the end.
    OrtValue* outputs[2] = {nullptr, nullptr};
    if (failed(api_->Run(session_, nullptr, kInputNames, inputs, 3, kOutputNames, 2, outputs), "Run")) return;
    release_inputs();

    const float* output = ort_float_output(api_, outputs[0], 1, "output");
    const float* next_state = ort_float_output(api_, outputs[1], static_cast<size_t>(state_size_), "stateN");
    // Nothing is written unless both outputs are usable, so state and context move forward
    // together.
    if (output != nullptr && next_state != nullptr) {
        const float p = output[0];
        std::copy(next_state, next_state + state_size_, stream.state.begin());
        // Taken from the padded input and not from the window, so after a short window the context
        // can hold padding zeros.
        std::copy(input.end() - kContextSamples, input.end(), stream.context.begin());
        if (probability != nullptr) *probability = p;
        if (is_speech != nullptr) *is_speech = p >= threshold_ ? 1 : 0;
    }
    for (OrtValue* value : outputs)
        if (value != nullptr) api_->ReleaseValue(value);
}

SileroVAD& shared_silero_vad() {
    // A function-local static: its construction runs once, and concurrent
    // first callers wait for it.
    static SileroVAD* instance = new SileroVAD(16000, 32, 0.5f);
    return *instance;
}

std::mutex& silero_vad_mutex() {
    static std::mutex mutex;
    return mutex;
}
