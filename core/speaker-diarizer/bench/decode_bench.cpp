// cluster_and_decode over a clustering window (140, 560, 1,120 and 2,240
// chunks of 589 frames and 3 local speakers, seeded synthetic embeddings of
// four speakers taking turns), against a numpy and scipy reference of the same steps on the same
// inputs, which times itself in the same run. The counter "ratio" is our
// time over the reference's; the goal is at most 2. The counters "turns" and
// "speakers" of both sides show that they found the same partition.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/speaker-diarizer/cppannote-engine.h"

namespace {

constexpr int32_t kFrames = 589;
constexpr int32_t kSpeakers = 3;
constexpr int32_t kDim = 256;
constexpr double kStep = 1.0;

struct Window {
    std::vector<float> segmentations;
    std::vector<float> embeddings;
};

// Four speakers in turns of 4 to 9 s with half a second between them.
Window make_window(int32_t chunks) {
    // The fixed seed gives every run the same window for a given chunk count. Centres, turn
    // lengths and noise are drawn in that order from this one generator, so an added or moved draw
    // changes all the data after it.
    std::mt19937 rng(140589);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<double> length(4.0, 9.0);
    std::vector<std::vector<float>> centres(4, std::vector<float>(kDim));
    for (auto& c : centres) {
        for (float& v : c) v = normal(rng);
    }
    struct Turn {
        double start, end;
        int speaker;
    };
    std::vector<Turn> turns;
    // The latest frame sampled below lies at about chunks - 1 + 9.95 s, so running the turns past
    // chunks + 10 covers every chunk to its end.
    for (double t = 0.0; t < chunks + 10.0; ) {
        const double end = t + length(rng);
        // The size is read before the push, so speakers go 0, 1, 2, 3, 0 and neighbouring turns
        // always differ.
        turns.push_back({t, end, static_cast<int>(turns.size() % 4)});
        t = end + 0.5;
    }
    auto speaker_at = [&](double t) {
        for (const Turn& turn : turns) {
            if (t >= turn.start && t < turn.end) return turn.speaker;
        }
        return -1;
    };
    Window out;
    out.segmentations.assign(static_cast<size_t>(chunks) * kFrames * kSpeakers, 0.0f);
    // Slots that no speaker takes in a chunk keep NaN embeddings, and their segmentation column
    // stays all zero.
    out.embeddings.assign(static_cast<size_t>(chunks) * kSpeakers * kDim, std::numeric_limits<float>::quiet_NaN());
    for (int32_t c = 0; c < chunks; ++c) {
        // Local slots are numbered by first appearance within the chunk: one that opens on speaker
        // 2 and moves on to 3 maps 2 to slot 0 and 3 to slot 1. The same speaker therefore sits in
        // different slots across chunks, which the clustering has to undo.
        std::vector<int> slots;
        for (int32_t f = 0; f < kFrames; ++f) {
            const int speaker = speaker_at(c * kStep + f * 0.016875 + 0.0619375 / 2);
            if (speaker < 0) continue;
            auto it = std::find(slots.begin(), slots.end(), speaker);
            if (it == slots.end()) {
                // A fourth speaker can just fit: two whole turns of 4 s and three gaps of 0.5 s
                // take 9.5 s, less than the 9.92 s between first and last frame. Its frames are
                // dropped.
                if (slots.size() == kSpeakers) continue;
                slots.push_back(speaker);
                it = slots.end() - 1;
            }
            out.segmentations[(static_cast<size_t>(c) * kFrames + f) * kSpeakers + (it - slots.begin())] = 1.0f;
        }
        for (size_t s = 0; s < slots.size(); ++s) {
            float* e = out.embeddings.data() + (static_cast<size_t>(c) * kSpeakers + s) * kDim;
            // With unit-variance centres and noise of 0.3, two embeddings of one speaker have a
            // cosine near 1 / 1.09 = 0.92, those of different speakers one near 0.
            for (int32_t d = 0; d < kDim; ++d) e[d] = centres[slots[s]][d] + 0.3f * normal(rng);
        }
    }
    return out;
}

// Zero seconds means that the reference gave no usable result.
struct Reference {
    double seconds = 0.0;
    int turns = 0;
    int speakers = 0;
};

Reference reference(const Window& w, int32_t chunks) {
    Reference out;
    const std::string path =
        std::string(OSTREVANE_FIXTURE_DIR) + "/decode_bench_inputs_" + std::to_string(chunks) + ".bin";
    {
        // The enclosing block closes and flushes the file before the script starts. Four int32
        // values and two doubles, 32 bytes in all, precede the float arrays.
        std::ofstream file(path, std::ios::binary);
        const int32_t header[4] = {chunks, kFrames, kSpeakers, kDim};
        const double times[2] = {kStep, 0.0};
        file.write(reinterpret_cast<const char*>(header), sizeof(header));
        file.write(reinterpret_cast<const char*>(times), sizeof(times));
        file.write(reinterpret_cast<const char*>(w.segmentations.data()),
                   static_cast<std::streamsize>(w.segmentations.size() * sizeof(float)));
        file.write(reinterpret_cast<const char*>(w.embeddings.data()),
                   static_cast<std::streamsize>(w.embeddings.size() * sizeof(float)));
    }
    const std::string command = std::string("\"") + OSTREVANE_PYTHON + "\" \"" + OSTREVANE_DECODE_REFERENCE_SCRIPT +
                                "\" \"" + path + "\" " +
                                (chunks > 600 ? "2" : "5");
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    // A partial parse may already have filled some fields, so the whole result is reset.
    if (std::fscanf(pipe, "%lf %d %d", &out.seconds, &out.turns, &out.speakers) != 3) out = Reference{};
    pclose(pipe);
    std::remove(path.c_str());
    return out;
}

void BM_ClusterAndDecodeWindow(benchmark::State& state) {
    const std::string dir = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/diarization/";
    ostrevane::CppAnnoteEngine engine({dir + "segmentation.ort"}, {dir + "embedding.ort"});
    // These must agree with the layout make_window wrote, since the arrays carry no shape of their
    // own.
    engine.num_frames = kFrames;
    engine.num_local_speakers = kSpeakers;
    const int32_t chunks = static_cast<int32_t>(state.range(0));
    const Window w = make_window(chunks);
    // Runs ahead of the timing loop, so the file writing and the script stay out of the measured
    // time.
    const Reference ref = reference(w, chunks);
    std::vector<ostrevane::DiarizationTurn> turns;
    double best = 1e30;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ostrevane::ClusterDecodeStats stats;
        ostrevane::cluster_and_decode(engine, turns, w.segmentations, w.embeddings, chunks, stats, kStep, 0.0);
        benchmark::DoNotOptimize(turns.data());
        // The minimum over iterations is the one least disturbed by other load on the machine.
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    int speakers = 0;
    for (const auto& t : turns) speakers = std::max(speakers, t.speaker + 1);
    state.counters["best_s"] = best;
    state.counters["reference_s"] = ref.seconds;
    state.counters["turns"] = static_cast<double>(turns.size());
    state.counters["speakers"] = speakers;
    state.counters["reference_turns"] = ref.turns;
    state.counters["reference_speakers"] = ref.speakers;
    // Left out when the reference failed, as its zero time would be the divisor.
    if (ref.seconds > 0.0) state.counters["ratio"] = best / ref.seconds;
}

}  // namespace

BENCHMARK(BM_ClusterAndDecodeWindow)->Arg(140)->Arg(560)->Arg(1120)->Arg(2240)->Unit(benchmark::kMillisecond)->MinTime(1.0);
