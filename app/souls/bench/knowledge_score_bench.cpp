/*
 * Measures how long scoring one query against a soul's knowledge takes, with and without an item
 * filter. The knowledge is built before the timed loop, so only score is measured.
 */
#include <benchmark/benchmark.h>

#include <random>

#include "app/souls/knowledge.h"

namespace ostrevane {
namespace {

// One soul's knowledge of `items` items with four rows each, at the
// embedding model's full width.
SoulKnowledge random_soul(int items, int dim) {
    // The fixed seed gives the same vectors on every run, which keeps timings comparable.
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    SoulKnowledge k;
    for (int i = 0; i < items; ++i) {
        KnowledgeItem item;
        // Every tenth item is a tale, so 50 of 500 carry the prefix that BM_ScoreHubFilter passes.
        item.item_id = (i % 10 == 0 ? "tale:" : "fact:") + std::to_string(i);
        item.trust = "open";
        std::vector<std::string> texts(4, "text");
        std::vector<std::optional<std::vector<float>>> vectors;
        for (int r = 0; r < 4; ++r) {
            std::vector<float> v(static_cast<size_t>(dim));
            for (float& x : v) x = normal(rng);
            vectors.emplace_back(std::move(v));
        }
        k.add(std::move(item), texts, vectors);
    }
    return k;
}

void BM_ScoreSoul(benchmark::State& state) {
    const SoulKnowledge k = random_soul(static_cast<int>(state.range(0)), 768);
    // 768 components of 0.036 give a vector of length about 1.
    std::vector<float> query(768, 0.036f);
    for (auto _ : state) benchmark::DoNotOptimize(k.score(query, {}, 12));
    // Throughput is counted in rows, not items.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(k.rows.size()));
}
BENCHMARK(BM_ScoreSoul)->Arg(50)->Arg(500);

void BM_ScoreHubFilter(benchmark::State& state) {
    const SoulKnowledge k = random_soul(500, 768);
    std::vector<float> query(768, 0.036f);
    const std::vector<std::string_view> tales{"tale:"};
    for (auto _ : state) benchmark::DoNotOptimize(k.score(query, tales, 12));
}
BENCHMARK(BM_ScoreHubFilter);

}  // namespace
}  // namespace ostrevane
