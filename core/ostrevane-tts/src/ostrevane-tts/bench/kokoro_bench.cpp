// Kokoro synthesis against the bare graph runs it makes, on the bench-size
// stand-ins (style 256, layers of width 256). Each benchmark times both sides
// in the same loop and reports their ratio; the overhead pairs run on one
// intra-op thread each, take turns at going first, and count the fastest pass
// of each.
//
//   whole_ratio / staged_ratio: synthesize_from_ipa of a 500-code-point
//       phoneme string / the bare runs of the whole model (or of the prosody
//       and decoder stages) on the same ids, style rows and weights
//   first_chunk_ratio: end_input to the first chunk of a six-second sliced
//       stream / its floor (the utterance's G2P, the bare prosody run and the
//       bare decode of the first slice's frames with their context); also the
//       first chunk's share of the whole stream and the time to its end

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/bench/stream_timing.h"
#include "core/ostrevane-tts/src/ostrevane-tts/chunk-sources.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-phonemes.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-tts.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "tests/support/paired_timing.h"

namespace {

using namespace ostrevane_tts;
using bench::Clock;
using bench::seconds_since;

// Root that bench_options joins the g2p and kokoro/bench folders onto. OSTREVANE_FIXTURE_DIR must
// come from the build as a string, or this line does not compile.
const std::filesystem::path kFixtures = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx";

OstrevaneTTSOptions bench_options(bool whole) {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = kFixtures / "g2p";
    const std::filesystem::path folder = kFixtures / "kokoro" / "bench";
    // The staged case still sets the whole model's path, to a different file name, and adds the
    // four stage files below; the whole case sets none of those four.
    options.files.set_path("kokoro/model.ort", whole ? folder / "model.ort" : folder / "absent.ort");
    options.files.set_path("kokoro/config.json", folder / "config.json");
    options.vocoder_engine = "kokoro";
    if (!whole) {
        for (const char* name :
             {"prosody.model.ort", "prosody.weights.ort", "decoder.model.ort", "decoder.weights.ort"})
            options.files.set_path(std::string("kokoro/") + name, folder / name);
    }
    return options;
}


// The tensor borrows the vector's buffer without copying it, so the vector must outlive the run
// and must not be resized before it. Taking a non-const reference also keeps temporaries out.
template <typename T>
Ort::Value tensor(const Ort::MemoryInfo& info, std::vector<T>& data, std::vector<int64_t> shape) {
    return Ort::Value::CreateTensor<T>(info, data.data(), data.size(), shape.data(), shape.size());
}

// Appends the weights to the caller's values and names, which run in parallel: entry i of one
// names entry i of the other. Both grow here, so each call needs freshly built vectors. The
// results come back in the order of `outputs`.
std::vector<Ort::Value> run(Ort::Session& session, std::vector<Ort::Value>& values, std::vector<const char*>& names,
                            const std::vector<WeightRecord>& weights, const Ort::MemoryInfo& info,
                            std::vector<const char*> outputs) {
    append_weight_tensors(weights, info, values, names);
    return session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), outputs.data(),
                       outputs.size());
}

// The bare prosody run of the ids with the style row.
std::vector<Ort::Value> bare_prosody(KokoroTtsEngine& engine, std::vector<int64_t> ids, std::vector<float> style) {
    // This vector and the by-value parameters are the buffers behind the input tensors; they live
    // until the run has returned, and the outputs do not point into them.
    std::vector<float> speed{1.0f};
    std::vector<Ort::Value> values;
    values.push_back(tensor(engine.memory_info, ids, {1, static_cast<int64_t>(ids.size())}));
    values.push_back(tensor(engine.memory_info, style, {1, static_cast<int64_t>(style.size())}));
    values.push_back(tensor(engine.memory_info, speed, {1}));
    std::vector<const char*> names{"input_ids", "style", "speed"};
    return run(engine.prosody_session, values, names, engine.prosody_weights, engine.memory_info, {"asr", "f0", "n"});
}

