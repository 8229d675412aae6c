#include "app/models/llama_llm.h"

#include <ggml-cpu.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/common/clock.h"
#include "app/common/system_text.h"
#include "app/common/utf8.h"

namespace ostrevane {

namespace {

constexpr auto kStandAsideNap = std::chrono::milliseconds(10);
// How often a prompt call asks whether to stand aside for the voice.
constexpr auto kStandAsideCheck = std::chrono::milliseconds(10);
// The most prompt tokens a call takes when it cannot stop midway.
constexpr int32_t kUnstoppableBatch = 64;
// Rounds of about 33 ns each on the machines measured.
constexpr std::string_view kOpenmpSpinCount = "10000";

void llama_log_errors(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
    // Through std::cerr, so that the --log tee keeps a copy.
    std::cerr << "llm: " << text << std::flush;
}

struct SamplerFree {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};

// The number of leading tokens both lists share, leaving at least one token of
// `next` to evaluate so that there is an output to sample from.
std::size_t shared_prefix(const std::vector<llama_token>& next,
                          const std::vector<llama_token>& held) {
    std::size_t n = 0;
    const std::size_t limit = std::min(next.size(), held.size());
    while (n < limit && next[n] == held[n]) ++n;
    if (!next.empty()) n = std::min(n, next.size() - 1);
    return n;
}

// A metadata value as text; empty when the key is absent.
std::string meta_text(const llama_model* model, const std::string& key) {
    char value[128];
    const int32_t n = llama_model_meta_val_str(model, key.c_str(), value, sizeof value);
    return n < 0 ? std::string() : std::string(value);
}

}  // namespace

WeightsKind weights_kind(const llama_model* model) {
    if (!llama_model_has_decoder(model)) return WeightsKind::embedding;
    if (llama_model_is_diffusion(model)) return WeightsKind::diffusion;
    const std::string arch = meta_text(model, "general.architecture");
    // Its attention is made non-causal by llama.cpp itself, not by a key.
    if (arch == "gemma-embedding") return WeightsKind::embedding;
    if (meta_text(model, arch + ".attention.causal") == "false") return WeightsKind::embedding;
    const std::string pooling = meta_text(model, arch + ".pooling_type");
    if (!pooling.empty() && pooling != "0") return WeightsKind::embedding;  // 0: none
    return WeightsKind::chat;
}

struct LlamaLlm::Impl {
    std::filesystem::path model_path;
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    const llama_vocab* vocab = nullptr;
    std::string chat_template;
    int32_t n_ctx = 0;
    std::size_t prompt_batch = 512;
    std::size_t ubatch = 512;  // llama.cpp's micro-batch, in tokens
    // Whether a prompt call can stop midway for the voice, whether it may now,
    // when it last asked, when the asking stopped it (the wait counts from
    // then, not from when the call has unwound), and what the asking threw.
    bool stoppable = false;
    bool checking = false;
    TimePoint last_check;
    std::optional<TimePoint> stopped_at;
    std::exception_ptr check_error;
    bool cpu_only = true;
    std::vector<llama_token> held_tokens;
    // Saved states of sequence 0 for memories that cannot be cut midway: each
    // holds a prefix of the next (the world, then the world and a sheet).
    struct Snapshot {
        std::vector<llama_token> tokens;
        std::vector<uint8_t> state;
    };
    std::vector<Snapshot> snapshots;
    StandAside stand_aside;
    // The thread count follows the load unless the tuning fixed it.
    std::optional<ThreadsBesideLoad> load;
    int32_t fixed_threads = 0;
    // Freed after the context, by the members' destruction.
    std::optional<LlamaWorkers> workers;

    ~Impl() {
        if (ctx != nullptr) llama_free(ctx);
        if (model != nullptr) llama_model_free(model);
    }

    llama_memory_t memory() const { return llama_get_memory(ctx); }

    // Marks a model call for the thread count.
    ThreadsBesideLoad::Call call() {
        return ThreadsBesideLoad::Call(load ? &*load : nullptr, [this](int32_t n) { llama_set_n_threads(ctx, n, n); });
    }

