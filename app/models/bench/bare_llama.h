#pragma once

// The bare llama.cpp loops the model benchmarks hold the wrapper to (the
// model on the CPU with none of the wrapper's settings, one context, and
// llama.cpp's own calls and nothing else), the texts of the game's shape
// they both take, and the rows that run the two turn for turn.

#include <benchmark/benchmark.h>
#include <llama.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/llama_llm.h"
#include "tests/support/paired_timing.h"

namespace ostrevane {

// The model of a small real chat model's shape (real_shape_bench.cpp),
// written into the cache on first use.
const std::filesystem::path& real_shape_model();

inline llama_model* load_bare_cpu_model(const std::filesystem::path& path) {
    init_llama_once(true);
    static ggml_backend_dev_t no_devices[] = {nullptr};
    llama_model_params mp = llama_model_default_params();
    mp.devices = no_devices;
    mp.n_gpu_layers = 0;
    mp.use_extra_bufts = false;
    llama_model* model = llama_model_load_from_file(path.string().c_str(), mp);
    if (model == nullptr) throw std::runtime_error("cannot load " + path.string());
    return model;
}

inline std::string numbered(const std::string& seed, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += seed + " " + std::to_string(i) + ", ";
    return text;
}

// Texts of the game's shape, in the phi-3 vocabulary of the test models:
// about 600 tokens of world and 230 of sheet, so a turn's prompt is about
// 850 tokens and its tail after the sheet about 20.
inline const std::string& world_text() {
    static const std::string text = numbered("Bohemia in the year 1403, the silver town of Kuttenberg", 26);
    return text;
}
inline const std::string& sheet_text() {
    static const std::string text = "You are Theresa, who keeps the mill by the river. " + numbered("she remembers", 33);
    return text;
}
// The number comes first, so a warm turn shares nothing past the sheet.
inline std::string player_line(int64_t n) { return std::to_string(n) + ": good day, miller. What news?"; }

inline std::vector<Message> warm_turn(int64_t n) {
    return {{"system", world_text() + "\n\n" + sheet_text()}, {"user", player_line(n)}};
}
// A prompt of about 23 tokens an entry whose text begins with its number, so
// that it shares only the template's first tokens with any other turn: every
// serve request from another client, every new system text.
inline std::vector<Message> fresh_turn(int64_t n, int entries) {
    return {{"system", std::to_string(n) + " " + numbered("Bohemia in the year 1403, the silver town of Kuttenberg", entries)},
            {"user", player_line(n)}};
}

// This process's CPU seconds: with one llama.cpp thread, the caller's work.
inline double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct BareLlama {
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    const llama_vocab* vocab = nullptr;

    BareLlama(const std::filesystem::path& path, int32_t context, int32_t threads, bool flash_attention) {
        model = load_bare_cpu_model(path);
        vocab = llama_model_get_vocab(model);
        llama_context_params cp = llama_context_default_params();
        cp.n_ctx = static_cast<uint32_t>(context);
        cp.n_batch = static_cast<uint32_t>(context);
        cp.n_threads = threads;
        cp.n_threads_batch = threads;
        cp.flash_attn_type = flash_attention ? LLAMA_FLASH_ATTN_TYPE_ENABLED : LLAMA_FLASH_ATTN_TYPE_DISABLED;
        cp.op_offload = false;
        ctx = llama_init_from_model(model, cp);
        if (ctx == nullptr) throw std::runtime_error("cannot make a context for " + path.string());
    }
    ~BareLlama() {
        llama_free(ctx);
        llama_model_free(model);
    }
    BareLlama(const BareLlama&) = delete;
    BareLlama& operator=(const BareLlama&) = delete;

    std::vector<llama_token> tokens(const std::vector<Message>& messages) const {
        std::vector<llama_chat_message> chat;
        for (const Message& m : messages) chat.push_back({m.role.c_str(), m.content.c_str()});
        const char* tmpl = llama_model_chat_template(model, nullptr);
        std::string text(1 << 16, '\0');
        const int32_t length = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, text.data(),
                                                         static_cast<int32_t>(text.size()));
        text.resize(static_cast<std::size_t>(length));
        std::vector<llama_token> out(text.size() + 8);
        out.resize(static_cast<std::size_t>(
            llama_tokenize(vocab, text.data(), length, out.data(), static_cast<int32_t>(out.size()), true, true)));
        return out;
    }

