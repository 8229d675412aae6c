// The in-process back end's settings, measured on a model of a small real
// chat model's shape (24 layers, 896 wide, 14 heads with 2 key/value heads,
// 4864 feed-forward, the phi-3 vocabulary, random weights in Q8_0). The model
// is about 450 MB, so the build does not make it: the first of these
// benchmarks writes it into the cache (${XDG_CACHE_HOME:-~/.cache}/ostrevane)
// with the test-model writer, and later runs reuse it. Run alone, pinned to a
// few quiet cores:
//   taskset -c 0-7 ostrevane_models_bench --benchmark_filter=RealShape --benchmark_counters_tabular=true
// For each thread count (4, 8; the bare loop and Generate also 1, which
// shows what the threads add) and flash attention (off, on):
//   Cold     an 850-token prompt with nothing held: prompt_ms
//   Warm     the world and a sheet held, a 20-token tail evaluated: prompt_ms
//   Generate tokens/s of a 64-token reply
// the wrapper at prompt batches of 64 and 512 tokens (Cold, Warm), and a bare
// llama.cpp loop doing its best: the whole prompt or tail in one call.
// Goals: Warm at least 10x cheaper than Cold, Generate at least 0.95x the bare
// loop's, Cold at least 0.9x the bare loop's best (its prompt_ms over ours).
// On one thread, the wrapper and the bare loop turn for turn in one run (CPU
// time, the fastest turn of each; `rate` is the wrapper's speed as a share of
// the bare loop's, goal 0.95 and up):
//   PairedFresh  prompts of about 550 and 1,150 tokens that share only the
//                template's first tokens with the last turn (the bare loop
//                clears its memory first)
//   PairedWarm   the warm turn

#include <benchmark/benchmark.h>
#include <llama.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/models/bench/bare_llama.h"
#include "app/models/llama_llm.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;

fs::path cache_folder() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0')
        return fs::path(xdg) / "ostrevane";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return fs::path(home) / ".cache" / "ostrevane";
    return fs::temp_directory_path() / "ostrevane";
}

std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// The model, written on first use (under a temporary name, so that an
// interrupted run leaves nothing that looks whole).
const fs::path& real_shape_model() {
    static const fs::path path = [] {
        const fs::path folder = cache_folder() / "bench-models";
        const fs::path model = folder / "real-shape-q8_0.gguf";
        if (fs::exists(model)) return model;
        fs::create_directories(folder);
        const fs::path part = folder / "real-shape-q8_0.gguf.part";
        const fs::path source = OSTREVANE_LLAMA_SOURCE;
        const std::string command = "PYTHONPATH=" + quoted(source / "gguf-py") + " " + quoted(OSTREVANE_PYTHON) +
                                    " " + quoted(OSTREVANE_GGUF_WRITER) + " real-shape " +
                                    quoted(source / "models" / "ggml-vocab-phi-3.gguf") + " " + quoted(part);
        if (std::system(command.c_str()) != 0) throw std::runtime_error("could not write " + part.string());
        fs::rename(part, model);
        return model;
    }();
    return path;
}

