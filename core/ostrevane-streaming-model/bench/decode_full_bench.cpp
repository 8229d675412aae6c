// decode_full of a 60-token line over 300 memory frames on decoder graphs of
// realistic size (depth 6, 8 heads of 64, 4096 tokens), against bare ONNX
// Runtime running the same graphs with the same inputs in the same order. Each
// iteration times both; the counter "ratio" is model time over bare time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-streaming-model/ostrevane-streaming-model.h"
#include "tests/support/recognition_fixtures.h"

namespace fx = recognition_fixtures;

namespace {

constexpr int32_t kMemoryFrames = 300;

// Reading stops at the first thing that is not an integer, and a file that cannot be opened yields
// no tokens, so the count catches both. The mismatch benchmark indexes the script up to 38 and
// relies on this length.
std::vector<int32_t> bench_script() {
    std::ifstream in(fx::file("bench", "script.txt"));
    std::vector<int32_t> script;
    int32_t token = 0;
    while (in >> token) script.push_back(token);
    if (script.size() != 60) throw std::runtime_error("the benchmark script is missing; build fixture_onnx");
    return script;
}

// Holds the one loaded model, its state and the script that both benchmarks share, and offers the
// two sides to be timed: decode() through the model and bare() straight on its sessions.
struct Bench {
    Bench() : model(false, {}, ""), script(bench_script()) {
        if (model.load(fx::folder("bench").c_str(), fx::file("bench", "tokenizer.bin").c_str(), 2) != 0)
            throw std::runtime_error("cannot load the benchmark model");
        const StreamingConfig& c = model.config;
        // Comes after load, which fills config, and before memory is filled, because reset empties
        // memory.
        state.reset(c);
        state.memory.resize(static_cast<size_t>(kMemoryFrames) * c.decoder_dim);
        // A repeating ramp from 0 to 0.96 gives the same input on every run; element 100, for
        // example, is 0.03.
        for (size_t i = 0; i < state.memory.size(); ++i) state.memory[i] = static_cast<float>(i % 97) * 0.01f;
        state.memory_len = kMemoryFrames;
    }

