// compute_embedding_fbank over a minute of 16 kHz speech, against the numpy
// reference of the same features, which times itself in the same run. The
// counter "ratio" is our time over numpy's; the goal is at most 0.5.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ostrevane-utils/debug-utils.h"
#include "core/speaker-diarizer/embedding-frontend.h"

namespace {

const std::string kSpeech = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/speech_60s_16k.wav";

const std::vector<float>& speech() {
    static const std::vector<float> samples = [] {
        float* data = nullptr;
        size_t count = 0;
        uint32_t rate = 0;
        std::vector<float> out;
        if (load_wav_data(kSpeech.c_str(), &data, &count, &rate)) {
            out.assign(data, data + count);
            std::free(data);
        }
        return out;
    }();
    return samples;
}

// Best seconds of one numpy computation; 0 when the reference cannot run.
double numpy_seconds() {
    static const double seconds = [] {
        const std::string command = std::string("\"") + OSTREVANE_PYTHON + "\" \"" + OSTREVANE_FBANK_REFERENCE_SCRIPT +
                                    "\" \"" + kSpeech + "\" 10";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return 0.0;
        double s = 0.0;
        if (std::fscanf(pipe, "%lf", &s) != 1) s = 0.0;
        pclose(pipe);
        return s;
    }();
    return seconds;
}

void BM_EmbeddingFbank60s(benchmark::State& state) {
    const std::vector<float>& samples = speech();
    if (samples.empty()) {
        state.SkipWithError(("cannot read " + kSpeech).c_str());
        return;
    }
    const double reference = numpy_seconds();
    std::vector<float> out;
    double best = 1e30;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int32_t frames = 0;
        int32_t dim = 0;
        ostrevane::compute_embedding_fbank(16000.0f, 80, 25.0f, 10.0f, samples.data(),
                                           static_cast<int32_t>(samples.size()), out, frames, dim);
        benchmark::DoNotOptimize(out.data());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, s);
    }
    state.counters["best_s"] = best;
    state.counters["numpy_s"] = reference;
    if (reference > 0.0) state.counters["ratio"] = best / reference;
}

}  // namespace

BENCHMARK(BM_EmbeddingFbank60s)->Unit(benchmark::kMillisecond)->MinTime(1.0);
