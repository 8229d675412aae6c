// Words per second of the English converter against espeak-ng on the same
// text: the GPL-3 licence text twice, cut to its first 10,000 words, twelve a
// line, one call a line. "ratio" is against espeak-ng's own phonemizer in
// this process, "ratio_program" against its whole program.
// Also reported: the share of words that reached the model for words the
// lexicon lacks, and the time to load the lexicon.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "tests/support/espeak_race.h"

namespace {

namespace fs = std::filesystem;
using ostrevane::testing::race_espeak_ng;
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
    OstrevaneG2POptions options;
    options.g2p_root = fs::path(OSTREVANE_ONNX_FIXTURE_DIR) / "g2p";

    auto load_start = std::chrono::steady_clock::now();
    OstrevaneG2P g2p("en_us", options);
    const double load_seconds = seconds_since(load_start);

    std::vector<G2pWordTrace> trace;
    for (const std::string& line : lines) g2p.text_to_ipa(line, &trace);
    size_t model_words = 0;
    for (const G2pWordTrace& word : trace) model_words += word.source == 6;

    const fs::path words_file = fs::temp_directory_path() / "ostrevane-g2p-bench-words.txt";
    race_espeak_ng(state, lines, kWords, "en-us", words_file,
                   [&](const std::string& line) { return g2p.text_to_ipa(line); });
    fs::remove(words_file);
    state.counters["oov_share"] = trace.empty() ? 0.0 : double(model_words) / double(trace.size());
    state.counters["lexicon_load_ms"] = load_seconds * 1000.0;
}
BENCHMARK(BM_EnglishAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
