// Words per second of the Korean, Vietnamese and Hindi converters against
// espeak-ng on the same text: 10,000 words drawn with a fixed seed from the
// language's hunspell word list, twelve a line. The lexicons are empty
// (Vietnamese: one line, since it needs an entry), so the rules carry the
// load; Korean runs with its word lines off. espeak-ng's time is that of a
// whole process; only the ratio counts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using ostrevane_tts::OstrevaneG2P;
using ostrevane_tts::OstrevaneG2POptions;

constexpr int kWords = 10000;
constexpr int kWordsPerLine = 12;

// The words of a hunspell list (the text before "/" of each line after the
// first, in NFC), drawn with a fixed seed and cut into lines.
std::vector<std::string> sample_lines(const fs::path& dic) {
    std::ifstream in(dic);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> words;
    while (std::getline(in, line)) {
        std::string word = ostrevane_tts::nfc_normalize(line.substr(0, line.find('/')));
        if (!word.empty()) words.push_back(std::move(word));
    }
    std::vector<std::string> lines;
    if (words.empty()) return lines;
    std::mt19937 random(20261226);
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::string current;
    for (int i = 1; i <= kWords; ++i) {
        current += (current.empty() ? "" : " ") + words[pick(random)];
        if (i % kWordsPerLine == 0) {
            lines.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_against_espeak(benchmark::State& state, const char* dialect, const char* voice, const char* dic,
                        const char* lexicon_key, const char* lexicon) {
    const std::vector<std::string> lines = sample_lines(dic);
    if (lines.empty()) {
        state.SkipWithError("word list missing");
        return;
    }
    TempDir dir("ostrevane-lang-bench");
    fs::create_directories((dir / lexicon_key).parent_path());
    write_file(dir / lexicon_key, lexicon);
    const fs::path words_file = dir / "words.txt";
    {
        std::ofstream out(words_file);
        for (const std::string& line : lines) out << line << "\n";
    }
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    OstrevaneG2P g2p(dialect, options);

    double g2p_seconds = 0;
    double espeak_seconds = 0;
    const std::string command =
        std::string("espeak-ng -q --ipa -v ") + voice + " -f '" + words_file.string() + "' > /dev/null";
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
    const double runs = static_cast<double>(state.iterations());
    const double g2p_rate = kWords * runs / g2p_seconds;
    const double espeak_rate = kWords * runs / espeak_seconds;
    state.counters["g2p_words_per_s"] = g2p_rate;
    state.counters["espeak_words_per_s"] = espeak_rate;
    state.counters["ratio"] = g2p_rate / espeak_rate;
}

void BM_KoreanAgainstEspeakNg(benchmark::State& state) {
    run_against_espeak(state, "ko", "ko", "/usr/share/hunspell/ko.dic", "ko/dict.tsv", "");
}
void BM_VietnameseAgainstEspeakNg(benchmark::State& state) {
    run_against_espeak(state, "vi", "vi", "/usr/share/hunspell/vi_VN.dic", "vi/dict.tsv", "xin chào\tsin˧˧ caw˧˨\n");
}
void BM_HindiAgainstEspeakNg(benchmark::State& state) {
    run_against_espeak(state, "hi", "hi", "/usr/share/hunspell/hi_IN.dic", "hi/dict.tsv", "");
}
BENCHMARK(BM_KoreanAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VietnameseAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HindiAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