    // llama.cpp's abort callback, run on the calling thread between the
    // operations of a call: true stops the call, which keeps the batches it
    // finished. Asks the stand-aside predicate at most every kStandAsideCheck
    // (at once when a call starts); what that throws stops the call and is
    // thrown again by decode_prompt.
    static bool stop_for_voice(void* data) {
        Impl& s = *static_cast<Impl*>(data);
        if (!s.checking || !s.stand_aside) return false;
        const TimePoint now = steady_now();
        if (now - s.last_check < kStandAsideCheck) return false;
        s.last_check = now;
        try {
            const bool stop = s.stand_aside();
            if (stop) s.stopped_at = now;
            return stop;
        } catch (...) {
            s.check_error = std::current_exception();
            return true;
        }
    }

    // Evaluates prompt tokens [at, at + count) in one call and holds them;
    // how many it evaluated (fewer when the call stopped for the voice).
    std::size_t decode_prompt(const std::vector<llama_token>& prompt, std::size_t at, std::size_t count) {
        auto* tokens = const_cast<llama_token*>(prompt.data() + at);
        checking = stoppable;
        stopped_at.reset();
        last_check = steady_now() - kStandAsideCheck;
        const int32_t result = llama_decode(ctx, llama_batch_get_one(tokens, static_cast<int32_t>(count)));
        checking = false;
        std::size_t done = count;
        if (result == 2) {
            const llama_pos last = llama_memory_seq_pos_max(memory(), 0);
            const std::size_t held = last < 0 ? 0 : static_cast<std::size_t>(last) + 1;
            if (held < at || held > at + count) {
                restore(nullptr);
                throw std::runtime_error("llama.cpp could not prefill the prompt");
            }
            done = held - at;
        } else if (result != 0) {
            throw std::runtime_error("llama.cpp could not prefill the prompt");
        }
        held_tokens.insert(held_tokens.end(), tokens, tokens + done);
        if (check_error) std::rethrow_exception(std::exchange(check_error, nullptr));
        return done;
    }

    // How many of the `left` prompt tokens from position `at` the next call
    // takes, at most `most`. llama.cpp splits a call into micro-batches from
    // its first token, and each micro-batch attends over the memory up to its
    // last token rounded up to 256 cells (the attention and its mask cost
    // tokens times cells). From an empty memory the micro-batches end on their
    // own size; after a kept prefix they would end that many tokens later and
    // each round up past the next 256, so that a fresh prompt of 500 tokens
    // and more cost up to 40% more on a narrow model. So a call that starts
    // off a micro-batch boundary ends at the next one, and the rest go as from
    // empty: keeping a prefix, however short, never costs more than clearing.
    std::size_t call_length(std::size_t at, std::size_t left, std::size_t most) const {
        const std::size_t past = at % ubatch;
        const std::size_t count = past == 0 ? most : std::min(most, ubatch - past);
        return std::min(left, count);
    }

    // The longest snapshot that the tokens begin with (one as long as the
    // tokens only when that is allowed), or null.
    const Snapshot* longest_fitting(const std::vector<llama_token>& tokens, bool whole_allowed) const {
        for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
            const std::size_t n = it->tokens.size();
            if (n > 0 && (n < tokens.size() || (whole_allowed && n == tokens.size())) &&
                std::equal(it->tokens.begin(), it->tokens.end(), tokens.begin()))
                return &*it;
        }
        return nullptr;
    }

    // Empties sequence 0 and loads the snapshot; the number of tokens it now
    // holds, 0 when there is none or it cannot be loaded.
    std::size_t restore(const Snapshot* snapshot) {
        llama_memory_seq_rm(memory(), 0, -1, -1);
        held_tokens.clear();
        if (snapshot == nullptr) return 0;
        if (llama_state_seq_set_data(ctx, snapshot->state.data(), snapshot->state.size(), 0) == 0) {
            llama_memory_seq_rm(memory(), 0, -1, -1);
            return 0;
        }
        held_tokens = snapshot->tokens;
        return held_tokens.size();
    }

