// Quavel speech on the default-size folder against the bare runtime calls it
// makes. Each benchmark times both sides in the same loop and reports their
// ratio.
//
//   synthesize_ratio:  QuavelTTS::synthesize of a 30-token prompt (150 frames,
//                      the end of speech never reached) / the same graph runs
//                      one after another (prompt embedding and backbone once;
//                      per frame embed_latent, backbone, flow_head,
//                      mimi_transformer, mimi_seanet)
//   frame_rtf:         the engine's time a frame / the 80 ms a frame holds
//   first_chunk_ratio: end_input to the first chunk of a stream / the bare
//                      prompt runs and 8 bare frames
//   first_chunk_share: end_input to the first chunk / end_input to the end
//   busy_synthesize:   the same synthesize beside a load the benchmark makes
//                      (one busy thread at normal priority for every
//                      `cores_per_busy_thread` hardware threads), in turn with
//                      it on the machine as it is; synthesize_x is the loaded
//                      median over the quiet one, frame_rtf of each side

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-generation.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-prompt-planner.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"
#include "tests/support/busy_load.h"

namespace {

using namespace ostrevane_tts;
using Clock = std::chrono::steady_clock;

std::filesystem::path default_root() { return std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "quavel_default"; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// 30 tokens over the generated tokenizer: the marker, a capital, 27 letters
// and a full stop.
const std::string kPrompt = "A" + std::string(27, 'a') + ".";
// The frame budget that start_generation gives 30 tokens: (30 / 3 + 2) seconds at 12.5 frames a
// second is 150.
constexpr int kFrames = 150;

// Wraps the vector without copying it, so the vector must outlive the value and keep its storage
// until the run is over.
Ort::Value tensor(const Ort::MemoryInfo& memory, std::vector<float>& data, std::vector<int64_t> shape) {
    return Ort::Value::CreateTensor<float>(memory, data.data(), data.size(), shape.data(), shape.size());
}

// The engine's graph runs with none of its bookkeeping, one after another.
class BareLoop {
public:
    explicit BareLoop(QuavelTTS::Impl& engine) : e_(engine), c_(engine.config) {}

    // Starts an utterance over: embeds the tokens with the voice latents, runs the backbone over
    // all positions from empty caches and sets the Mimi state back to its start. It must come
    // before the first frame, which reads the hidden_ that the backbone run leaves.
    void prompt(const std::string& text) {
        std::vector<int64_t> tokens = e_.tokenizer->text_to_tokens(prepare_prompt(text).text);
        const int64_t token_shape[2] = {1, static_cast<int64_t>(tokens.size())};
        std::vector<float> delta = {e_.duration_delta};
        Ort::Value inputs[3] = {
            Ort::Value::CreateTensor<int64_t>(e_.memory_info, tokens.data(), tokens.size(), token_shape, 2),
            tensor(e_.memory_info, e_.voice_latents, {1, e_.voice_frames, c_.audio_prompt_dim}),
            tensor(e_.memory_info, delta, {1})};
        Ort::Value embedded = run_first_output(e_.sessions[kQuavelEmbedPrompt], e_.input_names[kQuavelEmbedPrompt],
                                               inputs, 3, e_.output_names[kQuavelEmbedPrompt]);
        const int64_t positions = embedded.GetTensorTypeAndShapeInfo().GetShape()[1];
        std::vector<float> embeddings(embedded.GetTensorData<float>(),
                                      embedded.GetTensorData<float>() + positions * c_.hidden_size);
        // Two caches a layer, each with zero positions, so the same graph serves the first run and
        // the later ones.
        backbone_caches_.clear();
        for (int i = 0; i < 2 * c_.num_hidden_layers; ++i)
            backbone_caches_.push_back(make_empty_cache(e_.allocator, c_.num_attention_heads, c_.head_dim));
        backbone(embeddings, positions);
        mimi_caches_.clear();
        for (int i = 0; i < 2 * c_.mimi_transformer_layers; ++i)
            mimi_caches_.push_back(make_empty_cache(e_.allocator, c_.mimi_heads, c_.mimi_head_dim));
        // With the state zeroed, the offset at 0 and no context columns, each iteration of a
        // benchmark repeats the same work however many frames came before.
        mimi_state_.assign(static_cast<size_t>(c_.mimi_hidden_size), 0.0f);
        offset_ = 0;
        context_.clear();
        context_columns_ = 0;
    }

    // Makes one frame with the engine's graph runs, but in sequence: flow_head, the two Mimi
    // graphs, then embed_latent and the backbone, which prepare hidden_ for the next call. Fixed
    // noise takes the place of the random draw, so the cost of drawing is not on this side.
    void frame(bool last) {
        std::vector<float> noise(static_cast<size_t>(c_.latent_dim), 0.1f);
        std::vector<float> s = {0.0f};
        std::vector<float> t = {1.0f};
        Ort::Value flow_in[4] = {tensor(e_.memory_info, noise, {1, c_.latent_dim}),
                                 tensor(e_.memory_info, hidden_, {1, c_.hidden_size}), tensor(e_.memory_info, s, {1}),
                                 tensor(e_.memory_info, t, {1})};
        Ort::Value velocity = run_first_output(e_.sessions[kQuavelFlowHead], e_.input_names[kQuavelFlowHead], flow_in,
                                               4, e_.output_names[kQuavelFlowHead]);
        std::vector<float> latent(velocity.GetTensorData<float>(), velocity.GetTensorData<float>() + c_.latent_dim);
        decode(latent);
        // No frame follows, so the next hidden state is not needed; the engine leaves out the same
        // two runs on its last frame. For 150 frames that makes 149 embed_latent runs.
        if (last) return;
        std::vector<float> delta = {e_.duration_delta};
        Ort::Value embed_in[2] = {tensor(e_.memory_info, latent, {1, c_.latent_dim}), tensor(e_.memory_info, delta, {1})};
        Ort::Value embedded = run_first_output(e_.sessions[kQuavelEmbedLatent], e_.input_names[kQuavelEmbedLatent],
                                               embed_in, 2, e_.output_names[kQuavelEmbedLatent]);
        std::vector<float> embedding(embedded.GetTensorData<float>(), embedded.GetTensorData<float>() + c_.hidden_size);
        backbone(embedding, 1);
    }

private:
    std::vector<Ort::Value> run(QuavelGraph graph, std::vector<Ort::Value>& inputs) {
        const std::vector<const char*> in = name_pointers(e_.input_names[graph]);
        const std::vector<const char*> out = name_pointers(e_.output_names[graph]);
        return e_.sessions[graph].Run(Ort::RunOptions{nullptr}, in.data(), inputs.data(), inputs.size(), out.data(),
                                      out.size());
    }

    // Extends the backbone by the given positions. Outputs from index 2 on are the new caches and
    // replace the ones moved into the inputs; the second output is not read, because the frame
    // count is fixed here.
    void backbone(std::vector<float>& embeddings, int64_t positions) {
        std::vector<Ort::Value> inputs;
        inputs.push_back(tensor(e_.memory_info, embeddings, {1, positions, c_.hidden_size}));
        for (Ort::Value& cache : backbone_caches_) inputs.push_back(std::move(cache));
        std::vector<Ort::Value> outputs = run(kQuavelBackbone, inputs);
        hidden_.assign(outputs[0].GetTensorData<float>(), outputs[0].GetTensorData<float>() + c_.hidden_size);
        backbone_caches_.clear();
        for (size_t i = 2; i < outputs.size(); ++i) backbone_caches_.push_back(std::move(outputs[i]));
    }

    // Turns a latent into stride columns with mimi_transformer, then the columns into samples with
    // mimi_seanet. The transformer state, its caches, the offset and the last context columns
    // carry over to the next frame.
    void decode(std::vector<float>& latent) {
        const int64_t h = c_.mimi_hidden_size;
        const int64_t stride = c_.mimi_latent_stride;
        std::vector<Ort::Value> inputs;
        inputs.push_back(tensor(e_.memory_info, latent, {1, 1, c_.latent_dim}));
        inputs.push_back(tensor(e_.memory_info, mimi_state_, {1, h, 1}));
        // A scalar, hence no shape and rank 0. It points at offset_ itself, so offset_ may change
        // only after the run.
        inputs.push_back(Ort::Value::CreateTensor<int64_t>(e_.memory_info, &offset_, 1, nullptr, 0));
        for (Ort::Value& cache : mimi_caches_) inputs.push_back(std::move(cache));
        std::vector<Ort::Value> outputs = run(kQuavelMimiTransformer, inputs);
        const float* columns = outputs[0].GetTensorData<float>();
        mimi_state_.assign(outputs[1].GetTensorData<float>(), outputs[1].GetTensorData<float>() + h);
        mimi_caches_.clear();
        for (size_t i = 2; i < outputs.size(); ++i) {
            // Longer caches are cut to the newest window - 1 positions, so their size and the cost
            // of a frame level off; shorter ones are moved without a copy.
            if (outputs[i].GetTensorTypeAndShapeInfo().GetShape()[2] > c_.mimi_sliding_window - 1) {
                mimi_caches_.push_back(keep_last_positions(outputs[i], c_.mimi_sliding_window - 1, e_.allocator));
            } else {
                mimi_caches_.push_back(std::move(outputs[i]));
            }
        }
        offset_ += stride;
        // The data is one row of width columns a channel, so appending columns means laying each
        // row out anew: the kept context first, the new columns after it.
        const int64_t width = context_columns_ + stride;
        std::vector<float> input(static_cast<size_t>(h * width));
        for (int64_t ch = 0; ch < h; ++ch) {
            std::copy_n(context_.begin() + ch * context_columns_, context_columns_, input.begin() + ch * width);
            std::copy_n(columns + ch * stride, stride, input.begin() + ch * width + context_columns_);
        }
        Ort::Value seanet_in = tensor(e_.memory_info, input, {1, h, width});
        benchmark::DoNotOptimize(run_first_output(e_.sessions[kQuavelMimiSeanet], e_.input_names[kQuavelMimiSeanet],
                                                  &seanet_in, 1, e_.output_names[kQuavelMimiSeanet]));
        // With a stride of 16 and 3 context frames, for example, the columns kept after successive
        // frames are 16, 32, 48 and then 48 again.
        const int64_t keep = std::min<int64_t>(stride * c_.mimi_seanet_context_frames, width);
        context_.assign(static_cast<size_t>(h * keep), 0.0f);
        for (int64_t ch = 0; ch < h; ++ch)
            std::copy_n(input.begin() + ch * width + (width - keep), keep, context_.begin() + ch * keep);
        context_columns_ = keep;
    }

    QuavelTTS::Impl& e_;
    const QuavelModelConfig& c_;
    std::vector<float> hidden_;
    std::vector<Ort::Value> backbone_caches_;
    std::vector<Ort::Value> mimi_caches_;
    std::vector<float> mimi_state_;
    int64_t offset_ = 0;
    std::vector<float> context_;
    int64_t context_columns_ = 0;
};

QuavelTTSOptions default_options() {
    QuavelTTSOptions options;
    options.g2p.g2p_root = default_root();
    options.voice = "tarvo";
    options.normalize_text = false;
    return options;
}

void synthesize_ratio(benchmark::State& state) {
    QuavelTTS engine(default_options());
    BareLoop bare(engine.impl());
    double engine_time = 0.0;
    double bare_time = 0.0;
    size_t samples = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        samples = engine.synthesize(kPrompt).size();
        engine_time += seconds_since(start);

        start = Clock::now();
        bare.prompt(kPrompt);
        for (int frame = 0; frame < kFrames; ++frame) bare.frame(frame + 1 == kFrames);
        bare_time += seconds_since(start);
    }
    // 150 frames of 1920 samples are 288000. With any other length the two sides would have done
    // different amounts of work and the ratio would mean nothing.
    if (samples != static_cast<size_t>(kFrames) * 1920) state.SkipWithError("the prompt did not give 150 frames");
    state.counters["synthesize_ratio"] = engine_time / bare_time;
    // For example, 6 s over 5 iterations is 1.2 s a synthesis, or 8 ms a frame, and 0.008 / 0.08 =
    // 0.1.
    state.counters["frame_rtf"] = engine_time / static_cast<double>(state.iterations()) / kFrames / 0.08;
}
BENCHMARK(synthesize_ratio)->Unit(benchmark::kMillisecond)->Iterations(5);

// Sorts its own copy. An even count gives the upper of the two middle values: of 6 samples, index
// 3, the fourth smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void busy_synthesize(benchmark::State& state) {
    const unsigned busy_threads = ostrevane::testing::BusyLoad::threads_for(static_cast<unsigned>(state.range(0)));
    QuavelTTS engine(default_options());
    // An untimed run first, so that one-time costs of the first synthesis fall on neither side.
    engine.synthesize(kPrompt);
    std::vector<double> quiet, loaded;
    bool quiet_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            // quiet_first flips after each iteration, so the order is quiet, loaded, then loaded,
            // quiet, and a slow drift of the machine does not favour one side.
            const bool quiet_side = (side == 0) == quiet_first;
            std::optional<ostrevane::testing::BusyLoad> load;
            // The load is built before the clock is read and destroyed at the end of this side,
            // ahead of the next one.
            if (!quiet_side) load.emplace(busy_threads);
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(engine.synthesize(kPrompt).size());
            (quiet_side ? quiet : loaded).push_back(seconds_since(start));
        }
        quiet_first = !quiet_first;
    }
    state.counters["busy_threads"] = busy_threads;
    state.counters["synthesize_x"] = median(loaded) / median(quiet);
    state.counters["frame_rtf"] = median(loaded) / kFrames / 0.08;
    state.counters["quiet_frame_rtf"] = median(quiet) / kFrames / 0.08;
}
BENCHMARK(busy_synthesize)->ArgName("cores_per_busy_thread")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// The stream runs through OstrevaneTTS, while the bare side borrows a second engine of its own;
// both are built before the timing starts.
void first_chunk_ratio(benchmark::State& state) {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = default_root();
    options.voice = "quavel_tarvo";
    options.quavel_normalize_text = false;
    OstrevaneTTS tts("en", options);
    QuavelTTS engine(default_options());
    BareLoop bare(engine.impl());
    double first_time = 0.0;
    double whole_time = 0.0;
    double floor_time = 0.0;
    for (auto _ : state) {
        // Pushed before the clock is read, so only the work from end_input on is counted.
        tts.push_text(kPrompt);
        const Clock::time_point start = Clock::now();
        tts.end_input();
        SpeechChunk chunk;
        int32_t code = tts.next_chunk(chunk);
        first_time += seconds_since(start);
        while (code == kChunkReady) code = tts.next_chunk(chunk);
        // Taken from the same start, so it includes the first chunk and the share stays at or
        // below 1.
        whole_time += seconds_since(start);
        if (code != kChunkStreamEnd) state.SkipWithError("the stream did not end");

        const Clock::time_point floor_start = Clock::now();
        bare.prompt(kPrompt);
        // Passing false makes the eighth frame run embed_latent and the backbone too, as a stream
        // that goes on would.
        for (int frame = 0; frame < 8; ++frame) bare.frame(false);
        floor_time += seconds_since(floor_start);
    }
    // Both are sums over the same iterations, so the count cancels out; the milliseconds below
    // have to be divided by it.
    state.counters["first_chunk_ratio"] = first_time / floor_time;
    state.counters["first_chunk_share"] = first_time / whole_time;
    state.counters["first_chunk_ms"] = first_time * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(first_chunk_ratio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
