// The speech clip through the C interface against what it costs at least,
// both in the same run (the fastest pass of each counts; "ratio" is
// interface / bare):
//
//   BM_SpeechClipAgainstBareModel: ostrevane_extract_speech_clip on 30 s of
//       speech, against bare ONNX Runtime running the same Silero frames over
//       the same audio (goal: 1.1 at most)

#include "core/ostrevane-c-api/ostrevane.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/transcriber/bench/bare_silero.h"
#include "core/transcriber/tests/speech_audio.h"
#include "tests/support/paired_timing.h"

namespace {

using ostrevane::testing::PairedTimes;
using ostrevane::testing::time_pair;

void BM_SpeechClipAgainstBareModel(benchmark::State& state) {
    const std::vector<float> audio = speech_audio::long_speech_of(30 * 16000);
    // The clip function only checks that the synthesizer exists.
    const std::string root = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/quavel_small";
    const ApiOption options[] = {{"tts_root", root.c_str()}, {"voice", "quavel_tarvo"}};
    const int32_t tts = ostrevane_create_tts_synthesizer_from_files("en_us", nullptr, 0, options, 2, OSTREVANE_VERSION);
    silero_bench::BareModel bare;
    SpeechClip clip{};
    auto through_interface = [&] {
        ostrevane_extract_speech_clip(audio.data(), audio.size(), 16000, tts, nullptr, 0, &clip);
        ostrevane_free_buffer(clip.samples);
    };
    const PairedTimes times =
        time_pair(state, through_interface, [&] { benchmark::DoNotOptimize(bare.run_all(audio)); });
    ostrevane_free_tts_synthesizer(tts);
    state.counters["interface_ms"] = 1000.0 * times.first;
    state.counters["bare_ms"] = 1000.0 * times.second;
    state.counters["ratio"] = times.ratio();
    state.counters["found"] = clip.found;
    state.counters["speech_s"] = clip.duration;
}
BENCHMARK(BM_SpeechClipAgainstBareModel)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