    // Leaves sequence 0 holding the longest start of the tokens it can without
    // evaluating anything: what it holds already, cut after the shared part,
    // or a snapshot when that is longer or the memory cannot be cut midway
    // (a recurrent model's). Returns how many tokens it holds.
    std::size_t reuse(const std::vector<llama_token>& tokens, bool whole_allowed) {
        const std::size_t keep = shared_prefix(tokens, held_tokens);
        const Snapshot* saved = longest_fitting(tokens, whole_allowed);
        if (saved != nullptr && saved->tokens.size() > keep) return restore(saved);
        if (keep == 0) return restore(nullptr);
        if (!llama_memory_seq_rm(memory(), 0, static_cast<llama_pos>(keep), -1)) return restore(saved);
        held_tokens.resize(std::min(held_tokens.size(), keep));
        return keep;
    }

    // Saves sequence 0, which holds exactly the tokens. A snapshot that
    // neither begins the tokens nor goes on from them is dropped (another
    // soul's sheet), so the snapshots stay one chain, shortest first.
    void save_snapshot(const std::vector<llama_token>& tokens) {
        const std::size_t size = llama_state_seq_get_size(ctx, 0);
        std::vector<uint8_t> state(size, 0);
        if (llama_state_seq_get_data(ctx, state.data(), state.size(), 0) != size) return;
        std::erase_if(snapshots, [&](const Snapshot& kept) {
            const std::size_t n = std::min(kept.tokens.size(), tokens.size());
            return kept.tokens.size() == tokens.size() ||
                   !std::equal(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(n), kept.tokens.begin());
        });
        const auto at = std::find_if(snapshots.begin(), snapshots.end(),
                                     [&](const Snapshot& kept) { return kept.tokens.size() > tokens.size(); });
        snapshots.insert(at, Snapshot{tokens, std::move(state)});
    }
};

int32_t thread_count_for(unsigned hardware_threads) {
    if (hardware_threads == 0) return 4;
    return static_cast<int32_t>((hardware_threads + 1) / 2);
}

int32_t default_thread_count() { return thread_count_for(std::thread::hardware_concurrency()); }

LlamaWorkers::LlamaWorkers(int32_t threads) {
    ggml_threadpool_params params = ggml_threadpool_params_default(std::clamp(threads, 1, GGML_MAX_N_THREADS));
    params.poll = 0;
    pool_ = ggml_threadpool_new(&params);
}

LlamaWorkers::~LlamaWorkers() { ggml_threadpool_free(pool_); }

void LlamaWorkers::serve(llama_context* ctx) const { llama_attach_threadpool(ctx, pool_, pool_); }

std::optional<std::string> openmp_spin_count_for(
    const std::function<std::optional<std::string>(const char*)>& value_of) {
    if (value_of("OMP_WAIT_POLICY") || value_of("GOMP_SPINCOUNT")) return std::nullopt;
    return std::string(kOpenmpSpinCount);
}

#if defined(__linux__)
namespace {
// libgomp reads its settings as it starts, which is after this constructor
// when it is linked into the program (cmake/Dependencies.cmake) and before
// any other code of the program.
__attribute__((constructor(101))) void give_openmp_spin_count() {
    if (const std::optional<std::string> count = openmp_spin_count_for(environment_value)) {
        setenv("GOMP_SPINCOUNT", count->c_str(), 0);
    }
}
}  // namespace
#endif

void init_llama_once(bool install_log) {
    static std::once_flag once;
    std::call_once(once, [install_log] {
        if (install_log) llama_log_set(llama_log_errors, nullptr);
        llama_backend_init();
    });
}

std::string render_turn_template(const std::vector<Message>& messages) {
    constexpr std::string_view blank = " \t\n\r";
    std::string out;
    for (const Message& message : messages) {
        out += "<|turn>";
        out += message.role == "assistant" ? std::string("model") : message.role;
        out += '\n';
        const std::string_view content = message.content;
        const auto first = content.find_first_not_of(blank);
        if (first != std::string_view::npos) {
            const auto last = content.find_last_not_of(blank);
            out += content.substr(first, last - first + 1);
        }
        out += "<turn|>\n";
    }
    out += "<|turn>model\n<|channel>thought\n<channel|>";
    return out;
}

LlamaLlm::LlamaLlm(const std::filesystem::path& weights, const Options& options, const LlamaTuning& tuning)
    : impl_(std::make_unique<Impl>()) {
    init_llama_once(true);
    // The load is read from here on, so that the first call seldom waits.
    const int32_t threads = tuning.threads > 0 ? tuning.threads : default_thread_count();
    if (tuning.threads > 0) {
        impl_->fixed_threads = threads;
    } else {
        impl_->load.emplace(threads, tuning.load_probe);
    }
    impl_->model_path = weights;
    const std::string path_text = weights.string();

    std::error_code error;
    if (!std::filesystem::exists(weights, error)) {
        throw std::runtime_error("no model file at " + path_text);
    }
    if (options.context_tokens < 1) {
        throw std::runtime_error("the context must hold at least 1 token, not " +
                                 std::to_string(options.context_tokens));
    }

    static ggml_backend_dev_t no_devices[] = {nullptr};
    llama_model_params model_params = llama_model_default_params();
    if (options.cpu_only) {
        model_params.devices = no_devices;
        model_params.n_gpu_layers = 0;
    } else {
        model_params.n_gpu_layers = 999;
    }
    model_params.use_extra_bufts = options.repack;
    impl_->cpu_only = options.cpu_only;

    impl_->model = llama_model_load_from_file(path_text.c_str(), model_params);
    if (impl_->model == nullptr) {
        throw std::runtime_error("llama.cpp could not load " + path_text);
    }
    switch (weights_kind(impl_->model)) {
        case WeightsKind::embedding: throw std::runtime_error(path_text + " is an embedding model, not a chat model");
        case WeightsKind::diffusion: throw std::runtime_error(path_text + " is a diffusion model, not a chat model");
        case WeightsKind::chat: break;
    }
    impl_->vocab = llama_model_get_vocab(impl_->model);
    if (const char* tmpl = llama_model_chat_template(impl_->model, nullptr)) {
        impl_->chat_template = tmpl;
    }

    llama_context_params context_params = llama_context_default_params();
    context_params.n_ctx = static_cast<uint32_t>(options.context_tokens);
    context_params.n_batch = static_cast<uint32_t>(options.context_tokens);
    context_params.n_threads = threads;
    context_params.n_threads_batch = threads;
    context_params.flash_attn_type =
        tuning.flash_attention ? LLAMA_FLASH_ATTN_TYPE_ENABLED : LLAMA_FLASH_ATTN_TYPE_DISABLED;
    context_params.op_offload = !options.cpu_only;
    context_params.abort_callback = &Impl::stop_for_voice;
    context_params.abort_callback_data = impl_.get();
    impl_->workers.emplace(threads);
    impl_->ctx = llama_init_from_model(impl_->model, context_params);
    if (impl_->ctx == nullptr) {
        throw std::runtime_error("llama.cpp could not make a context for " + path_text);
    }
    impl_->workers->serve(impl_->ctx);
    impl_->n_ctx = static_cast<int32_t>(llama_n_ctx(impl_->ctx));
    impl_->ubatch = std::max<std::size_t>(llama_n_ubatch(impl_->ctx), 1);
    impl_->stoppable = !llama_model_is_recurrent(impl_->model) && !llama_model_is_hybrid(impl_->model);
    const int32_t batch = std::max(tuning.prompt_batch, 1);
    impl_->prompt_batch = static_cast<std::size_t>(impl_->stoppable ? batch : std::min(batch, kUnstoppableBatch));
}

LlamaLlm::~LlamaLlm() = default;

std::string LlamaLlm::render_prompt(const std::vector<Message>& messages) const {
    std::vector<llama_chat_message> chat;
    chat.reserve(messages.size());
    for (const Message& message : messages) {
        chat.push_back({message.role.c_str(), message.content.c_str()});
    }
    const char* tmpl = impl_->chat_template.empty() ? nullptr : impl_->chat_template.c_str();
    const int32_t length =
        llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, nullptr, 0);
    if (length < 0) {
        const std::string& own = impl_->chat_template;
        if (own.size() >= 7 && own.find("<|turn>") != std::string::npos) {
            return render_turn_template(messages);
        }
        throw std::runtime_error(
            "llama.cpp does not recognise this model's chat template; it matches a fixed list "
            "rather than running Jinja, so a newly-formatted model needs adding");
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    const int32_t written =
        llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, text.data(), length);
    if (written < 0) {
        throw std::runtime_error("llama.cpp could not apply the model's chat template");
    }
    text.resize(static_cast<std::size_t>(std::min(written, length)));
    return text;
}

