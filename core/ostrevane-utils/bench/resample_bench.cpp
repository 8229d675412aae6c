/*
 * Measures resample_audio converting one-second sine tones to 16 kHz. The tone is built before the
 * timed loop, so its cost stays out of the result. Three of the rates take the averaging path, and
 * 8000 takes interpolation.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/ostrevane-utils/audio-utils.h"

namespace {

std::vector<float> tone(size_t count, float rate) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * i / rate);
    return samples;
}

// One second of audio per iteration, from the rate in range(0) to 16 kHz.
void BM_ResampleTo16k(benchmark::State& state) {
    const float from = static_cast<float>(state.range(0));
    const std::vector<float> input = tone(static_cast<size_t>(from), from);
    for (auto _ : state) {
        std::vector<float> out = resample_audio(input, from, 16000.0f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
    // One iteration converts one second, so iterations per second equal audio seconds per second.
    state.counters["audio_s_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleTo16k)->Arg(48000)->Arg(44100)->Arg(8000)->Arg(24000);

}  // namespace
