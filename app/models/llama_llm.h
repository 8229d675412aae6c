#pragma once

// The in-process back end: a GGUF model run through llama.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/llm.h"
#include "app/models/processor_load.h"

struct llama_model;
struct llama_context;
struct ggml_threadpool;

namespace ostrevane {

// How LlamaLlm drives llama.cpp. The defaults are the settings that measured
// best for the game's work (a warm turn first, then generation, then a cold
// prompt) on a model of a small chat model's shape at 4 and 8 threads; the
// models benchmark compares the others.
struct LlamaTuning {
    // 0 or less: default_thread_count(), or as many as other programs leave
    // processors idle when that is fewer (ThreadsBesideLoad, through
    // load_probe).
    int32_t threads = 0;
    bool flash_attention = false;
    // Prompt tokens per llama.cpp call, at least 1. Within a call the model
    // still stands aside for the voice: llama.cpp asks every 10 ms, and a call
    // stopped for it keeps what it finished. A model whose memory cannot be
    // cut midway (a recurrent one) cannot stop inside a call, so it takes at
    // most 64 tokens a call and asks between calls.
    int32_t prompt_batch = 512;
    LoadProbe load_probe;
};

// Keeps sequence 0 of one llama.cpp context holding the last prompt and reply,
// so a following prompt evaluates only what differs from it.
class LlamaLlm : public Llm {
public:
    // Loads the weights and makes the context, sized by options.context_tokens
    // once. Throws std::runtime_error with a sentence for the user.
    LlamaLlm(const std::filesystem::path& weights, const Options& options, const LlamaTuning& tuning = {});
    ~LlamaLlm() override;
    LlamaLlm(const LlamaLlm&) = delete;
    LlamaLlm& operator=(const LlamaLlm&) = delete;

    // Throws when options.reply_tokens is 0 or less, or when the prompt and
    // the reply would not fit the context.
    Timing chat(const std::vector<Message>& messages, const Options& options,
                const PieceSink& on_piece) override;
    std::string describe() const override;
    Timing prefill_prefix(std::string_view system_text) override;
    std::size_t cached_prefix_tokens() const override;
    void set_stand_aside(StandAside predicate) override;

    // The prompt text for the messages, with the assistant's turn opened.
    std::string render_prompt(const std::vector<Message>& messages) const;
    // The model's tokens for a prompt text; special-token text is read as such.
    std::vector<int32_t> tokenize(std::string_view text) const;
    // The context size that llama.cpp made.
    int32_t context_size() const;
    // The threads that the last llama.cpp call took.
    int32_t threads() const;

private:
    double stand_aside();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The prompt in the turn format, for models whose template llama.cpp does not know.
std::string render_turn_template(const std::vector<Message>& messages);

// Threads for llama.cpp: (hardware threads + 1) / 2, or 4 when the count is unknown (0).
int32_t thread_count_for(unsigned hardware_threads);
int32_t default_thread_count();

// What loaded weights were made for, told from their own metadata before a
// context is made: an embedding model (no decoder, attention that is not
// causal, or a pooling type of its own) cannot chat, and llama.cpp asserts
// when it is asked to; a chat model (causal, no pooling type) is no embedder.
enum class WeightsKind { chat, embedding, diffusion };
WeightsKind weights_kind(const ::llama_model* model);

// The spin count that the program gives llama.cpp's OpenMP workers
// (GOMP_SPINCOUNT) before they sleep at a step's end, when the environment
// read through `value_of` says nothing of how they wait: OMP_WAIT_POLICY and
// GOMP_SPINCOUNT are both unset. A worker that spins holds a processor that
// another thread of the model may be waiting for; libgomp's own count spins
// some 10 ms, this one a few hundred microseconds.
std::optional<std::string> openmp_spin_count_for(
    const std::function<std::optional<std::string>(const char*)>& value_of);

// The worker threads of one llama.cpp context, made once for the most
// threads a call may take and kept from call to call. Where ggml drives the
// threads itself (the Windows build has no OpenMP) a context without them
// starts and ends its workers at every step, which costs more than a small
// model's token. Between steps they wait asleep, never spinning, so that they
// take nothing from a processor that the game keeps busy; a step on fewer
// threads wakes the others too, and they sleep again at once. A pool is
// never swapped for another under a context: ggml's CPU back end keeps the
// last one it ran on, and pauses it when it meets a new one. Made before the
// context they serve and freed after it.
class LlamaWorkers {
public:
    explicit LlamaWorkers(int32_t threads);
    ~LlamaWorkers();
    LlamaWorkers(const LlamaWorkers&) = delete;
    LlamaWorkers& operator=(const LlamaWorkers&) = delete;

    // The context's calls run on these workers from now on.
    void serve(::llama_context* ctx) const;

private:
    ::ggml_threadpool* pool_;
};

// Process-wide llama.cpp set-up; the first caller runs it, later ones return.
void init_llama_once(bool install_log);


}  // namespace ostrevane