std::vector<int32_t> LlamaLlm::tokenize(std::string_view text) const {
    if (text.empty()) return {};
    const auto text_length = static_cast<int32_t>(text.size());
    // A text takes at most a token a byte and the special tokens around it,
    // and a prompt no more than the context, so one call does it; should it
    // take more, llama.cpp says how many.
    std::vector<llama_token> tokens(std::min(text.size(), static_cast<std::size_t>(impl_->n_ctx)) + 16);
    int32_t got = llama_tokenize(impl_->vocab, text.data(), text_length, tokens.data(),
                                 static_cast<int32_t>(tokens.size()), true, true);
    if (got < 0 && got != INT32_MIN) {
        tokens.resize(static_cast<std::size_t>(-got));
        got = llama_tokenize(impl_->vocab, text.data(), text_length, tokens.data(), -got, true, true);
    }
    if (got < 0) throw std::runtime_error("llama.cpp could not tokenise the prompt");
    tokens.resize(static_cast<std::size_t>(got));
    return tokens;
}

int32_t LlamaLlm::context_size() const { return impl_->n_ctx; }

int32_t LlamaLlm::threads() const { return impl_->load ? impl_->load->threads() : impl_->fixed_threads; }

double LlamaLlm::stand_aside() {
    Impl& s = *impl_;
    const std::optional<TimePoint> stopped_at = std::exchange(s.stopped_at, std::nullopt);
    if (!s.stand_aside || (!stopped_at && !s.stand_aside())) return 0.0;
    const TimePoint start = stopped_at.value_or(steady_now());
    while (s.stand_aside()) std::this_thread::sleep_for(kStandAsideNap);
    return seconds_since(start);
}

void LlamaLlm::set_stand_aside(StandAside predicate) { impl_->stand_aside = std::move(predicate); }

std::size_t LlamaLlm::cached_prefix_tokens() const { return impl_->held_tokens.size(); }

Timing LlamaLlm::chat(const std::vector<Message>& messages, const Options& options,
                      const PieceSink& on_piece) {
    Impl& s = *impl_;
    if (options.reply_tokens < 1) {
        throw std::runtime_error("the reply must be allowed at least 1 token, not " +
                                 std::to_string(options.reply_tokens));
    }
    const std::vector<llama_token> prompt = tokenize(render_prompt(messages));
    if (prompt.empty()) throw std::runtime_error("the prompt came to no tokens at all");
    const int64_t wanted = static_cast<int64_t>(prompt.size()) + options.reply_tokens;
    if (wanted > s.n_ctx) {
        throw std::runtime_error("the prompt is " + std::to_string(prompt.size()) +
                                 " tokens and the reply wants " +
                                 std::to_string(options.reply_tokens) + ", which is more than the " +
                                 std::to_string(s.n_ctx) + " this context holds");
    }

    // The prompt must go on past what is held: its last token is decoded for the reply.
    const std::size_t keep = s.reuse(prompt, false);
    const ThreadsBesideLoad::Call call = s.call();

    Timing timing;
    timing.prompt_tokens = static_cast<int32_t>(prompt.size());
    timing.cached_tokens = static_cast<int32_t>(keep);
    const auto prompt_start = steady_now();

    // Before every call but the first, and after a call stopped for the
    // voice, the caller gets an empty piece and the model stands aside while
    // the voice speaks; a stopped call is followed by the rest of its tokens.
    bool aside = false;
    for (std::size_t at = keep; at < prompt.size();) {
        if (at != keep || aside) {
            on_piece(std::string_view());
            timing.stood_aside_seconds += stand_aside();
        }
        const std::size_t count = s.call_length(at, prompt.size() - at, s.prompt_batch);
        const std::size_t done = s.decode_prompt(prompt, at, count);
        aside = done < count;
        at += done;
    }
    timing.prompt_seconds = seconds_since(prompt_start) - timing.stood_aside_seconds;

    const auto output_start = steady_now();
    const double stood_before_output = timing.stood_aside_seconds;

    std::unique_ptr<llama_sampler, SamplerFree> chain(
        llama_sampler_chain_init(llama_sampler_chain_default_params()));
    if (options.top_k > 0) llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(options.top_k));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(static_cast<float>(options.top_p), 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(static_cast<float>(options.temperature)));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(LLAMA_DEFAULT_SEED));

    Utf8Pieces text;
    char buffer[256];
    llama_token token = llama_sampler_sample(chain.get(), s.ctx, -1);
    int32_t count = 0;
    while (!llama_vocab_is_eog(s.vocab, token)) {
        ++timing.output_tokens;
        const int32_t n = llama_token_to_piece(s.vocab, token, buffer, sizeof buffer, 0, false);
        const std::string piece =
            text.take(std::string_view(buffer, static_cast<std::size_t>(std::clamp<int32_t>(n, 0, sizeof buffer))));
        if (!piece.empty()) on_piece(piece);
        timing.stood_aside_seconds += stand_aside();

        llama_sampler_accept(chain.get(), token);
        if (llama_decode(s.ctx, llama_batch_get_one(&token, 1)) != 0) {
            throw std::runtime_error("llama.cpp could not decode the reply");
        }
        s.held_tokens.push_back(token);
        if (++count >= options.reply_tokens) break;
        token = llama_sampler_sample(chain.get(), s.ctx, -1);
    }
    // A reply may end inside a character, cut by its length or by the model.
    if (const std::string rest = text.finish(); !rest.empty()) on_piece(rest);
    timing.output_seconds =
        seconds_since(output_start) - (timing.stood_aside_seconds - stood_before_output);
    return timing;
}

