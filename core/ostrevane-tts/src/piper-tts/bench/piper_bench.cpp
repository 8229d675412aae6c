// Piper synthesis against the bare graph runs it makes, on the bench-size
// stand-ins (latent of 96 channels, a generator layer of 192, hop 256 at
// 22050 Hz). Each benchmark times both sides in the same loop and reports
// their ratio; the overhead pairs run on one intra-op thread each, take turns
// at going first, and count the fastest pass of each.
//
//   single_ratio / two_stage_ratio: synthesize_from_ipa / the bare run of the
//       single graph (or of the upstream and the generator) on the same ids,
//       scales and weights; the ids, the gain and the resampling count as
//       engine work
//   first_chunk_ratio: end_input to the first chunk of a six-second sliced
//       stream / its floor (the utterance's G2P, the bare upstream run and the
//       bare generator run over the first slice with its context); also the
//       first chunk's share of the whole stream and the time to its end

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-tts/bench/stream_timing.h"
#include "core/ostrevane-tts/src/ostrevane-tts/chunk-sources.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "core/ostrevane-tts/src/piper-tts/piper-tts.h"
#include "core/ostrevane-tts/src/piper-tts/piper-voice-config.h"
#include "core/ostrevane-tts/src/ostrevane-tts/split-weights.h"
#include "tests/support/paired_timing.h"

namespace {

using namespace ostrevane_tts;
using ostrevane::testing::PairedTimes;
using ostrevane::testing::time_pair;
using bench::Clock;
using bench::seconds_since;

const std::filesystem::path kPiper = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "piper";
const std::filesystem::path kBench = kPiper / "bench";
const std::string kText =
    "The miller counts his sacks at dawn, and the smith argues with the priest about the price of nails.";


PiperTTSOptions engine_options(const std::string& voice) {
    PiperTTSOptions options;
    options.g2p.g2p_root = kPiper;
    options.voices_dir = kBench;
    options.voice = voice;
    options.normalize_audio = true;
    return options;
}

// The bare runtime side: the voice's graphs opened as the engine opens them.
struct BareVoice {
    Ort::Env env = ort_make_env(ORT_LOGGING_LEVEL_WARNING, "piper_bench");
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::SessionOptions options = make_ort_session_options({}, "", 0, 0);
    std::array<float, 3> scales{};

    explicit BareVoice(const std::string& voice) {
        const PiperVoiceConfig config = load_piper_config(kBench / (voice + ".onnx.json"));
        scales = {config.noise_scale, config.length_scale, config.noise_w};
    }

    Ort::Session open(const std::string& name) { return Ort::Session(env, (kBench / name).c_str(), options); }
    std::vector<WeightRecord> weights(const std::string& name) {
        return load_split_weights(env, kBench / name, options);
    }

    // One run over the ids (and the given further inputs), then the weights.
    std::vector<Ort::Value> run(Ort::Session& session, std::vector<int64_t> ids, const std::vector<WeightRecord>& weights,
                                std::vector<const char*> outputs) {
        int64_t length = static_cast<int64_t>(ids.size());
        const int64_t ids_shape[2] = {1, length};
        const int64_t one = 1;
        const int64_t three = 3;
        std::array<float, 3> s = scales;
        std::vector<Ort::Value> values;
        values.push_back(Ort::Value::CreateTensor<int64_t>(memory, ids.data(), ids.size(), ids_shape, 2));
        values.push_back(Ort::Value::CreateTensor<int64_t>(memory, &length, 1, &one, 1));
        values.push_back(Ort::Value::CreateTensor<float>(memory, s.data(), 3, &three, 1));
        std::vector<const char*> names{"input", "input_lengths", "scales"};
        append_weight_tensors(weights, memory, values, names);
        return session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), outputs.data(),
                           outputs.size());
    }

    // The generator over latent frames [first, last) of the upstream's outputs.
    size_t generate(Ort::Session& generator, const std::vector<WeightRecord>& weights, std::vector<Ort::Value>& up,
                    int64_t first, int64_t last) {
        const std::vector<int64_t> shape = up[0].GetTensorTypeAndShapeInfo().GetShape();
        const int64_t channels = shape[1];
        const int64_t frames = shape[2];
        const int64_t n = last - first;
        std::vector<float> latent(static_cast<size_t>(channels * n));
        const float* z = up[0].GetTensorData<float>();
        for (int64_t c = 0; c < channels; ++c)
            std::copy(z + c * frames + first, z + c * frames + last, latent.begin() + c * n);
        const int64_t latent_shape[3] = {1, channels, n};
        std::vector<Ort::Value> values;
        values.push_back(Ort::Value::CreateTensor<float>(memory, latent.data(), latent.size(), latent_shape, 3));
        values.push_back(std::move(up[1]));
        std::vector<const char*> names{"z", "g"};
        append_weight_tensors(weights, memory, values, names);
        const char* output = "output";
        auto outputs = generator.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output, 1);
        up[1] = std::move(values[1]);
        return outputs[0].GetTensorTypeAndShapeInfo().GetElementCount();
    }
};

