// The in-process model beside a game that keeps the processor busy. Each row
// runs the same turn (a fresh prompt of about 550 tokens, then a reply of up
// to 32 tokens) with the wrapper's own settings, in turn on the machine as it
// is and beside a load the benchmark makes itself: one busy thread at normal
// priority for every `cores_per_busy_thread` hardware threads (1: every core
// busy, as a game that keeps them all so; 2: half of them). The counters, the
// median turn of each side in one run:
//   token_x   the loaded token time over the quiet one (goal: at most 3)
//   prompt_x  the quiet prompt rate over the loaded one (goal: at most 3)
//   token_ms, quiet_token_ms, prompt_tps, quiet_prompt_tps  the figures
//   threads, quiet_threads  the wrapper's thread count after the turns
// `threads` 0 is the wrapper's own count, which follows the load; 1 fixes it
// at one thread, the least a turn can cost beside the load.
//   ostrevane_models_bench --benchmark_filter=Busy --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/models/bench/bare_llama.h"
#include "app/models/llama_llm.h"
#include "tests/support/busy_load.h"

namespace ostrevane {
namespace {

constexpr int32_t kContext = 2048;
constexpr int32_t kReplyTokens = 32;
constexpr int kEntries = 23;  // about 550 prompt tokens
constexpr auto kSettle = std::chrono::milliseconds(500);

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

struct TurnFigures {
    std::vector<double> token_seconds;
    std::vector<double> prompt_rates;  // tokens a second
    std::vector<double> threads;       // after the turn
};

void run_turn(LlamaLlm& llm, const Options& options, int64_t n, TurnFigures& figures) {
    const Timing t = llm.chat(fresh_turn(n, kEntries), options,
                              [](std::string_view piece) { benchmark::DoNotOptimize(piece.data()); });
    if (t.output_tokens > 0) figures.token_seconds.push_back(t.output_seconds / t.output_tokens);
    if (t.prompt_seconds > 0.0) figures.prompt_rates.push_back((t.prompt_tokens - t.cached_tokens) / t.prompt_seconds);
    figures.threads.push_back(llm.threads());
}

void busy_turns(benchmark::State& state, const std::filesystem::path& model) {
    const unsigned busy_threads = testing::BusyLoad::threads_for(static_cast<unsigned>(state.range(0)));
    Options options;
    options.context_tokens = kContext;
    options.reply_tokens = kReplyTokens;
    LlamaTuning tuning;
    tuning.threads = static_cast<int32_t>(state.range(1));
    LlamaLlm llm(model, options, tuning);
    int64_t n = 0;
    TurnFigures warm_up;
    run_turn(llm, options, n++, warm_up);

    TurnFigures quiet, loaded;
    bool quiet_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            // Each side holds for a while before its turn, as a game runs
            // before the player speaks: the model reads the load over time.
            if ((side == 0) == quiet_first) {
                std::this_thread::sleep_for(kSettle);
                run_turn(llm, options, n++, quiet);
            } else {
                const testing::BusyLoad load(busy_threads);
                std::this_thread::sleep_for(kSettle);
                run_turn(llm, options, n++, loaded);
            }
        }
        quiet_first = !quiet_first;
    }
    const double quiet_token = median(quiet.token_seconds), loaded_token = median(loaded.token_seconds);
    const double quiet_rate = median(quiet.prompt_rates), loaded_rate = median(loaded.prompt_rates);
    state.counters["busy_threads"] = busy_threads;
    state.counters["threads"] = median(loaded.threads);
    state.counters["quiet_threads"] = median(quiet.threads);
    state.counters["token_x"] = quiet_token > 0.0 ? loaded_token / quiet_token : 0.0;
    state.counters["prompt_x"] = loaded_rate > 0.0 ? quiet_rate / loaded_rate : 0.0;
    state.counters["token_ms"] = loaded_token * 1e3;
    state.counters["quiet_token_ms"] = quiet_token * 1e3;
    state.counters["prompt_tps"] = loaded_rate;
    state.counters["quiet_prompt_tps"] = quiet_rate;
}

std::filesystem::path tiny_chat() { return std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "tiny-chat.gguf"; }

void busy_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cores_per_busy_thread", "threads"});
    for (int64_t threads : {0, 1})
        for (int64_t cores : {1, 2}) b->Args({cores, threads});
}

void BM_BusyTiny(benchmark::State& state) { busy_turns(state, tiny_chat()); }
void BM_BusyRealShape(benchmark::State& state) { busy_turns(state, real_shape_model()); }

BENCHMARK(BM_BusyTiny)->Apply(busy_args)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BusyRealShape)->Apply(busy_args)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ostrevane