namespace {

constexpr int32_t kContext = 2048;
constexpr int32_t kColdTokens = 850;
constexpr int32_t kReplyTokens = 64;

// An 850-token-ish prompt whose first word differs each time, so nothing is reused.
std::vector<Message> cold_turn(int64_t n) {
    return {{"system", std::to_string(n) + " " + world_text() + "\n\n" + sheet_text()}, {"user", player_line(n)}};
}

Options bench_options(int32_t reply_tokens) {
    Options options;
    options.context_tokens = kContext;
    options.reply_tokens = reply_tokens;
    return options;
}

LlamaTuning tuning_of(const benchmark::State& state) {
    LlamaTuning tuning;
    tuning.threads = static_cast<int32_t>(state.range(0));
    tuning.flash_attention = state.range(1) != 0;
    if (state.range(2) > 0) tuning.prompt_batch = static_cast<int32_t>(state.range(2));
    return tuning;
}

void prompt_counters(benchmark::State& state, double seconds, int64_t tokens) {
    state.counters["prompt_ms"] = benchmark::Counter(seconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kAvgIterations);
}

// The prompt time of turns after the world and the sheet were warmed (the
// held part cut back to them each time), or with nothing held.
void prompt_turns(benchmark::State& state, bool warm) {
    const Options options = bench_options(1);
    LlamaLlm llm(real_shape_model(), options, tuning_of(state));
    if (warm) {
        llm.prefill_prefix(world_text());
        llm.prefill_prefix(world_text() + "\n\n" + sheet_text());
    }
    int64_t n = 0;
    double seconds = 0.0;
    int64_t tokens = 0;
    for (auto _ : state) {
        const Timing t = llm.chat(warm ? warm_turn(n) : cold_turn(n), options, [](std::string_view) {});
        ++n;
        seconds += t.prompt_seconds;
        tokens += t.prompt_tokens - t.cached_tokens;
    }
    prompt_counters(state, seconds, tokens);
}

void BM_RealShapeCold(benchmark::State& state) { prompt_turns(state, false); }
void BM_RealShapeWarm(benchmark::State& state) { prompt_turns(state, true); }

void BM_RealShapeGenerate(benchmark::State& state) {
    const Options options = bench_options(kReplyTokens);
    LlamaLlm llm(real_shape_model(), options, tuning_of(state));
    int64_t n = 0;
    double seconds = 0.0;
    int64_t tokens = 0;
    for (auto _ : state) {
        const Timing t = llm.chat(warm_turn(n++), options, [](std::string_view piece) {
            benchmark::DoNotOptimize(piece.data());
        });
        seconds += t.output_seconds;
        tokens += t.output_tokens;
    }
    state.counters["tokens/s"] = seconds > 0.0 ? static_cast<double>(tokens) / seconds : 0.0;
}

BareLlama bare_of(const benchmark::State& state) {
    return BareLlama(real_shape_model(), kContext, static_cast<int32_t>(state.range(0)), state.range(1) != 0);
}

void BM_RealShapeBareCold(benchmark::State& state) {
    const BareLlama bare = bare_of(state);
    int64_t n = 0;
    double seconds = 0.0;
    int64_t tokens = 0;
    for (auto _ : state) {
        std::vector<llama_token> prompt = bare.tokens(cold_turn(n++));
        seconds += bare.prompt(prompt, 0);
        tokens += static_cast<int64_t>(prompt.size());
    }
    prompt_counters(state, seconds, tokens);
}

// Evaluates a warm turn and returns how many of its tokens are the world and
// the sheet: what a warm turn keeps (its tail is the rest).
std::size_t hold_world_and_sheet(const BareLlama& bare) {
    std::vector<llama_token> prompt = bare.tokens(warm_turn(0));
    const std::vector<llama_token> other = bare.tokens({{"system", world_text() + "\n\n" + sheet_text() + " and more"},
                                                        {"user", "x"}});
    std::size_t shared = 0;
    while (shared < prompt.size() && shared < other.size() && prompt[shared] == other[shared]) ++shared;
    bare.prompt(prompt, 0);
    return shared;
}

void BM_RealShapeBareWarm(benchmark::State& state) {
    const BareLlama bare = bare_of(state);
    const std::size_t held = hold_world_and_sheet(bare);
    int64_t n = 0;
    double seconds = 0.0;
    int64_t tokens = 0;
    for (auto _ : state) {
        std::vector<llama_token> prompt = bare.tokens(warm_turn(n++));
        seconds += bare.prompt(prompt, held);
        tokens += static_cast<int64_t>(prompt.size() - held);
    }
    prompt_counters(state, seconds, tokens);
}

void BM_RealShapeBareGenerate(benchmark::State& state) {
    const BareLlama bare = bare_of(state);
    const std::size_t held = hold_world_and_sheet(bare);
    int64_t n = 0;
    double seconds = 0.0;
    int64_t tokens = 0;
    char piece[256];
    for (auto _ : state) {
        std::vector<llama_token> prompt = bare.tokens(warm_turn(n++));
        bare.prompt(prompt, held);
        llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
        llama_sampler_chain_add(chain, llama_sampler_init_top_k(20));
        llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.95f, 1));
        llama_sampler_chain_add(chain, llama_sampler_init_temp(1.0f));
        llama_sampler_chain_add(chain, llama_sampler_init_dist(LLAMA_DEFAULT_SEED));
        const auto start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < kReplyTokens; ++i) {
            llama_token token = llama_sampler_sample(chain, bare.ctx, -1);
            if (llama_vocab_is_eog(bare.vocab, token)) break;
            benchmark::DoNotOptimize(llama_token_to_piece(bare.vocab, token, piece, sizeof piece, 0, false));
            llama_sampler_accept(chain, token);
            if (llama_decode(bare.ctx, llama_batch_get_one(&token, 1)) != 0)
                throw std::runtime_error("the bare loop could not decode the reply");
            ++tokens;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        llama_sampler_free(chain);
    }
    state.counters["tokens/s"] = seconds > 0.0 ? static_cast<double>(tokens) / seconds : 0.0;
}

// threads, flash attention, prompt batch (0: not used).
void wrapper_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "fa", "batch"});
    for (int64_t threads : {4, 8})
        for (int64_t fa : {0, 1})
            for (int64_t batch : {64, 512}) b->Args({threads, fa, batch});
}
void bare_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "fa"});
    for (int64_t threads : {1, 4, 8})
        for (int64_t fa : {0, 1}) b->Args({threads, fa});
}
void generate_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "fa", "batch"});
    for (int64_t threads : {1, 4, 8})
        for (int64_t fa : {0, 1}) b->Args({threads, fa, 0});
}

void BM_RealShapePairedFresh(benchmark::State& state) { pair_fresh_prompts(state, real_shape_model(), kContext); }
void BM_RealShapePairedWarm(benchmark::State& state) { pair_warm_turns(state, real_shape_model(), kContext); }

BENCHMARK(BM_RealShapeCold)->Apply(wrapper_args)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealShapeBareCold)->Apply(bare_args)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealShapeWarm)->Apply(wrapper_args)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealShapeBareWarm)->Apply(bare_args)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealShapeGenerate)->Apply(generate_args)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RealShapeBareGenerate)->Apply(bare_args)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_RealShapePairedFresh)->ArgName("entries")->Arg(23)->Arg(49)->Iterations(6)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealShapePairedWarm)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrevane
