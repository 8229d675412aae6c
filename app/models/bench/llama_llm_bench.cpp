// What the in-process back end costs beyond llama.cpp itself, and what its
// held prefix saves. Run on the tiny generated chat model:
//   ostrevane_models_bench --benchmark_counters_tabular=true
// The wrapper's tokens/s should be within 5% of the bare loop's; a warm turn's
// prompt time should be a fraction of a cold one's. llama.cpp computes on
// worker threads, so times and rates are wall-clock, not this thread's CPU time.
// The Paired rows instead run the wrapper and the bare loop on one thread, turn
// for turn, in CPU time (see bare_llama.h): fresh prompts of about 550 and
// 1,150 tokens and the warm turn; their `rate` (the wrapper's speed as a share
// of the bare loop's) should be 0.95 and up.

#include <benchmark/benchmark.h>
#include <llama.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models/bench/bare_llama.h"
#include "app/models/llama_llm.h"

namespace ostrevane {
namespace {

constexpr int32_t kContext = 2048;
constexpr int32_t kReplyTokens = 64;

std::filesystem::path tiny_chat() {
    return std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "tiny-chat.gguf";
}

Options bench_options() {
    Options options;
    options.context_tokens = kContext;
    options.reply_tokens = kReplyTokens;
    return options;
}

// Each turn begins with a different word, so neither side reuses the last prompt.
std::vector<Message> turn(int64_t n) {
    return {{"system", std::to_string(n) + " " + numbered("the mill by the river", 12)},
            {"user", "What news?"}};
}

void BM_WrapperChat(benchmark::State& state) {
    // As many threads as the bare loop, whatever else the machine runs.
    LlamaTuning tuning;
    tuning.threads = default_thread_count();
    LlamaLlm llm(tiny_chat(), bench_options(), tuning);
    const Options options = bench_options();
    int64_t n = 0;
    int64_t tokens = 0;
    for (auto _ : state) {
        const Timing t = llm.chat(turn(n++), options, [](std::string_view piece) {
            benchmark::DoNotOptimize(piece.data());
        });
        tokens += (t.prompt_tokens - t.cached_tokens) + t.output_tokens;
    }
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WrapperChat)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same work written straight against llama.cpp: render, tokenise, decode
// the prompt in one call, then sample and decode token by token.
void BM_BareLlamaLoop(benchmark::State& state) {
    llama_model* model = load_bare_cpu_model(tiny_chat());
    const llama_vocab* vocab = llama_model_get_vocab(model);
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = kContext;
    cp.n_batch = kContext;
    cp.n_threads = default_thread_count();
    cp.n_threads_batch = default_thread_count();
    cp.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
    cp.op_offload = false;
    llama_context* ctx = llama_init_from_model(model, cp);
    const char* tmpl = llama_model_chat_template(model, nullptr);

    int64_t n = 0;
    int64_t tokens = 0;
    char piece[256];
    for (auto _ : state) {
        const std::vector<Message> messages = turn(n++);
        std::vector<llama_chat_message> chat;
        for (const Message& m : messages) chat.push_back({m.role.c_str(), m.content.c_str()});
        std::string text(4096, '\0');
        const int32_t length = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true,
                                                         text.data(), static_cast<int32_t>(text.size()));
        text.resize(static_cast<std::size_t>(length));
        std::vector<llama_token> prompt(text.size() + 8);
        prompt.resize(static_cast<std::size_t>(llama_tokenize(vocab, text.data(), length, prompt.data(),
                                                              static_cast<int32_t>(prompt.size()), true, true)));

        llama_memory_seq_rm(llama_get_memory(ctx), 0, -1, -1);
        llama_decode(ctx, llama_batch_get_one(prompt.data(), static_cast<int32_t>(prompt.size())));
        tokens += static_cast<int64_t>(prompt.size());

        llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
        llama_sampler_chain_add(chain, llama_sampler_init_top_k(20));
        llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.95f, 1));
        llama_sampler_chain_add(chain, llama_sampler_init_temp(1.0f));
        llama_sampler_chain_add(chain, llama_sampler_init_dist(LLAMA_DEFAULT_SEED));
        for (int32_t i = 0; i < kReplyTokens; ++i) {
            llama_token token = llama_sampler_sample(chain, ctx, -1);
            if (llama_vocab_is_eog(vocab, token)) break;
            benchmark::DoNotOptimize(llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false));
            llama_sampler_accept(chain, token);
            llama_decode(ctx, llama_batch_get_one(&token, 1));
            ++tokens;
        }
        llama_sampler_free(chain);
    }
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
    llama_free(ctx);
    llama_model_free(model);
}
BENCHMARK(BM_BareLlamaLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Prompt time of a turn whose world prefix is held (warm) or not (cold).
void BM_PrefixCache(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    Options options = bench_options();
    options.reply_tokens = 1;
    LlamaLlm llm(tiny_chat(), options);
    const std::string world = numbered("Bohemia in the year 1403, the silver town", 60);
    const std::string other_world = numbered("a different tale of another land", 60);
    int64_t n = 0;
    double prompt_seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        llm.prefill_prefix(warm ? world : other_world);
        state.ResumeTiming();
        const Timing t = llm.chat({{"system", world + "\n\nYou are soul " + std::to_string(n++) + "."},
                                   {"user", "Good day."}},
                                  options, [](std::string_view) {});
        prompt_seconds += t.prompt_seconds;
    }
    state.counters["prompt_ms"] =
        benchmark::Counter(prompt_seconds * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PrefixCache)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TinyPairedFresh(benchmark::State& state) { pair_fresh_prompts(state, tiny_chat(), kContext); }
BENCHMARK(BM_TinyPairedFresh)->ArgName("entries")->Arg(23)->Arg(49)->Iterations(30)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TinyPairedWarm(benchmark::State& state) { pair_warm_turns(state, tiny_chat(), kContext); }
BENCHMARK(BM_TinyPairedWarm)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrevane
