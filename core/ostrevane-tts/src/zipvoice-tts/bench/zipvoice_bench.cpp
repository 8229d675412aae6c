// ZipVoice synthesis and its decoder's custom operators against the bare
// runtime work, on the bench-size stand-ins (decoder of four blocks of 256
// channels). Each benchmark times both sides in the same loop (one intra-op
// thread each, taking turns at going first, the fastest pass of each) and
// reports their ratio.
//
//   synthesis_ratio: synthesize_from_ipa of a sentence in a built-in voice /
//       the bare runs it makes on the same inputs (one text encoder run,
//       num_step decoder runs and one vocoder run)
//   custom_ops_ratio: one decoder run with the "ai.zipvoice" operators / the
//       same graph, weights included, in standard operators

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-assets.h"
#include "core/ostrevane-tts/src/zipvoice-tts/custom-ops/zipvoice-custom-ops.h"
#include "core/ostrevane-tts/src/zipvoice-tts/zipvoice-tts.h"
#include "tests/support/paired_timing.h"

namespace {

using namespace ostrevane_tts;

const std::filesystem::path kFixtures = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx";
const std::filesystem::path kModel = kFixtures / "zipvoice_bench" / "zipvoice";
// Values per frame in the decoder's three frame tensors and in the mel given to the vocoder.
// Buffers are sized as frames times this, so 750 frames take 75,000 floats each.
constexpr int64_t kDim = 100;

const char* const kPhonemes =
    "ðə smɪθ ʌv ðə vɪlɪdʒ ʃɑːɹpənz sɔːɹdz fɔːɹ ðə ɡɑːɹdz ɛvɹi mɔːɹnɪŋ bɪfɔːɹ ðə bɛl, ænd ðə mɪlɚ kaʊnts hɪz sæks.";

// Gives each model file an explicit path under its "zipvoice/" key, so the engine loads the same
// .ort files that open() uses for the bare sessions.
ZipVoiceTTSOptions bench_options() {
    ZipVoiceTTSOptions options;
    options.g2p.g2p_root = kFixtures / "g2p";
    for (const char* name : {"tokens.txt", "text_encoder.ort", "fm_decoder.ort", "vocoder.ort"})
        options.files.set_path(std::string("zipvoice/") + name, kModel / name);
    options.voice = "english_male";
    return options;
}

// A graph with "ai.zipvoice" nodes loads only if custom is true, because a session resolves its
// operators while it is being constructed. Registration therefore has to come before the
// Ort::Session is made.
Ort::Session open(const Ort::Env& env, const std::string& name, bool custom) {
    Ort::SessionOptions options = make_ort_session_options({}, "", 0, 0);
    if (custom) register_zipvoice_custom_ops(options);
    return Ort::Session(env, (kModel / name).c_str(), options);
}

// Wraps the vector's memory without copying it. The vector must outlive the value and keep its
// size meanwhile, and the product of shape may not exceed data.size().
template <typename T>
Ort::Value tensor(const Ort::MemoryInfo& memory, std::vector<T>& data, const std::vector<int64_t>& shape) {
    return Ort::Value::CreateTensor<T>(memory, data.data(), data.size(), shape.data(), shape.size());
}

// A null shape of length 0 makes a rank-0 tensor with one element. It borrows value, which has to
// stay alive through the run.
template <typename T>
Ort::Value scalar(const Ort::MemoryInfo& memory, T& value) {
    return Ort::Value::CreateTensor<T>(memory, &value, 1, nullptr, 0);
}

// Pairs inputs with the session's declared input names by position, so callers pass them in the
// graph's order and count may not exceed the declared inputs. Only the first output is requested.
// Names are looked up on every call, so that small cost is part of the timed runs.
std::vector<Ort::Value> run(Ort::Session& session, Ort::Value* inputs, size_t count) {
    const std::vector<std::string> inputs_named = session_names(session, true);
    const std::vector<std::string> outputs_named = session_names(session, false);
    std::vector<const char*> names;
    for (const std::string& name : inputs_named) names.push_back(name.c_str());
    const char* output = outputs_named.front().c_str();
    return session.Run(Ort::RunOptions{nullptr}, names.data(), inputs, count, &output, 1);
}

// The decoder's inputs for T frames.
struct DecoderInputs {
    explicit DecoderInputs(int64_t frames)
        : shape{1, frames, kDim}, x(frames * kDim, 0.3f), condition(frames * kDim, 0.1f), speech(frames * kDim, 0.0f) {}
    std::vector<int64_t> shape;
    std::vector<float> x, condition, speech;
    float t = 0.25f;
    float guidance = 3.0f;

