// One line through QuavelEngine::speak on the generated model, beside the bare
// interface loop (push, end of input, chunks to the end) on a synthesizer of
// the same folder and voice. "vs_bare" is ours over bare, timed in the same
// iterations.

#include <benchmark/benchmark.h>

#include "app/voice/quavel_engine.h"
#include "ostrevane.h"
#include "tests/support/paired_timing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/voice_files.h"

namespace {

constexpr const char* kLine = "Good day to you, traveller.";

void BM_QuavelSpeakVsBareInterface(benchmark::State& state) {
    ostrevane::testing::TempDir dir("ostrevane-bench");
    const std::filesystem::path folder = ostrevane::testing::make_quavel_folder(dir.path());
    ostrevane::QuavelEngine engine(folder, "");
    const std::string root = folder.parent_path().string();
    const std::string voice = (folder / "voices" / "tarvo.safetensors").string();
    const ApiOption options[] = {{"g2p_root", root.c_str()}, {"voice", "quavel"}, {"quavel_voice_file", voice.c_str()}};
    const int32_t bare = ostrevane_create_tts_synthesizer_from_files("en_us", nullptr, 0, options, 3, 30000);
    if (bare < 0 || !engine.error().empty()) {
        state.SkipWithError("the generated model did not load");
        return;
    }
    std::size_t sink = 0;
    const auto times = ostrevane::testing::time_pair(
        state,
        [&] { sink += engine.speak("tarvo", kLine, [](const int16_t*, std::size_t, int) { return true; }, {}); },
        [&] {
            ostrevane_tts_push_text(bare, kLine);
            ostrevane_tts_end_input(bare);
            const TtsChunkView* view = nullptr;
            for (int code = 0; code == 0 || code == OSTREVANE_TTS_CANCELLED;) {
                code = ostrevane_tts_next_chunk(bare, 0, &view);
                if (view) sink += view->sample_count;
                view = nullptr;
            }
        });
    benchmark::DoNotOptimize(sink);
    state.counters["vs_bare"] = times.ratio();
    ostrevane_free_tts_synthesizer(bare);
}
BENCHMARK(BM_QuavelSpeakVsBareInterface)->UseManualTime()->Iterations(10);

}  // namespace