void single_ratio(benchmark::State& state) {
    ostrevane::testing::use_one_intra_op_thread();
    PiperTTS engine(engine_options("bench-single"));
    BareVoice bare("bench-single");
    Ort::Session session = bare.open("bench-single.ort");
    OstrevaneG2P g2p("en_us", engine_options("").g2p);
    const std::string ipa = g2p.text_to_ipa(kText);
    const std::vector<int64_t> ids = engine.phonemes_to_ids(ipa);
    const PairedTimes times = time_pair(state, [&] { benchmark::DoNotOptimize(engine.synthesize_from_ipa(ipa)); },
                                        [&] { benchmark::DoNotOptimize(bare.run(session, ids, {}, {"output"})); });
    state.counters["ratio"] = times.ratio();
    state.counters["engine_ms"] = 1000.0 * times.first;
    state.counters["bare_ms"] = 1000.0 * times.second;
}

void two_stage_ratio(benchmark::State& state) {
    ostrevane::testing::use_one_intra_op_thread();
    PiperTTS engine(engine_options("bench"));
    BareVoice bare("bench");
    Ort::Session upstream = bare.open("bench.upstream.model.ort");
    Ort::Session generator = bare.open("bench.generator.model.ort");
    const std::vector<WeightRecord> up_weights = bare.weights("bench.upstream.weights.ort");
    const std::vector<WeightRecord> gen_weights = bare.weights("bench.generator.weights.ort");
    OstrevaneG2P g2p("en_us", engine_options("").g2p);
    const std::string ipa = g2p.text_to_ipa(kText);
    const std::vector<int64_t> ids = engine.phonemes_to_ids(ipa);
    size_t samples = 0;
    const PairedTimes times = time_pair(
        state, [&] { samples = engine.synthesize_from_ipa(ipa).size(); },
        [&] {
            std::vector<Ort::Value> up = bare.run(upstream, ids, up_weights, {"z", "g"});
            const int64_t frames = up[0].GetTensorTypeAndShapeInfo().GetShape()[2];
            benchmark::DoNotOptimize(bare.generate(generator, gen_weights, up, 0, frames));
        });
    state.counters["ratio"] = times.ratio();
    state.counters["engine_ms"] = 1000.0 * times.first;
    state.counters["bare_ms"] = 1000.0 * times.second;
    state.counters["audio_s"] = static_cast<double>(samples) / 24000.0;
}

void first_chunk_ratio(benchmark::State& state) {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = kPiper;
    options.vocoder_engine = "piper";
    options.voice = "bench";
    options.files.set_path("piper/voices", kBench);
    OstrevaneTTS tts("en_us", options);
    BareVoice bare("bench");
    Ort::Session upstream = bare.open("bench.upstream.model.ort");
    Ort::Session generator = bare.open("bench.generator.model.ort");
    const std::vector<WeightRecord> up_weights = bare.weights("bench.upstream.weights.ort");
    const std::vector<WeightRecord> gen_weights = bare.weights("bench.generator.weights.ort");
    PiperTTS engine(engine_options("bench"));
    OstrevaneG2P g2p("en_us", engine_options("").g2p);
    const int32_t fps = engine.frames_per_second();
    bench::StreamTiming timing;
    for (auto _ : state) {
        timing.stream(tts, kText);

        const Clock::time_point start = Clock::now();
        const std::vector<int64_t> ids = engine.phonemes_to_ids(g2p.text_to_ipa(kText));
        std::vector<Ort::Value> up = bare.run(upstream, ids, up_weights, {"z", "g"});
        const int32_t frames = static_cast<int32_t>(up[0].GetTensorTypeAndShapeInfo().GetShape()[2]);
        const std::vector<int32_t> cuts = plan_chunk_slices({}, frames, fps, ChunkPolicyOptions{});
        benchmark::DoNotOptimize(bare.generate(generator, gen_weights, up, 0, std::min(cuts[1] + 16, frames)));
        timing.floor += seconds_since(start);
    }
    timing.report(state);
}

BENCHMARK(single_ratio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(two_stage_ratio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(first_chunk_ratio)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