    // The graph runs that decode_full makes, straight on the runtime: the
    // cross K/V, then each decoder run fed the previous run's caches.
    void bare(const std::vector<std::vector<int64_t>>& runs) {
        const OrtApi* api = model.api;
        const StreamingConfig& c = model.config;
        // The tensor made here borrows the buffer instead of copying it, so the data must outlive
        // the OrtValue. That holds for state.memory, for the token lists in runs and for the
        // static empty below.
        auto wrap = [&](const void* data, size_t bytes, std::vector<int64_t> shape, ONNXTensorElementDataType type) {
            OrtValue* value = nullptr;
            OrtStatus* status = api->CreateTensorWithDataAsOrtValue(model.memory_info, const_cast<void*>(data), bytes,
                                                                    shape.data(), shape.size(), type, &value);
            if (status != nullptr) throw std::runtime_error(api->GetErrorMessage(status));
            return value;
        };
        auto check = [&](OrtStatus* status) {
            if (status != nullptr) throw std::runtime_error(api->GetErrorMessage(status));
        };
        OrtValue* memory = wrap(state.memory.data(), state.memory.size() * sizeof(float),
                                {1, kMemoryFrames, c.decoder_dim}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        const char* memory_name = "memory";
        const char* cross_names[2] = {"k_cross", "v_cross"};
        OrtValue* cross[2] = {nullptr, nullptr};
        check(api->Run(model.cross_kv_session, nullptr, &memory_name, &memory, 1, cross_names, 2, cross));
        api->ReleaseValue(memory);
        static float empty = 0.0f;
        // The self cache begins with 0 positions in its fourth dimension, so the tensor has no
        // elements and empty only lends it an address.
        OrtValue* k_self = wrap(&empty, 0, {c.depth, 1, c.nheads, 0, c.head_dim}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        OrtValue* v_self = wrap(&empty, 0, {c.depth, 1, c.nheads, 0, c.head_dim}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        const char* input_names[5] = {"token", "k_self", "v_self", "out_k_cross", "out_v_cross"};
        const char* output_names[3] = {"logits", "out_k_self", "out_v_self"};
        for (const std::vector<int64_t>& tokens : runs) {
            if (tokens.empty()) {  // a mismatch: the self cache starts again
                api->ReleaseValue(k_self);
                api->ReleaseValue(v_self);
                k_self = wrap(&empty, 0, {c.depth, 1, c.nheads, 0, c.head_dim}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
                v_self = wrap(&empty, 0, {c.depth, 1, c.nheads, 0, c.head_dim}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
                continue;
            }
            OrtValue* token = wrap(tokens.data(), tokens.size() * sizeof(int64_t),
                                   {1, static_cast<int64_t>(tokens.size())}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
            const OrtValue* inputs[5] = {token, k_self, v_self, cross[0], cross[1]};
            OrtValue* outputs[3] = {nullptr, nullptr, nullptr};
            check(api->Run(model.decoder_kv_session, nullptr, input_names, inputs, 5, output_names, 3, outputs));
            api->ReleaseValue(token);
            api->ReleaseValue(k_self);
            api->ReleaseValue(v_self);
            api->ReleaseValue(outputs[0]);
            // The caches this run put out feed the next one. The previous pair was released just
            // above, so one pair is alive between runs, and the release after the loop covers the
            // last.
            k_self = outputs[1];
            v_self = outputs[2];
        }
        for (OrtValue* value : {k_self, v_self, cross[0], cross[1]}) api->ReleaseValue(value);
    }

    void decode(const std::vector<int32_t>& hypothesis) {
        model.reset_decoder(&state);
        // Makes the model compute the cross K/V again in each iteration, as bare() does; a cached
        // result would leave the two sides with different work.
        state.cross_kv_valid = false;
        int32_t* tokens = nullptr;
        int32_t count = 0;
        if (model.decode_full(&state, hypothesis.data(), static_cast<int32_t>(hypothesis.size()), &tokens, &count,
                              nullptr) != 0)
            throw std::runtime_error("decode_full failed");
        // The token array is handed over by decode_full and has to be released with free, not
        // delete.
        std::free(tokens);
    }

    OstrevaneStreamingModel model;
    StreamingState state;
    std::vector<int32_t> script;
};

// Built on first use, so the model is loaded once, for whichever benchmark runs first, and a load
// failure surfaces there.
Bench& bench() {
    static Bench instance;
    return instance;
}

void run(benchmark::State& state, const std::vector<int32_t>& hypothesis,
         const std::vector<std::vector<int64_t>>& bare_runs) {
    // Fetched before the loop so that loading the model cannot fall into a timed section.
    Bench& b = bench();
    double model_seconds = 0.0;
    double bare_seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        b.decode(hypothesis);
        const auto middle = std::chrono::steady_clock::now();
        b.bare(bare_runs);
        const auto stop = std::chrono::steady_clock::now();
        const double m = std::chrono::duration<double>(middle - start).count();
        model_seconds += m;
        bare_seconds += std::chrono::duration<double>(stop - middle).count();
        // Only the model's share is reported as the iteration time; the bare share shows up in the
        // counters alone. Totals of 6 and 5 seconds over 1000 iterations give a ratio of 1.2 and a
        // bare_ms of 5.
        state.SetIterationTime(m);
    }
    state.counters["bare_ms"] = benchmark::Counter(bare_seconds * 1000.0 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = model_seconds / bare_seconds;
}

// The start token followed by the first n tokens, so n = 30 gives 31 entries; n must not exceed
// tokens.size().
std::vector<int64_t> with_bos(const std::vector<int32_t>& tokens, size_t n) {
    std::vector<int64_t> run = {fx::kBos};
    run.insert(run.end(), tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(n));
    return run;
}

void BM_DecodeFullConfirmed(benchmark::State& state) {
    const std::vector<int32_t>& script = bench().script;
    // The whole line holds; 300 frames allow 39 tokens, so nothing follows it.
    run(state, script, {with_bos(script, script.size())});
}

void BM_DecodeFullMismatchHalfway(benchmark::State& state) {
    const std::vector<int32_t>& script = bench().script;
    std::vector<int32_t> hypothesis = script;
    // Whatever the script holds at 30, the hypothesis gets something else there, so exactly the
    // first 30 tokens agree.
    hypothesis[30] = script[30] == 5 ? 6 : 5;
    // The batched check, the cache rebuilt from the 30 that held, then nine
    // single tokens up to the limit of 39.
    std::vector<std::vector<int64_t>> runs = {with_bos(hypothesis, hypothesis.size()), {}, with_bos(script, 30)};
    for (size_t i = 30; i < 39; ++i) runs.push_back({script[i]});
    run(state, hypothesis, runs);
}

}  // namespace

// UseManualTime makes the library take the value given to SetIterationTime; otherwise the bare
// runs would count towards the reported time.
BENCHMARK(BM_DecodeFullConfirmed)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFullMismatchHalfway)->UseManualTime()->Unit(benchmark::kMillisecond);
