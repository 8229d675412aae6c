/*
 * Generates speech a frame at a time by running ONNX graphs. start_generation turns one prompt
 * into tokens, embeds them with the voice latents, runs the backbone over them and sets the frame
 * budget; the Generation it returns then yields a frame a call until it is done. Each call decodes
 * the waiting latent through the Mimi graphs while a worker thread runs the backbone and samples
 * the next latent, and the call joins the two before it returns. synthesize repeats this for each
 * planned prompt and applies the gain once to the joined audio.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-generation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-prompt-planner.h"

namespace ostrevane_tts {

namespace {

// The tensor points at the caller's data and never owns it, so the data must stay in place until
// the run has ended. const_cast is there because CreateTensor takes a mutable pointer; a run only
// reads its inputs.
Ort::Value float_tensor(const Ort::MemoryInfo& memory, const float* data, size_t count,
                        std::initializer_list<int64_t> shape) {
    return Ort::Value::CreateTensor<float>(memory, const_cast<float*>(data), count, shape.begin(), shape.size());
}

// A uniform value in [-1, 1) from the top 24 bits of the next output.
float next_signed_unit(std::mt19937& generator) {
    // 24 bits fit a float exactly, so u stays at or below 1 - 2^-24 and never rounds up to 1. An
    // output of 0x80000000 gives 2^23 * 2^-24 = 0.5 and a result of 0.
    const float u = static_cast<float>(generator() >> 8) * 0x1p-24f;
    return 2.0f * u - 1.0f;
}

// Runs the session with the leading inputs followed by the caches, every
// output requested. The caches go back to their list when the run fails, so
// a later run finds them as they were.
std::vector<Ort::Value> run_with_caches(Ort::Session& session, const std::vector<std::string>& input_names,
                                        std::vector<Ort::Value>& inputs, std::vector<Ort::Value>& caches,
                                        const std::vector<std::string>& output_names) {
    const size_t leading = inputs.size();
    for (Ort::Value& cache : caches) inputs.push_back(std::move(cache));
    caches.clear();
    const std::vector<const char*> in = name_pointers(input_names);
    const std::vector<const char*> out = name_pointers(output_names);
    try {
        return session.Run(Ort::RunOptions{nullptr}, in.data(), inputs.data(), inputs.size(), out.data(), out.size());
    } catch (...) {
        for (size_t i = leading; i < inputs.size(); ++i) caches.push_back(std::move(inputs[i]));
        throw;
    }
}

}  // namespace

// Draws standard normal values by the polar method, two at a time: one is returned, the other kept
// for the next call. The sequence thus depends on the cached value as well as on the generator, so
// the two belong together when a run is to be repeated.
float QuavelNormal::operator()(std::mt19937& generator) {
    if (has_cached_) {
        has_cached_ = false;
        return cached_;
    }
    float p = 0.0f;
    float q = 0.0f;
    float s = 0.0f;
    // Only points inside the unit circle and off both axes are taken. That keeps s below 1, so its
    // logarithm is not positive, and above 0, so the division by s is defined.
    do {
        p = next_signed_unit(generator);
        q = next_signed_unit(generator);
        s = p * p + q * q;
    } while (s >= 1.0f || p == 0.0f || q == 0.0f);
    float log_s = 0.0f;
    if (s > 0.0001f) {
        log_s = std::log(s);
    } else {
        // Scaled up by a power of two so that the logarithm keeps its
        // precision; the scale comes back through the logarithm's term.
        const int e = std::ilogb(std::max(std::fabs(p), std::fabs(q)));
        p = std::ldexp(p, -e);
        q = std::ldexp(q, -e);
        s = p * p + q * q;
        // With p = 0.003 and q = 0.001, s is 0.00001 and e is -9. Scaled by 512 they become 1.536
        // and 0.512, s becomes 2.621, and log_s is 0.964 - 9 * 1.386 = -11.51, the logarithm of
        // 0.00001. The constant is the logarithm of 4, since s scales with the square. In p * r
        // and q * r the scale cancels against the root of s.
        log_s = std::log(s) + static_cast<float>(e) * 1.3862944f;
    }
    const float r = std::sqrt(-2.0f * log_s / s);
    cached_ = q * r;
    has_cached_ = true;
    return p * r;
}

// Checks the type and the count before any value is read. The pointer belongs to value and is good
// only while value lives, which is why callers copy what they keep.
const float* output_floats(const Ort::Value& value, uint64_t needed, const char* graph) {
    const Ort::TensorTypeAndShapeInfo info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
        throw std::runtime_error(std::string("QuavelTTS: ") + graph + " returned a tensor that is not float");
    if (info.GetElementCount() < needed)
        throw std::runtime_error(std::string("QuavelTTS: ") + graph + " returned too few values");
    return value.GetTensorData<float>();
}

Ort::Value run_first_output(Ort::Session& session, const std::vector<std::string>& input_names,
                            const Ort::Value* inputs, size_t input_count,
                            const std::vector<std::string>& output_names) {
    const std::vector<const char*> in = name_pointers(input_names);
    const char* first = output_names.front().c_str();
    std::vector<Ort::Value> outputs = session.Run(Ort::RunOptions{nullptr}, in.data(), inputs, input_count, &first, 1);
    return std::move(outputs.front());
}

Ort::Value keep_last_positions(const Ort::Value& cache, int64_t keep, OrtAllocator* allocator) {
    const Ort::TensorTypeAndShapeInfo info = cache.GetTensorTypeAndShapeInfo();
    const std::vector<int64_t> shape = info.GetShape();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || shape.size() != 4 || shape[1] < 0 ||
        shape[2] < 0 || shape[3] < 0)
        throw std::runtime_error("QuavelTTS: mimi_transformer returned a cache that is not [1, heads, positions, head_dim]");
    const uint64_t heads = static_cast<uint64_t>(shape[1]);
    const uint64_t positions = static_cast<uint64_t>(shape[2]);
    const uint64_t width = static_cast<uint64_t>(shape[3]);
    const uint64_t kept = std::min<uint64_t>(positions, static_cast<uint64_t>(std::max<int64_t>(keep, 0)));
    // The rows of head 0 only: dimension 0 counts as 1.
    if (heads != 0 && width != 0 && info.GetElementCount() / heads / width < positions)
        throw std::runtime_error("QuavelTTS: mimi_transformer returned too few values");
    const int64_t out_shape[4] = {1, shape[1], static_cast<int64_t>(kept), shape[3]};
    Ort::Value out = Ort::Value::CreateTensor<float>(allocator, out_shape, 4);
    const float* from = cache.GetTensorData<float>();
    float* to = out.GetTensorMutableData<float>();
    for (uint64_t h = 0; h < heads; ++h) {
        // The cache lies head by head. With 5 positions, 3 kept and a width of 4, head 1 starts
        // reading at (1 * 5 + 2) * 4 = 28 and writes its 12 values from index 12.
        const float* rows = from + (h * positions + (positions - kept)) * width;
        std::copy(rows, rows + kept * width, to + h * kept * width);
    }
    return out;
}

Ort::Value make_empty_cache(OrtAllocator* allocator, int64_t heads, int64_t head_dim) {
    const int64_t shape[4] = {1, heads, 0, head_dim};
    return Ort::Value::CreateTensor<float>(allocator, shape, 4);
}

void release_values(std::vector<Ort::Value>& values) { values.clear(); }

std::vector<const char*> name_pointers(const std::vector<std::string>& names) {
    std::vector<const char*> pointers;
    pointers.reserve(names.size());
    for (const std::string& name : names) pointers.push_back(name.c_str());
    return pointers;
}

// Lets the thread finish a task that is already waiting or running, then joins it. stop_ is set
// under the mutex so that the thread cannot check it, miss the change and then sleep through the
// notification.
QuavelLatentWorker::~QuavelLatentWorker() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Hands over one task and returns without waiting for it. There is a single slot for the task and
// one for the result, so each start must be matched by a wait before the next start.
void QuavelLatentWorker::start(std::function<std::vector<float>()> task) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        task_ = std::move(task);
        has_task_ = true;
        finished_ = false;
    }
    // The thread is made on the first call and kept, so a generation that ends on its first frame
    // never makes one. It finds has_task_ already set, however late it begins to run.
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&QuavelLatentWorker::run, this);
        } catch (...) {
            std::lock_guard<std::mutex> guard(mutex_);
            has_task_ = false;
            task_ = nullptr;
            throw;
        }
    }
    wake_.notify_all();
}

// Blocks until the task is over, then gives its result or rethrows its error. Both are used up by
// this, so a second wait without a new start would block for good.
std::vector<float> QuavelLatentWorker::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return finished_; });
    finished_ = false;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return std::move(result_);
}

void QuavelLatentWorker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return has_task_ || stop_; });
        // Reached with no task only when stop_ is set, so a task handed over before the stop still
        // runs.
        if (!has_task_) return;
        std::function<std::vector<float>()> task = std::move(task_);
        task_ = nullptr;
        has_task_ = false;
        lock.unlock();
        std::vector<float> result;
        std::exception_ptr error;
        try {
            result = task();
        } catch (...) {
            // An exception that left the thread function would end the process; it is carried over
            // to wait instead.
            error = std::current_exception();
        }
        lock.lock();
        result_ = std::move(result);
        error_ = error;
        finished_ = true;
        wake_.notify_all();
    }
}

// The temperature is taken as a variance, so 0.25 gives a deviation of 0.5, and 0 or less gives no
// noise. The generator is seeded afresh here, so with the same seed each prompt starts from the
// same random sequence.
QuavelTTS::Generation::State::State(QuavelTTS::Impl& engine_in, float duration_delta_in)
    : engine(&engine_in),
      duration_delta(duration_delta_in),
      noise_std(engine_in.temperature > 0.0f ? std::sqrt(engine_in.temperature) : 0.0f),
      generator(engine_in.seed) {}

void QuavelTTS::Generation::State::run_backbone(const float* embeddings, int64_t positions) {
    const QuavelModelConfig& c = engine->config;
    const uint64_t hidden_size = static_cast<uint64_t>(c.hidden_size);
    std::vector<Ort::Value> inputs;
    inputs.reserve(1 + backbone_caches.size());
    inputs.push_back(float_tensor(engine->memory_info, embeddings, static_cast<size_t>(positions) * hidden_size,
                                  {1, positions, c.hidden_size}));
    std::vector<Ort::Value> outputs =
        run_with_caches(engine->sessions[kQuavelBackbone], engine->input_names[kQuavelBackbone], inputs,
                        backbone_caches, engine->output_names[kQuavelBackbone]);
    // The old caches go with the inputs; the new ones are kept before the
    // outputs are read.
    release_values(inputs);
    for (size_t i = 2; i < outputs.size(); ++i) backbone_caches.push_back(std::move(outputs[i]));
    const float* state = output_floats(outputs[0], hidden_size, "backbone");
    const float* logit = output_floats(outputs[1], 1, "backbone");
    hidden.assign(state, state + hidden_size);
    eos_logit = logit[0];
}

std::vector<float> QuavelTTS::Generation::State::embed_latent(const std::vector<float>& latent) {
    const QuavelModelConfig& c = engine->config;
    Ort::Value inputs[2] = {
        float_tensor(engine->memory_info, latent.data(), latent.size(), {1, c.latent_dim}),
        float_tensor(engine->memory_info, &duration_delta, 1, {1})};
    const Ort::Value output = run_first_output(engine->sessions[kQuavelEmbedLatent],
                                               engine->input_names[kQuavelEmbedLatent], inputs, 2,
                                               engine->output_names[kQuavelEmbedLatent]);
    const float* values = output_floats(output, static_cast<uint64_t>(c.hidden_size), "embed_latent");
    return std::vector<float>(values, values + c.hidden_size);
}

// Starts from noise and takes a single flow step from time 0 to time 1, so the latent is the noise
// plus the velocity. It reads hidden, so run_backbone must have run for this position first.
std::vector<float> QuavelTTS::Generation::State::sample_latent() {
    const QuavelModelConfig& c = engine->config;
    std::vector<float> noise(static_cast<size_t>(c.latent_dim), 0.0f);
    if (noise_std > 0.0f) {
        for (float& value : noise) value = (normal(generator) * 1.0f + 0.0f) * noise_std;
    }
    const float start = 0.0f;
    const float end = 1.0f;
    Ort::Value inputs[4] = {
        float_tensor(engine->memory_info, noise.data(), noise.size(), {1, c.latent_dim}),
        float_tensor(engine->memory_info, hidden.data(), hidden.size(), {1, c.hidden_size}),
        float_tensor(engine->memory_info, &start, 1, {1}), float_tensor(engine->memory_info, &end, 1, {1})};
    const Ort::Value output = run_first_output(engine->sessions[kQuavelFlowHead], engine->input_names[kQuavelFlowHead],
                                               inputs, 4, engine->output_names[kQuavelFlowHead]);
    const float* velocity = output_floats(output, static_cast<uint64_t>(c.latent_dim), "flow_head");
    for (size_t i = 0; i < noise.size(); ++i) noise[i] += velocity[i];
    return noise;
}

// Decodes one latent in two stages: mimi_transformer makes stride columns of it, and the SEANet
// turns the kept context and these columns into samples. It builds on the state left by the frames
// before, so latents must be decoded once each and in order.
std::vector<float> QuavelTTS::Generation::State::decode_frame(const std::vector<float>& latent) {
    const QuavelModelConfig& c = engine->config;
    const uint64_t stride = static_cast<uint64_t>(c.mimi_latent_stride);
    const uint64_t channels = static_cast<uint64_t>(c.mimi_hidden_size);
    const uint64_t per_column = static_cast<uint64_t>(c.frame_size) / stride;

    std::vector<Ort::Value> inputs;
    inputs.reserve(3 + mimi_caches.size());
    inputs.push_back(float_tensor(engine->memory_info, latent.data(), latent.size(), {1, 1, c.latent_dim}));
    inputs.push_back(float_tensor(engine->memory_info, mimi_state.data(), mimi_state.size(), {1, c.mimi_hidden_size, 1}));
    inputs.push_back(Ort::Value::CreateTensor<int64_t>(engine->memory_info, &mimi_offset, 1, nullptr, 0));
    std::vector<Ort::Value> outputs =
        run_with_caches(engine->sessions[kQuavelMimiTransformer], engine->input_names[kQuavelMimiTransformer], inputs,
                        mimi_caches, engine->output_names[kQuavelMimiTransformer]);
    release_values(inputs);

    const int64_t window = static_cast<int64_t>(c.mimi_sliding_window) - 1;
    for (size_t i = 2; i < outputs.size(); ++i) {
        const std::vector<int64_t> shape = outputs[i].GetTensorTypeAndShapeInfo().GetShape();
        if (shape.size() > 2 && shape[2] > window) {
            mimi_caches.push_back(keep_last_positions(outputs[i], window, engine->allocator));
        } else {
            mimi_caches.push_back(std::move(outputs[i]));
        }
    }
    const float* columns = output_floats(outputs[0], channels * stride, "mimi_transformer");
    const float* state = output_floats(outputs[1], channels, "mimi_transformer");
    mimi_state.assign(state, state + channels);
    mimi_offset += static_cast<int64_t>(stride);

    // The SEANet sees the kept context columns, then the new ones.
    const uint64_t context = static_cast<uint64_t>(context_columns);
    const uint64_t width = context + stride;
    std::vector<float> input(channels * width);
    for (uint64_t h = 0; h < channels; ++h) {
        float* row = input.data() + h * width;
        std::copy(seanet_context.begin() + static_cast<std::ptrdiff_t>(h * context),
                  seanet_context.begin() + static_cast<std::ptrdiff_t>((h + 1) * context), row);
        std::copy(columns + h * stride, columns + (h + 1) * stride, row + context);
    }
    const Ort::Value seanet_input =
        float_tensor(engine->memory_info, input.data(), input.size(),
                     {1, c.mimi_hidden_size, static_cast<int64_t>(width)});
    const Ort::Value audio_out = run_first_output(engine->sessions[kQuavelMimiSeanet],
                                                  engine->input_names[kQuavelMimiSeanet], &seanet_input, 1,
                                                  engine->output_names[kQuavelMimiSeanet]);
    const Ort::TensorTypeAndShapeInfo info = audio_out.GetTensorTypeAndShapeInfo();
    // The SEANet's output also covers the context columns, whose samples earlier frames have
    // returned. With 1920 samples a frame and a stride of 16, a column is 120 samples, so 32
    // context columns skip 3840.
    const uint64_t skip = context * per_column;
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
        info.GetElementCount() < static_cast<uint64_t>(c.frame_size) + skip)
        throw std::runtime_error("QuavelTTS: Mimi returned too few samples");
    const float* samples = audio_out.GetTensorData<float>() + skip;
    std::vector<float> audio(samples, samples + c.frame_size);

    // Keeps the last columns of old and new together, so the context grows over the first frames
    // until it holds mimi_seanet_context_frames frames, and then stays at that length.
    const uint64_t keep = std::min(stride * static_cast<uint64_t>(c.mimi_seanet_context_frames), width);
    std::vector<float> kept(channels * keep);
    for (uint64_t h = 0; h < channels; ++h) {
        const float* row = input.data() + h * width + (width - keep);
        std::copy(row, row + keep, kept.data() + h * keep);
    }
    seanet_context = std::move(kept);
    context_columns = static_cast<int>(keep);
    return audio;
}

std::vector<float> QuavelTTS::Generation::State::raw_next_frame() {
    if (done) return {};
    const QuavelModelConfig& c = engine->config;
    if (!latent_ready) {
        pending_latent = sample_latent();
        latent_ready = true;
    }
    std::vector<float> current = std::move(pending_latent);
    pending_latent.clear();
    latent_ready = false;

    frame_count += 1;
    bool last = false;
    // A countdown of 0 or more means the end of speech was found earlier. With frames_after = 2
    // and the end found at frame 10, the countdown is set to 2 and drops to 1; frame 11 drops it
    // to 0, and frame 12 is the last.
    if (eos_countdown >= 0) {
        last = eos_countdown == 0;
    } else if (frame_count > c.min_frames_before_eos && eos_logit > c.eos_threshold) {
        eos_countdown = frames_after;
        last = eos_countdown == 0;
    }
    if (!last) {
        if (frame_count < max_frames) {
            if (eos_countdown > 0) eos_countdown -= 1;
        } else {
            last = true;
        }
    }

    // Nothing follows this frame, so it is decoded here without a task for the next latent. done
    // is set only after the decoding has succeeded.
    if (last) {
        std::vector<float> audio = decode_frame(current);
        done = true;
        return audio;
    }

    // The next latent is drawn while this one is decoded: the task uses the
    // backbone's fields and the generator, this thread the Mimi fields.
    worker.start([this, latent = current]() {
        // latent is the task's own copy, as this thread goes on using current. The order is fixed:
        // the embedding feeds the backbone, and the sampling needs the hidden state that it
        // leaves.
        const std::vector<float> embedding = embed_latent(latent);
        run_backbone(embedding.data(), 1);
        return sample_latent();
    });
    std::vector<float> audio;
    try {
        audio = decode_frame(current);
    } catch (...) {
        // The task ends before the error leaves; its latent and its own
        // error are dropped with the frame.
        try {
            // The task works on this State, so it must not be left running when the caller sees
            // the error and may destroy the generation.
            worker.wait();
        } catch (...) {
        }
        throw;
    }
    pending_latent = worker.wait();
    latent_ready = true;
    return audio;
}

QuavelTTS::Generation::Generation(std::unique_ptr<State> state) : state_(std::move(state)) {}

QuavelTTS::Generation::~Generation() = default;

bool QuavelTTS::Generation::done() const { return state_->done; }

std::vector<float> QuavelTTS::Generation::raw_next_frame() { return state_->raw_next_frame(); }

std::vector<float> QuavelTTS::Generation::next_frame() {
    std::vector<float> frame = state_->raw_next_frame();
    if (!frame.empty()) apply_output_gain(frame, false, state_->engine->output_volume);
    return frame;
}

std::unique_ptr<QuavelTTS::Generation> QuavelTTS::start_generation(std::string_view prompt) {
    return start_generation(prompt, impl_->duration_delta);
}

// Prepares a generation up to the point where the first latent can be sampled. Text that comes out
// empty, before or after tokenizing, gives a generation that is already done, so callers need no
// special case.
std::unique_ptr<QuavelTTS::Generation> QuavelTTS::start_generation(std::string_view prompt, float duration_delta) {
    Impl& engine = *impl_;
    const QuavelModelConfig& c = engine.config;
    const PreparedPrompt prepared = prepare_prompt(prompt);
    auto state = std::make_unique<Generation::State>(engine, duration_delta);
    if (prepared.text.empty()) {
        state->done = true;
        return std::make_unique<Generation>(std::move(state));
    }
    std::vector<int64_t> tokens = engine.tokenizer->text_to_tokens(prepared.text);
    if (tokens.empty()) {
        state->done = true;
        return std::make_unique<Generation>(std::move(state));
    }
    state->frames_after = prepared.word_count > static_cast<uint64_t>(c.short_text_max_words)
                              ? c.frames_after_eos
                              : c.frames_after_eos_short_text;
    // Allows a second for each 3 tokens and 2 more. At 12.5 frames a second, 10 tokens give
    // ceil(5.33 * 12.5) = 67 frames. The limit below is needed because casting a double too large
    // for an int is undefined.
    const double budget = std::ceil((static_cast<double>(tokens.size()) / 3.0 + 2.0) * c.frame_rate);
    state->max_frames = budget >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(budget);

    const int64_t token_count = static_cast<int64_t>(tokens.size());
    const float delta = state->duration_delta;
    Ort::Value inputs[3] = {
        Ort::Value::CreateTensor<int64_t>(engine.memory_info, tokens.data(), tokens.size(),
                                          std::array<int64_t, 2>{1, token_count}.data(), 2),
        float_tensor(engine.memory_info, engine.voice_latents.data(), engine.voice_latents.size(),
                     {1, engine.voice_frames, c.audio_prompt_dim}),
        float_tensor(engine.memory_info, &delta, 1, {1})};
    const Ort::Value embedded = run_first_output(engine.sessions[kQuavelEmbedPrompt],
                                                 engine.input_names[kQuavelEmbedPrompt], inputs, 3,
                                                 engine.output_names[kQuavelEmbedPrompt]);
    const std::vector<int64_t> shape = embedded.GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() < 2 || shape[1] < 1) throw std::runtime_error("QuavelTTS: embed_prompt returned too few values");
    const uint64_t positions = static_cast<uint64_t>(shape[1]);
    const uint64_t hidden_size = static_cast<uint64_t>(c.hidden_size);
    const uint64_t count = embedded.GetTensorTypeAndShapeInfo().GetElementCount();
    if (positions > count / hidden_size) throw std::runtime_error("QuavelTTS: embed_prompt returned too few values");
    const float* values = output_floats(embedded, positions * hidden_size, "embed_prompt");
    const std::vector<float> embeddings(values, values + positions * hidden_size);

    for (int i = 0; i < 2 * c.num_hidden_layers; ++i)
        state->backbone_caches.push_back(make_empty_cache(engine.allocator, c.num_attention_heads, c.head_dim));
    // The whole prompt goes through in one run. It fills the caches, and leaves the hidden state
    // and logit that the first raw_next_frame reads.
    state->run_backbone(embeddings.data(), static_cast<int64_t>(positions));

    for (int i = 0; i < 2 * c.mimi_transformer_layers; ++i)
        state->mimi_caches.push_back(make_empty_cache(engine.allocator, c.mimi_heads, c.mimi_head_dim));
    state->mimi_state.assign(static_cast<size_t>(c.mimi_hidden_size), 0.0f);
    return std::make_unique<Generation>(std::move(state));
}

std::vector<float> QuavelTTS::synthesize(std::string_view text) { return synthesize(text, SynthesisCallOptions{}); }

// Runs the prompts one after another, each with a fresh State, and joins their audio. Options of
// the call win over the engine's settings and leave those unchanged.
std::vector<float> QuavelTTS::synthesize(std::string_view text, const SynthesisCallOptions& call) {
    check_call(call);
    // A speed of the call brings the duration delta it implies, as set_speed does.
    const float duration_delta = call.speed ? duration_delta_for_speed(*call.speed) : impl_->duration_delta;
    std::vector<float> output;
    for (const std::string& prompt : impl_->plan_prompts(text)) {
        const std::unique_ptr<Generation> generation = start_generation(prompt, duration_delta);
        while (!generation->done()) {
            // Raw frames, because the gain is applied once below; next_frame would apply the
            // volume a second time.
            const std::vector<float> frame = generation->raw_next_frame();
            output.insert(output.end(), frame.begin(), frame.end());
        }
    }
    apply_output_gain(output, call.normalize_audio.value_or(impl_->normalize_audio),
                      call.output_volume.value_or(impl_->output_volume));
    return output;
}

}  // namespace ostrevane_tts