    // The order here is the binding: run() gives the first value the graph's first input name, and
    // so on. The values borrow this struct's members, so a call rebuilds only the wrappers, and
    // the struct must outlive them.
    std::vector<Ort::Value> values(const Ort::MemoryInfo& memory) {
        std::vector<Ort::Value> out;
        out.push_back(scalar(memory, t));
        out.push_back(tensor(memory, x, shape));
        out.push_back(tensor(memory, condition, shape));
        out.push_back(tensor(memory, speech, shape));
        out.push_back(scalar(memory, guidance));
        return out;
    }
};

void synthesis_ratio(benchmark::State& state) {
    // A session's thread count is fixed when it is created, so this comes before the engine and
    // the three bare sessions.
    ostrevane::testing::use_one_intra_op_thread();
    ZipVoiceTTS engine(bench_options());
    Ort::Env env = ort_make_env(ORT_LOGGING_LEVEL_WARNING, "zipvoice_bench");
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Session text_encoder = open(env, "text_encoder.ort", false);
    Ort::Session fm_decoder = open(env, "fm_decoder.ort", true);
    Ort::Session vocoder = open(env, "vocoder.ort", false);

    // Tokens and prompt come from the engine itself, so the bare encoder run sees the same text
    // length and voice as the synthesis it is compared with.
    std::vector<int64_t> ids = engine.ipa_to_tokens(kPhonemes);
    std::vector<int64_t> prompt = engine.prompt_tokens();
    int64_t prompt_frames = engine.prompt_frames();
    float speed = 1.0f;
    // The frames the text encoder gives, as the engine sees them.
    int64_t frames = 0;
    {
        Ort::Value inputs[4] = {tensor(memory, ids, {1, static_cast<int64_t>(ids.size())}),
                                tensor(memory, prompt, {1, static_cast<int64_t>(prompt.size())}),
                                scalar(memory, prompt_frames), scalar(memory, speed)};
        // The second output dimension is the frame count, prompt included. This run is outside the
        // timed loop because the decoder and vocoder buffers are sized from its result.
        frames = run(text_encoder, inputs, 4).front().GetTensorTypeAndShapeInfo().GetShape()[1];
    }
    DecoderInputs decoder(frames);
    // The vocoder gets only the frames after the prompt: with 300 frames and a prompt of 100, 200
    // * 100 = 20,000 values. They are a constant fill, not decoder output, so the bare side does
    // no work between the stages.
    std::vector<float> mel(static_cast<size_t>((frames - prompt_frames) * kDim), 0.5f);

    size_t samples = 0;
    // The engine is the first callable and the bare runs the second, which fixes the meaning of
    // times.first and times.second in the counters below.
    const ostrevane::testing::PairedTimes times = ostrevane::testing::time_pair(
        state, [&] { samples = engine.synthesize_from_ipa(kPhonemes).size(); },
        [&] {
            Ort::Value inputs[4] = {tensor(memory, ids, {1, static_cast<int64_t>(ids.size())}),
                                    tensor(memory, prompt, {1, static_cast<int64_t>(prompt.size())}),
                                    scalar(memory, prompt_frames), scalar(memory, speed)};
            benchmark::DoNotOptimize(run(text_encoder, inputs, 4));
            for (int32_t step = 0; step < engine.num_step(); ++step) {
                std::vector<Ort::Value> values = decoder.values(memory);
                benchmark::DoNotOptimize(run(fm_decoder, values.data(), values.size()));
            }
            // The vocoder takes channels before frames, unlike the decoder's [1, frames, 100].
            // With a constant fill no transpose is needed.
            Ort::Value input = tensor(memory, mel, {1, kDim, frames - prompt_frames});
            benchmark::DoNotOptimize(run(vocoder, &input, 1));
        });
    state.counters["ratio"] = times.ratio();
    state.counters["engine_ms"] = 1000.0 * times.first;
    state.counters["bare_ms"] = 1000.0 * times.second;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["samples"] = static_cast<double>(samples);
}
// Manual time makes the library report the time handed to it for each iteration instead of the
// whole loop body, which holds both sides.
BENCHMARK(synthesis_ratio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

void custom_ops_ratio(benchmark::State& state) {
    Ort::Env env = ort_make_env(ORT_LOGGING_LEVEL_WARNING, "zipvoice_bench");
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Session custom = open(env, "fm_decoder.ort", true);
    // Opened without the custom operators, so a leftover "ai.zipvoice" node in this graph would
    // fail at load instead of skewing the ratio.
    Ort::Session standard = open(env, "fm_decoder_standard.ort", false);
    DecoderInputs inputs(state.range(0));
    const ostrevane::testing::PairedTimes times = ostrevane::testing::time_pair(
        state,
        [&] {
            // Both sides wrap the same buffers in the same way, so the wrapping cost falls equally
            // on each.
            std::vector<Ort::Value> values = inputs.values(memory);
            benchmark::DoNotOptimize(run(custom, values.data(), values.size()));
        },
        [&] {
            std::vector<Ort::Value> values = inputs.values(memory);
            benchmark::DoNotOptimize(run(standard, values.data(), values.size()));
        });
    state.counters["ratio"] = times.ratio();
    state.counters["custom_ms"] = 1000.0 * times.first;
    state.counters["standard_ms"] = 1000.0 * times.second;
}
BENCHMARK(custom_ops_ratio)->Arg(750)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