    // Sequence 0 cut to `keep` tokens, then the rest of the prompt in one call.
    double prompt(std::vector<llama_token>& prompt, std::size_t keep) const {
        llama_memory_seq_rm(llama_get_memory(ctx), 0, static_cast<llama_pos>(keep), -1);
        const auto start = std::chrono::steady_clock::now();
        if (llama_decode(ctx, llama_batch_get_one(prompt.data() + keep, static_cast<int32_t>(prompt.size() - keep))) != 0)
            throw std::runtime_error("the bare loop could not decode the prompt");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // What a chat with a one-token reply does: the prompt rendered and
    // tokenised, sequence 0 cut to `keep`, the rest in one call, then one
    // token sampled, turned into text and decoded. Its CPU seconds.
    double turn_seconds(const std::vector<Message>& messages, std::size_t keep) const {
        const double start = cpu_seconds();
        std::vector<llama_token> all = tokens(messages);
        prompt(all, keep);
        llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
        llama_sampler_chain_add(chain, llama_sampler_init_top_k(20));
        llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.95f, 1));
        llama_sampler_chain_add(chain, llama_sampler_init_temp(1.0f));
        llama_sampler_chain_add(chain, llama_sampler_init_dist(LLAMA_DEFAULT_SEED));
        llama_token token = llama_sampler_sample(chain, ctx, -1);
        char piece[256];
        benchmark::DoNotOptimize(llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false));
        llama_sampler_accept(chain, token);
        if (llama_decode(ctx, llama_batch_get_one(&token, 1)) != 0)
            throw std::runtime_error("the bare loop could not decode the reply");
        llama_sampler_free(chain);
        return cpu_seconds() - start;
    }
};

// The same turn through the wrapper: its CPU seconds.
inline double wrapper_turn_seconds(LlamaLlm& llm, const std::vector<Message>& messages, const Options& options) {
    const double start = cpu_seconds();
    llm.chat(messages, options, [](std::string_view piece) { benchmark::DoNotOptimize(piece.data()); });
    return cpu_seconds() - start;
}

// The wrapper and the bare loop on one thread, turn for turn in one run:
// `wrapper_turn(n)` and `bare_turn(n)` give the CPU seconds of turn n. The
// counters: `rate`, the wrapper's speed as a share of the bare loop's (the
// bare loop's fastest turn over the wrapper's), and both fastest turns.
template <typename WrapperTurn, typename BareTurn>
void pair_turns(benchmark::State& state, WrapperTurn&& wrapper_turn, BareTurn&& bare_turn) {
    int64_t wrapper_n = 0, bare_n = 0;
    const testing::PairedTimes times =
        testing::time_pair(state, [&] { return bare_turn(bare_n++); }, [&] { return wrapper_turn(wrapper_n++); });
    state.counters["rate"] = times.ratio();
    state.counters["bare_ms"] = times.first * 1e3;
    state.counters["wrapper_ms"] = times.second * 1e3;
}

inline Options one_token_reply(int32_t context) {
    Options options;
    options.context_tokens = context;
    options.reply_tokens = 1;
    return options;
}

// Fresh prompts of `entries` entries (state.range(0)), each after the last.
inline void pair_fresh_prompts(benchmark::State& state, const std::filesystem::path& model, int32_t context) {
    const int entries = static_cast<int>(state.range(0));
    const Options options = one_token_reply(context);
    LlamaTuning tuning;
    tuning.threads = 1;
    LlamaLlm llm(model, options, tuning);
    BareLlama bare(model, context, 1, false);
    llm.chat(fresh_turn(-1, entries), options, [](std::string_view) {});
    pair_turns(
        state, [&](int64_t n) { return wrapper_turn_seconds(llm, fresh_turn(n, entries), options); },
        [&](int64_t n) { return bare.turn_seconds(fresh_turn(n, entries), 0); });
    state.counters["tokens"] = static_cast<double>(bare.tokens(fresh_turn(0, entries)).size());
}

// Warm turns: the world and the sheet held, a tail of about 20 tokens. The
// bare loop keeps what the wrapper keeps from the turn before, all but the
// player's line.
inline void pair_warm_turns(benchmark::State& state, const std::filesystem::path& model, int32_t context) {
    const Options options = one_token_reply(context);
    LlamaTuning tuning;
    tuning.threads = 1;
    LlamaLlm llm(model, options, tuning);
    llm.prefill_prefix(world_text());
    llm.prefill_prefix(world_text() + "\n\n" + sheet_text());
    BareLlama bare(model, context, 1, false);
    const std::vector<llama_token> first = bare.tokens(warm_turn(0));
    const std::vector<llama_token> second = bare.tokens(warm_turn(1));
    std::size_t held = 0;
    while (held < first.size() && held < second.size() && first[held] == second[held]) ++held;
    bare.turn_seconds(warm_turn(-1), 0);
    pair_turns(
        state, [&](int64_t n) { return wrapper_turn_seconds(llm, warm_turn(n), options); },
        [&](int64_t n) { return bare.turn_seconds(warm_turn(n), held); });
    state.counters["tokens"] = static_cast<double>(bare.tokens(warm_turn(0)).size() - held);
}

}  // namespace ostrevane
