// Words per second of the English converter against espeak-ng on the same
// text: the GPL-3 licence text twice, cut to its first 10,000 words, twelve a
// line. espeak-ng's time is that of a whole process; only the ratio counts.
// Also reported: the share of words that reached the model for words the
// lexicon lacks, and the time to load the lexicon.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"

namespace {

namespace fs = std::filesystem;
using ostrevane_tts::G2pWordTrace;
using ostrevane_tts::OstrevaneG2P;
using ostrevane_tts::OstrevaneG2POptions;

constexpr int kWords = 10000;
constexpr int kWordsPerLine = 12;

std::vector<std::string> licence_lines() {
    std::ifstream in("/usr/share/common-licenses/GPL-3");
    std::stringstream text;
    text << in.rdbuf();
    const std::string once = text.str();
    std::istringstream words(once + "\n" + once);
    std::vector<std::string> lines;
    std::string word;
    std::string line;
    int count = 0;
    while (count < kWords && words >> word) {
        line += (line.empty() ? "" : " ") + word;
        if (++count % kWordsPerLine == 0) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EnglishAgainstEspeakNg(benchmark::State& state) {
    const std::vector<std::string> lines = licence_lines();
    const fs::path words_file = fs::temp_directory_path() / "ostrevane-g2p-bench-words.txt";
    {
        std::ofstream out(words_file);
        for (const std::string& line : lines) out << line << "\n";
    }
    OstrevaneG2POptions options;
    options.g2p_root = fs::path(OSTREVANE_ONNX_FIXTURE_DIR) / "g2p";

    auto load_start = std::chrono::steady_clock::now();
    OstrevaneG2P g2p("en_us", options);
    const double load_seconds = seconds_since(load_start);

    std::vector<G2pWordTrace> trace;
    for (const std::string& line : lines) g2p.text_to_ipa(line, &trace);
    size_t model_words = 0;
    for (const G2pWordTrace& word : trace) model_words += word.source == 6;

    double g2p_seconds = 0;
    double espeak_seconds = 0;
    const std::string command = "espeak-ng -q --ipa -v en-us -f '" + words_file.string() + "' > /dev/null";
    for (auto _ : state) {
        const auto g2p_start = std::chrono::steady_clock::now();
        for (const std::string& line : lines) benchmark::DoNotOptimize(g2p.text_to_ipa(line));
        g2p_seconds += seconds_since(g2p_start);

        const auto espeak_start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("espeak-ng failed");
            break;
        }
        espeak_seconds += seconds_since(espeak_start);
    }
    fs::remove(words_file);
    const double runs = static_cast<double>(state.iterations());
    const double g2p_rate = kWords * runs / g2p_seconds;
    const double espeak_rate = kWords * runs / espeak_seconds;
    state.counters["g2p_words_per_s"] = g2p_rate;
    state.counters["espeak_words_per_s"] = espeak_rate;
    state.counters["ratio"] = g2p_rate / espeak_rate;
    state.counters["oov_share"] = trace.empty() ? 0.0 : double(model_words) / double(trace.size());
    state.counters["lexicon_load_ms"] = load_seconds * 1000.0;
}
BENCHMARK(BM_EnglishAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