Timing LlamaLlm::prefill_prefix(std::string_view system_text) {
    Impl& s = *impl_;
    const std::string prefix(system_text);
    const std::vector<llama_token> first =
        tokenize(render_prompt({{"system", prefix}, {"user", "x"}}));
    const std::vector<llama_token> second =
        tokenize(render_prompt({{"system", prefix + " and more"}, {"user", "x"}}));
    std::size_t shared = 0;
    while (shared < first.size() && shared < second.size() && first[shared] == second[shared]) {
        ++shared;
    }
    if (shared == 0) return Timing{};
    const std::vector<llama_token> tokens(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared));

    // A sheet starts from the world's snapshot when the memory cannot be cut.
    const std::size_t keep = s.reuse(tokens, true);
    const ThreadsBesideLoad::Call call = s.call();

    Timing timing;
    timing.prompt_tokens = static_cast<int32_t>(tokens.size());
    timing.cached_tokens = static_cast<int32_t>(keep);
    const auto start = steady_now();
    for (std::size_t at = keep; at < tokens.size();) {
        const std::size_t count = s.call_length(at, tokens.size() - at, tokens.size());
        auto* rest = const_cast<llama_token*>(tokens.data() + at);
        if (llama_decode(s.ctx, llama_batch_get_one(rest, static_cast<int32_t>(count))) != 0) {
            throw std::runtime_error("llama.cpp could not prefill the shared prefix");
        }
        at += count;
    }
    s.held_tokens = tokens;
    timing.prompt_seconds = seconds_since(start);
    s.save_snapshot(tokens);
    return timing;
}

std::string LlamaLlm::describe() const {
    char buffer[256] = {};
    auto meta = [&](const char* key) {
        buffer[0] = '\0';
        const int32_t n = llama_model_meta_val_str(impl_->model, key, buffer, sizeof buffer);
        return n < 0 ? std::string() : std::string(buffer);
    };
    std::string name = meta("general.name");
    if (name.empty()) {
        name = meta("general.architecture");
        const std::string size_label = meta("general.size_label");
        if (!size_label.empty()) name += " " + size_label;
    }
    if (name.empty()) name = impl_->model_path.filename().string();
    return "llama.cpp in this process, " + name + (impl_->cpu_only ? " on the CPU" : " on the GPU");
}

}  // namespace ostrevane
