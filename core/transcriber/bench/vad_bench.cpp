// The voice activity detector over a minute of audio with the built-in model,
// against bare ONNX Runtime running the same model on the same 576-sample
// frames (64 of context, 512 new, the state carried) with the same thread
// settings, in the same run; "ratio" is detector / bare (goal: 1.1 at most).

#include "core/ort-utils/ort-utils.h"
#include "core/silero-vad/silero-vad.h"
#include "core/transcriber/tests/speech_audio.h"
#include "core/transcriber/voice-activity-detector.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>

namespace {

constexpr size_t kMinute = 60 * 16000;

std::vector<float> minute_of(bool speech) {
    if (!speech) return std::vector<float>(kMinute, 0.0f);
    const std::vector<float> long_speech = speech_audio::long_speech();
    std::vector<float> audio;
    while (audio.size() < kMinute) audio.insert(audio.end(), long_speech.begin(), long_speech.end());
    audio.resize(kMinute);
    return audio;
}

// The model alone, as the runtime runs it.
class BareModel {
public:
    BareModel() : api_(ostrevane_ort_api()) {
        Ort::ThrowOnError(api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bare", &env_));
        Ort::ThrowOnError(api_->CreateSessionOptions(&options_));
        Ort::ThrowOnError(api_->SetIntraOpNumThreads(options_, 1));
        Ort::ThrowOnError(api_->SetInterOpNumThreads(options_, 1));
        Ort::ThrowOnError(api_->SetSessionGraphOptimizationLevel(options_, ORT_ENABLE_ALL));
        Ort::ThrowOnError(api_->CreateSessionFromArray(env_, silero_vad_model_data(), silero_vad_model_size(),
                                                       options_, &session_));
        Ort::ThrowOnError(api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeCPU, &memory_));
    }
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
        for (size_t at = 0; at + 512 <= audio.size(); at += 512) {
            std::memmove(input.data(), input.data() + 512, 64 * sizeof(float));
            std::memcpy(input.data() + 64, audio.data() + at, 512 * sizeof(float));
            OrtValue* values[3] = {};
            Ort::ThrowOnError(api_->CreateTensorWithDataAsOrtValue(memory_, input.data(), input.size() * 4,
                                                                   input_shape, 2,
                                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[0]));
            Ort::ThrowOnError(api_->CreateTensorWithDataAsOrtValue(memory_, state.data(), state.size() * 4,
                                                                   state_shape, 3,
                                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[1]));
            Ort::ThrowOnError(api_->CreateTensorWithDataAsOrtValue(memory_, &rate, sizeof(rate), nullptr, 0,
                                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &values[2]));
            OrtValue* results[2] = {};
            Ort::ThrowOnError(api_->Run(session_, nullptr, inputs, values, 3, outputs, 2, results));
            float* probability = nullptr;
            float* next_state = nullptr;
            Ort::ThrowOnError(api_->GetTensorMutableData(results[0], reinterpret_cast<void**>(&probability)));
            Ort::ThrowOnError(api_->GetTensorMutableData(results[1], reinterpret_cast<void**>(&next_state)));
            total += *probability;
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

void BM_DetectorAgainstBareModel(benchmark::State& state) {
    const bool speech = state.range(0) == 1;
    const std::vector<float> audio = minute_of(speech);
    VoiceActivityDetector detector(vad_settings_from_options(TranscriberOptions{}));
    BareModel bare;
    auto run_detector = [&] {
        detector.start();
        // The microphone's pace: 100 ms buffers.
        for (size_t at = 0; at < audio.size(); at += 1600)
            detector.process_audio(audio.data() + at, std::min<size_t>(1600, audio.size() - at), 16000);
    };
    auto seconds = [](const std::function<void()>& work) {
        const auto begin = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    };
    // The two alternate which goes first, and the fastest pass of each
    // counts: the least disturbed by whatever else the machine does.
    double best_detector = 1e30, best_bare = 1e30;
    size_t segments = 0;
    bool detector_first = true;
    for (auto _ : state) {
        double d = 0.0, b = 0.0;
        if (detector_first) {
            d = seconds(run_detector);
            b = seconds([&] { benchmark::DoNotOptimize(bare.run_all(audio)); });
        } else {
            b = seconds([&] { benchmark::DoNotOptimize(bare.run_all(audio)); });
            d = seconds(run_detector);
        }
        detector_first = !detector_first;
        best_detector = std::min(best_detector, d);
        best_bare = std::min(best_bare, b);
        segments = detector.segments().size();
        state.SetIterationTime(d);
    }
    state.counters["detector_ms"] = 1000.0 * best_detector;
    state.counters["bare_ms"] = 1000.0 * best_bare;
    state.counters["ratio"] = best_detector / best_bare;
    state.counters["segments"] = static_cast<double>(segments);
    state.SetLabel(speech ? "60 s of speech" : "60 s of silence");
}

BENCHMARK(BM_DetectorAgainstBareModel)->Arg(1)->Arg(0)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