// The bare decode of frames [start, end) of a prosody.
size_t bare_decode(KokoroTtsEngine& engine, const KokoroProsody& prosody, int32_t start, int32_t end) {
    // Needs 0 <= start <= end <= prosody.frames; nothing here checks it.
    const size_t k = static_cast<size_t>(end - start);
    const size_t dim = static_cast<size_t>(prosody.asr_dim);
    std::vector<float> asr(dim * k);
    // asr is stored row by row, one row of all frames per channel, so a frame range is not
    // contiguous and is gathered from each row. With 100 frames and the range [10, 30), row 2 is
    // read from index 2 * 100 + 10 = 210 and written from 2 * 20 = 40.
    for (size_t r = 0; r < dim; ++r)
        for (size_t f = 0; f < k; ++f) asr[r * k + f] = prosody.asr[r * prosody.frames + start + f];
    // f0 and n hold two values per frame, so frames [10, 30) are values [20, 60).
    std::vector<float> f0(prosody.f0.begin() + 2 * start, prosody.f0.begin() + 2 * end);
    std::vector<float> n(prosody.n.begin() + 2 * start, prosody.n.begin() + 2 * end);
    // Copied because the prosody is const and tensor() wants a mutable buffer.
    std::vector<float> style = prosody.style;
    std::vector<Ort::Value> values;
    values.push_back(tensor(engine.memory_info, asr, {1, prosody.asr_dim, static_cast<int64_t>(k)}));
    values.push_back(tensor(engine.memory_info, f0, {1, static_cast<int64_t>(2 * k)}));
    values.push_back(tensor(engine.memory_info, n, {1, static_cast<int64_t>(2 * k)}));
    values.push_back(tensor(engine.memory_info, style, {1, static_cast<int64_t>(style.size())}));
    std::vector<const char*> names{"asr", "f0", "n", "style"};
    auto outputs = run(engine.decoder_session, values, names, engine.decoder_weights, engine.memory_info, {"waveform"});
    return outputs[0].GetTensorTypeAndShapeInfo().GetElementCount();
}

// A phoneme string of exactly `count` code points, words of the English G2P's symbols.
std::string phonemes_of(size_t count) {
    const std::u32string word = utf8_to_utf32("h\xC9\x99l\xCB\x88O w\xCB\x88\xC9\x9C\xC9\xB9ld ");
    std::string text;
    // Repeats the 13-code-point word pair and puts "a" where the last code point would be a space,
    // so the text never ends in one. For 500, the last index is 499 and 499 % 13 = 5, the inner
    // space, so the replacement does happen.
    for (size_t i = 0; i < count; ++i)
        append_utf8(text, word[i % word.size()] == U' ' && i + 1 == count ? U'a' : word[i % word.size()]);
    return text;
}

// The ids and style rows of every chunk, as the engine makes them.
struct PreparedChunk {
    std::vector<int64_t> ids;
    std::vector<float> style;
};

// Normalization comes before the split, and ids and style are both taken from the same normalized
// chunk. ratio_of_runs calls this ahead of the timing, so the bare side carries no text work.
std::vector<PreparedChunk> prepare(const KokoroTtsEngine& engine, const std::string& ipa) {
    std::vector<PreparedChunk> chunks;
    const std::string norm = normalize_kokoro_phonemes(ipa, engine.kokoro_lang, engine.vocab_symbols);
    for (const std::string& chunk : split_phoneme_chunks(norm))
        chunks.push_back({engine.phonemes_to_ids(chunk), engine.style_for_phonemes(chunk)});
    return chunks;
}

// Takes the chunk by value for its mutable buffers, so the copy counts towards the bare time.
size_t bare_whole(KokoroTtsEngine& engine, PreparedChunk chunk) {
    std::vector<float> speed{1.0f};
    std::vector<Ort::Value> values;
    values.push_back(tensor(engine.memory_info, chunk.ids, {1, static_cast<int64_t>(chunk.ids.size())}));
    values.push_back(tensor(engine.memory_info, chunk.style, {1, static_cast<int64_t>(chunk.style.size())}));
    values.push_back(tensor(engine.memory_info, speed, {1}));
    // The style input's name is read from the engine here, while the stage runs use the fixed name
    // "style". The pointer stays valid only while the engine's string is unchanged.
    std::vector<const char*> names{"input_ids", engine.style_input_name.c_str(), "speed"};
    auto outputs = run(engine.session, values, names, engine.weights, engine.memory_info, {"waveform"});
    return outputs[0].GetTensorTypeAndShapeInfo().GetElementCount();
}

