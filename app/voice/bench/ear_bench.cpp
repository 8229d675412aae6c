// The ear's transcription path on the stand-in streaming recogniser: 60 s of
// speech fed in 100 ms chunks with a refresh every 0.4 s, through the client's
// line copies and the heard text, beside the same interface calls made bare.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/voice/listener.h"
#include "app/voice/tests/sox_audio.h"
#include "app/voice/transcript_stream.h"
#include "ostrevane.h"
#include "tests/support/recognition_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrevane;

// Built once and shared by both benchmarks, so copying the model folder and reading the clip stay
// outside the timed loops.
struct Fixture {
    testing::TempDir dir{"ostrevane-ear-bench"};
    fs::path model;
    std::vector<float> speech;

    Fixture() {
        model = dir / "medium-streaming-en";
        fs::create_directories(model);
        fs::copy(recognition_fixtures::folder("streaming"), model, fs::copy_options::recursive);
        const std::string wav = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/transcriber/long_speech_16k.wav";
        const std::vector<int16_t> samples = testing::sox_samples(dir.path(), testing::shell_quoted(wav), 16000);
        // The clip is repeated end to end until there is enough speech, so it must yield at least
        // one sample for the loop to finish. Dividing by 32768 maps the 16-bit range onto -1.0 up
        // to just under 1.0.
        while (speech.size() < 60u * 16000u)
            for (int16_t s : samples) speech.push_back(static_cast<float>(s) / 32768.0f);
        // Cut to exactly 960,000 samples, which is 600 whole chunks of 1600. Both benchmarks read
        // a full chunk at each step without a bounds check, so the length must stay a multiple of
        // kChunk.
        speech.resize(60u * 16000u);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// 100 ms at 16 kHz.
constexpr std::size_t kChunk = 1600;

void BM_ListenerPath(benchmark::State& state) {
    Fixture& f = fixture();
    // The same model, arguments and options as in the bare benchmark, so that the two differ only
    // in the path each chunk takes.
    TranscriberClient client(f.model.string(), 5, 1e9, "", {{"keyterm_boost", "3.000000"}, {"context_max_terms", "100"}});
    for (auto _ : state) {
        auto stream = client.create_stream(1e9, 0);
        stream->start();
        FeedTally tally;
        HeardText heard;
        for (std::size_t at = 0; at < f.speech.size(); at += kChunk) {
            // The copy into a vector of its own is part of the measured cost; the bare loop passes
            // a pointer into the speech instead.
            const std::vector<float> chunk(f.speech.begin() + at, f.speech.begin() + at + kChunk);
            stream->add_audio(chunk, 16000);
            if (tally.add(chunk.size())) heard = make_heard_text(stream->update(0));
        }
        benchmark::DoNotOptimize(heard);
    }
}

void BM_BareInterfaceCalls(benchmark::State& state) {
    Fixture& f = fixture();
    TranscriberClient client(f.model.string(), 5, 1e9, "", {{"keyterm_boost", "3.000000"}, {"context_max_terms", "100"}});
    for (auto _ : state) {
        const int32_t id = ostrevane_create_stream(client.handle(), 0);
        ostrevane_start_stream(client.handle(), id);
        FeedTally tally;
        for (std::size_t at = 0; at < f.speech.size(); at += kChunk) {
            ostrevane_transcribe_add_audio_to_stream(client.handle(), id, f.speech.data() + at, kChunk, 16000, 0);
            // Stays null for a chunk after which the tally asks for no refresh.
            Transcript* t = nullptr;
            if (tally.add(kChunk)) ostrevane_transcribe_stream(client.handle(), id, 0, &t);
            benchmark::DoNotOptimize(t);
        }
        // Each iteration opens a new stream on the one client, so it is freed here rather than
        // left to pile up over the run.
        ostrevane_free_stream(client.handle(), id);
    }
}

BENCHMARK(BM_ListenerPath)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareInterfaceCalls)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
