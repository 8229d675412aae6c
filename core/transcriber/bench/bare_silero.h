/*
 * Feeds audio frame by frame through an ONNX Runtime session and adds up the probabilities the
 * model returns. The constructor builds the session from the model bytes in memory, and run_all
 * can then be called repeatedly, since it starts from zeroed state and context each time. The sum
 * gives callers a value that depends on every frame. Any runtime error is thrown as an exception.
 */
#pragma once

// The voice activity model alone, as bare ONNX Runtime runs it on 576-sample
// frames (64 of context, 512 new, the state carried) with the detector's
// thread settings: the baseline of the benchmarks that run the detector.

#include "core/ort-utils/ort-utils.h"
#include "core/silero-vad/silero-vad.h"

#include <cstring>
#include <vector>

namespace silero_bench {

// The model alone, as the runtime runs it.
class BareModel {
public:
    BareModel() : api_(ostrevane_ort_api()) {
        Ort::ThrowOnError(ort_create_env(api_, ORT_LOGGING_LEVEL_WARNING, "bare", &env_));
        Ort::ThrowOnError(api_->CreateSessionOptions(&options_));
        // Session options are read when the session is created, so they must all be set before
        // CreateSessionFromArray.
        Ort::ThrowOnError(api_->SetIntraOpNumThreads(options_, 1));
        Ort::ThrowOnError(api_->SetInterOpNumThreads(options_, 1));
        Ort::ThrowOnError(api_->SetSessionGraphOptimizationLevel(options_, ORT_ENABLE_ALL));
        Ort::ThrowOnError(api_->CreateSessionFromArray(env_, silero_vad_model_data(), silero_vad_model_size(),
                                                       options_, &session_));
        Ort::ThrowOnError(api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeCPU, &memory_));
    }
    // Released in reverse order of creation, because the environment must outlive the session made
    // from it.
    ~BareModel() {
        api_->ReleaseMemoryInfo(memory_);
        api_->ReleaseSession(session_);
        api_->ReleaseSessionOptions(options_);
        api_->ReleaseEnv(env_);
    }

    float run_all(const std::vector<float>& audio) {
        std::vector<float> state(256, 0.0f), input(576, 0.0f);
        int64_t rate = 16000;
        const int64_t input_shape[2] = {1, 576};
        const int64_t state_shape[3] = {2, 1, 128};
        const char* inputs[] = {"input", "state", "sr"};
        const char* outputs[] = {"output", "stateN"};
        float total = 0.0f;
        // A tail shorter than 512 samples is skipped: 1000 samples make one frame, and a minute of
        // 960000 makes exactly 1875.
        for (size_t at = 0; at + 512 <= audio.size(); at += 512) {
            // Keeps the last 64 samples of the previous frame as context for this one. It must run
            // before the copy below, which overwrites them. On the first pass the context is
            // zeros.
            std::memmove(input.data(), input.data() + 512, 64 * sizeof(float));
            std::memcpy(input.data() + 64, audio.data() + at, 512 * sizeof(float));
            OrtValue* values[3] = {};
            // The tensor wraps the vector without copying it, so the vector must stay alive and
            // unresized until Run returns. The size is in bytes, four per float.
            Ort::ThrowOnError(api_->CreateTensorWithDataAsOrtValue(memory_, input.data(), input.size() * 4,
                                                                   input_shape, 2,
                                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[0]));
            Ort::ThrowOnError(api_->CreateTensorWithDataAsOrtValue(memory_, state.data(), state.size() * 4,
                                                                   state_shape, 3,
                                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[1]));
            // No shape and zero dimensions make the rate a scalar.
            Ort::ThrowOnError(api_->CreateTensorWithDataAsOrtValue(memory_, &rate, sizeof(rate), nullptr, 0,
                                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &values[2]));
            // Null entries make the runtime allocate the outputs, which are then released below.
            OrtValue* results[2] = {};
            Ort::ThrowOnError(api_->Run(session_, nullptr, inputs, values, 3, outputs, 2, results));
            float* probability = nullptr;
            float* next_state = nullptr;
            Ort::ThrowOnError(api_->GetTensorMutableData(results[0], reinterpret_cast<void**>(&probability)));
            Ort::ThrowOnError(api_->GetTensorMutableData(results[1], reinterpret_cast<void**>(&next_state)));
            total += *probability;
            // next_state points into results[1], so it has to be copied before that value is
            // released.
            std::memcpy(state.data(), next_state, 256 * sizeof(float));
            for (OrtValue* v : values) api_->ReleaseValue(v);
            for (OrtValue* v : results) api_->ReleaseValue(v);
        }
        return total;
    }

private:
    const OrtApi* api_;
    OrtEnv* env_ = nullptr;
    OrtSessionOptions* options_ = nullptr;
    OrtSession* session_ = nullptr;
    OrtMemoryInfo* memory_ = nullptr;
};

}  // namespace silero_bench
