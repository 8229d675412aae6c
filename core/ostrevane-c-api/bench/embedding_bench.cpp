// ostrevane_calculate_embedding against a bare ONNX Runtime run of the same
// graph on the same ids (one intra-op thread, the same optimisation level),
// side by side in one run; the fastest pass of each counts and "ratio" is
// interface / bare (goal: 1.1 at most). Each pass embeds a paragraph of
// about 500 ids on the stand-in model, several times over. The stand-in's
// graph is so small that tokenizing the paragraph, which the bare run does
// not do, is a good part of the interface's time: "tokenize_ms" is that
// part, and "ratio_after_tokenizing" the ratio without it.

#include "core/ostrevane-c-api/ostrevane.h"

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/gemma-embedding-model/gemma-embedding-model.h"
#include "tests/support/embedding_fixtures.h"
#include "tests/support/paired_timing.h"

namespace {

using ostrevane::testing::PairedTimes;
using ostrevane::testing::time_pair;

constexpr int kCallsPerPass = 20;

const char* const kParagraph =
    "The blacksmith of the village sharpens swords for the guards of Rattay, and at night he tells the miller's "
    "boy how the raiders came over the hill, burned the church and drove the horses away into the forest. The "
    "boy listens, asks where the road to the monastery goes, and whether the bailiff will pay for the new "
    "horseshoes before the feast of Saint George, when the whole town gathers by the river to watch the archers "
    "shoot at the painted targets and the merchants sell bread, wine and cheese from their carts.";

void BM_EmbeddingAgainstBareRuntime(benchmark::State& state) {
    const std::string folder = embedding_fixtures::folder("gemma");
    const int32_t handle = ostrevane_create_embedding_model(folder.c_str(), 0, nullptr);

    GemmaEmbeddingModel tokenizing;
    tokenizing.load(folder.c_str(), nullptr);
    std::vector<int64_t> ids = tokenizing.tokenize(kParagraph);
    std::vector<int64_t> mask(ids.size(), 1);

    Ort::Env env = ort_make_env(ORT_LOGGING_LEVEL_WARNING, "EmbeddingBench");
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    options.SetIntraOpNumThreads(1);
    Ort::Session session(env, (folder + "/model_q4.ort").c_str(), options);
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    const int64_t shape[2] = {1, static_cast<int64_t>(ids.size())};
    const char* input_names[] = {"input_ids", "attention_mask"};
    const char* output_names[] = {"sentence_embedding"};

    uint64_t width = 0;
    auto through_interface = [&] {
        for (int i = 0; i < kCallsPerPass; ++i) {
            float* vector = nullptr;
            ostrevane_calculate_embedding(handle, kParagraph, &vector, &width, nullptr);
            ostrevane_free_embedding(vector);
        }
    };
    auto bare = [&] {
        for (int i = 0; i < kCallsPerPass; ++i) {
            Ort::Value inputs[] = {Ort::Value::CreateTensor<int64_t>(memory, ids.data(), ids.size(), shape, 2),
                                   Ort::Value::CreateTensor<int64_t>(memory, mask.data(), mask.size(), shape, 2)};
            auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, inputs, 2, output_names, 1);
            benchmark::DoNotOptimize(outputs.front().GetTensorData<float>());
        }
    };
    const PairedTimes times = time_pair(state, through_interface, bare);
    ostrevane_free_embedding_model(handle);
    double tokenize_seconds = 1e30;
    for (int pass = 0; pass < 10; ++pass) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kCallsPerPass; ++i) benchmark::DoNotOptimize(tokenizing.tokenize(kParagraph));
        tokenize_seconds =
            std::min(tokenize_seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["interface_ms"] = 1000.0 * times.first / kCallsPerPass;
    state.counters["bare_ms"] = 1000.0 * times.second / kCallsPerPass;
    state.counters["ratio"] = times.ratio();
    state.counters["tokenize_ms"] = 1000.0 * tokenize_seconds / kCallsPerPass;
    state.counters["ratio_after_tokenizing"] = (times.first - tokenize_seconds) / times.second;
    state.counters["ids"] = static_cast<double>(ids.size());
    state.counters["width"] = static_cast<double>(width);
}
BENCHMARK(BM_EmbeddingAgainstBareRuntime)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
