#pragma once

// The engines' streaming benchmarks alike: one utterance timed from
// end_input to its first chunk and to the end of the stream, beside the
// floor the benchmark measures itself, and the counters that report them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string_view>

#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"

namespace ostrevane_tts::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct StreamTiming {
    double first = 0.0;  // seconds to the first chunk, summed over the runs
    double end = 0.0;    // seconds to the end of the stream
    double floor = 0.0;  // the benchmark's own floor for the first chunk
    std::size_t first_samples = 0;
    std::size_t all_samples = 0;

    // Streams the text once, adding its times.
    void stream(OstrevaneTTS& tts, std::string_view text) {
        tts.push_text(text);
        const Clock::time_point start = Clock::now();
        tts.end_input();
        SpeechChunk chunk;
        tts.next_chunk(chunk);
        first += seconds_since(start);
        first_samples = chunk.samples.size();
        all_samples = first_samples;
        while (tts.next_chunk(chunk) == kChunkReady) all_samples += chunk.samples.size();
        end += seconds_since(start);
    }

    // The first chunk against its floor, its share of the stream's time and
    // of its audio (24000 Hz).
    void report(benchmark::State& state) const {
        const double runs = static_cast<double>(state.iterations());
        state.counters["ratio"] = first / floor;
        state.counters["first_ms"] = 1000.0 * first / runs;
        state.counters["floor_ms"] = 1000.0 * floor / runs;
        state.counters["end_ms"] = 1000.0 * end / runs;
        state.counters["first_share"] = first / end;
        state.counters["first_samples_share"] =
            all_samples == 0 ? 0.0 : static_cast<double>(first_samples) / static_cast<double>(all_samples);
        state.counters["audio_s"] = static_cast<double>(all_samples) / 24000.0;
    }
};

}  // namespace ostrevane_tts::bench
