// Quavel set-up and text path against the bare calls they make. Each
// benchmark times both sides in the same loop and reports their ratio.
//
//   construction_ratio: QuavelTTS on the default-size folder / six sessions
//                       from the same bytes and options plus the tokenizer
//   text_path_ratio:    normalise, split and plan one utterance / one
//                       text_to_tokens of the same text

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bin-tokenizer/bin-tokenizer.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-prompt-planner.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-text-normalizer.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts-impl.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace ostrevane_tts;
using Clock = std::chrono::steady_clock;

std::filesystem::path default_root() { return std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "quavel_default"; }

std::vector<uint8_t> bytes_of(const std::filesystem::path& path) {
    const std::string text = ostrevane::testing::read_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void construction_ratio(benchmark::State& state) {
    QuavelTTSOptions options;
    options.g2p.g2p_root = default_root();
    options.voice = "tarvo";
    std::vector<std::vector<uint8_t>> graphs;
    // The graphs are read once, before the loop, so the bare side is not charged for disk access,
    // while the engine starts from a folder path on every pass.
    for (size_t graph = 0; graph < kQuavelGraphCount; ++graph)
        graphs.push_back(bytes_of(default_root() / quavel_graph_key(static_cast<QuavelGraph>(graph))));
    const std::vector<uint8_t> tokenizer = bytes_of(default_root() / "quavel" / "tokenizer.bin");
    // One environment serves all passes, so creating it is not part of the bare time.
    Ort::Env env = ort_make_env(ORT_LOGGING_LEVEL_WARNING, "quavel_bench");

    // Times are summed over all passes and divided once at the end, which weights slow passes more
    // than an average of ratios would. Totals of 300 ms and 250 ms would report 1.2.
    double engine_time = 0.0;
    double bare_time = 0.0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        {
            // The inner block destroys the engine before the clock is read, so tear-down is timed
            // as well. The bare side has the same kind of block, which keeps the two comparable.
            QuavelTTS engine(options);
            benchmark::DoNotOptimize(engine.impl().voice_frames);
        }
        engine_time += seconds_since(start);

        start = Clock::now();
        {
            Ort::SessionOptions session_options = make_ort_session_options({}, "", 0, 0);
            std::vector<Ort::Session> sessions;
            // The sessions are built from memory that outlives them, since the byte vectors belong
            // to the whole benchmark.
            for (const auto& graph : graphs) sessions.emplace_back(env, graph.data(), graph.size(), session_options);
            BinTokenizer bare_tokenizer(tokenizer.data(), tokenizer.size(), "\xE2\x96\x81", 0);
            benchmark::DoNotOptimize(bare_tokenizer.encoding);
        }
        bare_time += seconds_since(start);
    }
    state.counters["construction_ratio"] = engine_time / bare_time;
}
// The pass count is fixed because each pass builds every session twice. The time the library
// prints covers both sides; only the counter compares them.
BENCHMARK(construction_ratio)->Unit(benchmark::kMillisecond)->Iterations(10);

const char* const kChatLine = "Well met, traveller! The road to Rattay is long; 12 miles, maybe 15 - take bread.";

std::string paragraph() {
    std::string text;
    const char* sentences[] = {
        "The smith of the village sharpens swords for the guards every morning before the bell. ",
        "On Sunday, 1,500 pilgrims came from Sasau and stayed until the 3rd of May. ",
        "\xE2\x80\x9CMind the ford,\xE2\x80\x9D said the miller; the water rose 2\xC2\xB0 colder overnight! ",
        "Ask for Dr. Hanush at the inn, and tell him the captain sent you about the horses. "};
    // Whole sentences are added until the text has at least 2000 bytes, so it ends at a sentence
    // end and usually runs a little over. The size counts bytes, and the quotation marks and
    // degree sign take more than one each.
    for (size_t i = 0; text.size() < 2000; ++i) text += sentences[i % 4];
    return text;
}

void text_path_ratio(benchmark::State& state, const std::string& text) {
    const std::vector<uint8_t> bytes = bytes_of(std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" /
                                                "quavel_small" / "quavel" / "tokenizer.bin");
    const BinTokenizer tokenizer(bytes.data(), bytes.size(), "\xE2\x96\x81", 0);
    // Each count runs the tokenizer on the piece, so the path side pays for tokenizing whenever
    // the planner asks for a length. The lambda holds the tokenizer by reference and must not
    // outlive it.
    const TokenCounter count = [&](std::string_view piece) {
        return static_cast<int>(tokenizer.text_to_tokens(std::string(piece)).size());
    };
    double path_time = 0.0;
    double bare_time = 0.0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        const std::string normalized = normalize_for_quavel(text);
        // Every utterance is planned separately, and the splitting itself happens once, inside the
        // timed span.
        for (const std::string& utterance : split_utterances(normalized, UtteranceSplitOptions{"en", true, 0}))
            benchmark::DoNotOptimize(split_into_prompts(utterance, count, kQuavelMergeBudget, kQuavelPromptLimit));
        path_time += seconds_since(start);

        start = Clock::now();
        // The bare side tokenizes the raw text, not the normalized one, so the ratio also includes
        // any change in length that normalizing causes.
        benchmark::DoNotOptimize(tokenizer.text_to_tokens(text));
        bare_time += seconds_since(start);
    }
    state.counters["text_path_ratio"] = path_time / bare_time;
}
// The short line and the long paragraph show whether the ratio holds as the text grows. Both texts
// are built before the timed loop starts.
BENCHMARK_CAPTURE(text_path_ratio, chat_line, std::string(kChatLine));
BENCHMARK_CAPTURE(text_path_ratio, paragraph_2000, paragraph());

}  // namespace
