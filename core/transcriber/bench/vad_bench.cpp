// The voice activity detector over a minute of audio with the built-in model,
// against bare ONNX Runtime running the same model on the same 576-sample
// frames (64 of context, 512 new, the state carried) with the same thread
// settings, in the same run; "ratio" is detector / bare (goal: 1.1 at most).

#include "core/transcriber/bench/bare_silero.h"
#include "core/transcriber/tests/speech_audio.h"
#include "core/transcriber/voice-activity-detector.h"
#include "tests/support/paired_timing.h"

#include <benchmark/benchmark.h>

namespace {

constexpr size_t kMinute = 60 * 16000;

std::vector<float> minute_of(bool speech) {
    return speech ? speech_audio::long_speech_of(kMinute) : std::vector<float>(kMinute, 0.0f);
}

void BM_DetectorAgainstBareModel(benchmark::State& state) {
    const bool speech = state.range(0) == 1;
    const std::vector<float> audio = minute_of(speech);
    VoiceActivityDetector detector(shared_silero_vad(), vad_settings_from_options(TranscriberOptions{}));
    silero_bench::BareModel bare;
    auto run_detector = [&] {
        detector.start();
        // The microphone's pace: 100 ms buffers.
        for (size_t at = 0; at < audio.size(); at += 1600)
            detector.process_audio(audio.data() + at, std::min<size_t>(1600, audio.size() - at), 16000);
    };
    const ostrevane::testing::PairedTimes times =
        ostrevane::testing::time_pair(state, run_detector, [&] { benchmark::DoNotOptimize(bare.run_all(audio)); });
    const size_t segments = detector.segments().size();
    state.counters["detector_ms"] = 1000.0 * times.first;
    state.counters["bare_ms"] = 1000.0 * times.second;
    state.counters["ratio"] = times.ratio();
    state.counters["segments"] = static_cast<double>(segments);
    state.SetLabel(speech ? "60 s of speech" : "60 s of silence");
}

BENCHMARK(BM_DetectorAgainstBareModel)->Arg(1)->Arg(0)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