// Expects the outputs in the order asr, f0, n, as bare_prosody requests them, with asr shaped {1,
// channels, frames}. A {1, 256, 100} asr gives 25600 floats, and f0 and n are then read as 200
// each. Everything is copied, so the result does not depend on the outputs' lifetime.
KokoroProsody prosody_of(std::vector<Ort::Value>& outputs, const std::vector<float>& style) {
    KokoroProsody prosody;
    const std::vector<int64_t> shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
    prosody.asr_dim = shape[1];
    prosody.frames = static_cast<int32_t>(shape[2]);
    const size_t frames = static_cast<size_t>(shape[2]);
    const float* asr = outputs[0].GetTensorData<float>();
    prosody.asr.assign(asr, asr + static_cast<size_t>(shape[1]) * frames);
    prosody.f0.assign(outputs[1].GetTensorData<float>(), outputs[1].GetTensorData<float>() + 2 * frames);
    prosody.n.assign(outputs[2].GetTensorData<float>(), outputs[2].GetTensorData<float>() + 2 * frames);
    prosody.style = style;
    return prosody;
}

void ratio_of_runs(benchmark::State& state, bool whole) {
    // Comes before the engine is built because an ONNX Runtime session takes its thread count from
    // the options it is created with.
    ostrevane::testing::use_one_intra_op_thread();
    KokoroTtsEngine engine("en_us", bench_options(whole));
    const std::string ipa = phonemes_of(500);
    const std::vector<PreparedChunk> chunks = prepare(engine, ipa);
    // The engine pass goes first and the bare pass second; the engine_ms and bare_ms counters
    // below rely on that order.
    const ostrevane::testing::PairedTimes times = ostrevane::testing::time_pair(
        state, [&] { benchmark::DoNotOptimize(engine.synthesize_from_ipa(ipa)); },
        [&] {
            for (const PreparedChunk& chunk : chunks) {
                if (whole) {
                    benchmark::DoNotOptimize(bare_whole(engine, chunk));
                } else {
                    auto outputs = bare_prosody(engine, chunk.ids, chunk.style);
                    const KokoroProsody prosody = prosody_of(outputs, chunk.style);
                    // Decodes all the frames in one run, without slicing.
                    benchmark::DoNotOptimize(bare_decode(engine, prosody, 0, prosody.frames));
                }
            }
        });
    state.counters["ratio"] = times.ratio();
    state.counters["engine_ms"] = 1000.0 * times.first;
    state.counters["bare_ms"] = 1000.0 * times.second;
}

// Benchmarks are registered by function name, so each setting of `whole` gets its own wrapper.
void whole_ratio(benchmark::State& state) { ratio_of_runs(state, true); }
void staged_ratio(benchmark::State& state) { ratio_of_runs(state, false); }

void first_chunk_ratio(benchmark::State& state) {
    const std::string text = "The quick brown fox jumps over the lazy dog beside the river bank today";
    // The stream and the floor use separate objects with the same staged options, both loaded
    // outside the loop. The second gives access to the sessions that the bare runs need.
    OstrevaneTTS tts("en_us", bench_options(false));
    KokoroTtsEngine engine("en_us", bench_options(false));
    bench::StreamTiming timing;
    for (auto _ : state) {
        timing.stream(tts, text);

        // Started after the stream has been drained, so the floor holds none of its time.
        const Clock::time_point start = Clock::now();
        const std::string ipa = engine.g2p->text_to_ipa(text);
        const std::string norm = normalize_kokoro_phonemes(ipa, engine.kokoro_lang, engine.vocab_symbols);
        // The whole utterance is taken as one chunk here, with no split as in prepare().
        const std::vector<float> style = engine.style_for_phonemes(norm);
        auto outputs = bare_prosody(engine, engine.phonemes_to_ids(norm), style);
        const KokoroProsody prosody = prosody_of(outputs, style);
        const ChunkPolicyOptions policy;
        // The cuts are planned over the f0 and n of all frames, which is why the floor includes
        // the full prosody run although only the first slice is decoded.
        const std::vector<int32_t> cuts =
            plan_chunk_slices(cut_cost_curve(prosody.f0, prosody.n, prosody.frames), prosody.frames, 40, policy);
        const std::vector<SliceRange> slices = build_slice_ranges(cuts, prosody.frames, 600, 24000, policy);
        benchmark::DoNotOptimize(bare_decode(engine, prosody, slices[0].start_frame, slices[0].end_frame));
        timing.floor += seconds_since(start);
    }
    // Must follow the loop: the report divides the summed times by the iteration count and by the
    // summed floor.
    timing.report(state);
}

}  // namespace

// Manual time means the library reports the times set on the state, not the loop's own duration;
// the state is handed to time_pair for this. The iteration count is fixed at 40 instead of being
// chosen from elapsed time.
BENCHMARK(whole_ratio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(staged_ratio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
// Without manual time, the library's own figure covers the stream and the floor together; the
// counters hold the separate results.
BENCHMARK(first_chunk_ratio)->Unit(benchmark::kMillisecond);
