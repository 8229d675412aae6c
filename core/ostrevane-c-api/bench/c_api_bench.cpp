// The C interface against what it wraps, each pair in the same run (the
// fastest pass of each counts; "ratio" is interface / bare):
//
//   BM_StreamAgainstBareModel: 60 s of speech in 100 ms pieces through
//       ostrevane_transcribe_add_audio_to_stream and ostrevane_transcribe_stream
//       on a transcriber without a model, against bare ONNX Runtime running
//       the same Silero frames (goal: 1.1 at most)
//   BM_StreamedSpeechAgainstSynthesizer: one text streamed on the Quavel
//       stand-in through push, end of input and next chunk, against the same
//       loop on OstrevaneTTS (goal: 1.05 at most)

#include "core/ostrevane-c-api/ostrevane.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "core/transcriber/bench/bare_silero.h"
#include "core/transcriber/tests/speech_audio.h"
#include "tests/support/paired_timing.h"

namespace {

using ostrevane::testing::PairedTimes;
using ostrevane::testing::time_pair;

// Both sides get the same audio: 60 s at 16000 Hz is 960000 samples, fed to the interface in 600
// pieces of 1600.
void BM_StreamAgainstBareModel(benchmark::State& state) {
    const std::vector<float> audio = speech_audio::long_speech_of(60 * 16000);
    // With transcription skipped no model path is needed, so the load below passes null for it.
    const ApiOption skip[] = {{"skip_transcription", "1"}};
    const int32_t handle = ostrevane_load_transcriber_from_files(nullptr, OSTREVANE_MODEL_ARCH_TINY_STREAMING, skip,
                                                                 1, OSTREVANE_VERSION);
    const int32_t stream = ostrevane_create_stream(handle, 0);
    silero_bench::BareModel bare;
    uint64_t lines = 0;
    // Each pass restarts the one stream made above, so creating and loading the transcriber stay
    // outside the timed part.
    auto through_interface = [&] {
        ostrevane_start_stream(handle, stream);
        Transcript* transcript = nullptr;
        for (size_t at = 0; at < audio.size(); at += 1600) {
            // The minimum shortens the last piece when the audio is not a multiple of 1600
            // samples, so the read never runs past the end.
            ostrevane_transcribe_add_audio_to_stream(handle, stream, audio.data() + at,
                                                     std::min<size_t>(1600, audio.size() - at), 16000, 0);
            ostrevane_transcribe_stream(handle, stream, 0, &transcript);
        }
        ostrevane_stop_stream(handle, stream);
        // One more call after the stop picks up the lines as they stand once the stream has ended;
        // the line count is taken from this transcript.
        ostrevane_transcribe_stream(handle, stream, 0, &transcript);
        lines = transcript != nullptr ? transcript->line_count : 0;
    };
    const PairedTimes times =
        time_pair(state, through_interface, [&] { benchmark::DoNotOptimize(bare.run_all(audio)); });
    // Freed only after the timing; the line count was copied out as a number, so the counters
    // below do not need the transcript.
    ostrevane_free_transcriber(handle);
    state.counters["interface_ms"] = 1000.0 * times.first;
    state.counters["bare_ms"] = 1000.0 * times.second;
    state.counters["ratio"] = times.ratio();
    state.counters["lines"] = static_cast<double>(lines);
}
// The iteration count is fixed, so the library does not scale it by its own estimate; manual time
// makes it report the times handed to it and not the duration of the whole loop.
BENCHMARK(BM_StreamAgainstBareModel)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_StreamedSpeechAgainstSynthesizer(benchmark::State& state) {
    const char* const text = "Good morning, smith. Where is the road to Rattay? The guards say it is long.";
    const std::string root = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/quavel_small";
    // The options borrow the characters of root, which therefore has to stay alive and unchanged
    // through the creation call.
    const ApiOption options[] = {{"tts_root", root.c_str()}, {"voice", "quavel_tarvo"}};
    const int32_t handle =
        ostrevane_create_tts_synthesizer_from_files("en_us", nullptr, 0, options, 2, OSTREVANE_VERSION);
    ostrevane_tts::OstrevaneTTSOptions settings;
    // The same root and voice as the handle's options, so both sides synthesize the same text with
    // the same setup.
    settings.parse_options({{"tts_root", root}, {"voice", "quavel_tarvo"}});
    ostrevane_tts::OstrevaneTTS direct("en_us", settings);
    size_t interface_samples = 0, direct_samples = 0;
    auto through_interface = [&] {
        ostrevane_tts_push_text(handle, text);
        ostrevane_tts_end_input(handle);
        const TtsChunkView* chunk = nullptr;
        // Reset in each pass, so the counter holds the samples of the last pass and not a sum over
        // all of them.
        interface_samples = 0;
        // The loop ends on the first code other than success, whether the stream is finished or
        // the call failed; each chunk's count is read before the next call replaces the chunk.
        while (ostrevane_tts_next_chunk(handle, 0, &chunk) == OSTREVANE_ERROR_NONE)
            interface_samples += chunk->sample_count;
    };
    auto on_synthesizer = [&] {
        // Mirrors the interface's push, end of input and drain step by step, leaving the wrapper
        // as the difference between the two times.
        direct.push_text(text);
        direct.end_input();
        ostrevane_tts::SpeechChunk chunk;
        direct_samples = 0;
        while (direct.next_chunk(chunk) == 0) direct_samples += chunk.samples.size();
    };
    const PairedTimes times = time_pair(state, through_interface, on_synthesizer);
    ostrevane_free_tts_synthesizer(handle);
    state.counters["interface_ms"] = 1000.0 * times.first;
    state.counters["direct_ms"] = 1000.0 * times.second;
    state.counters["ratio"] = times.ratio();
    state.counters["samples"] = static_cast<double>(interface_samples);
    // 1 when the last pass of each side gave equally many samples; with 0 the two sides did
    // different amounts of work and the ratio says little.
    state.counters["same_length"] = interface_samples == direct_samples ? 1.0 : 0.0;
}
BENCHMARK(BM_StreamedSpeechAgainstSynthesizer)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);

}  // namespace
