#pragma once

// A converter and espeak-ng timed on the same text in one benchmark loop:
// each iteration converts every line in process, then runs one espeak-ng
// process over the same lines written to a file. espeak-ng's time is that of
// a whole process, start-up included; only the ratio counts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane::testing {

// `words` words drawn with a fixed seed from a word list (one word a line, or
// a hunspell dictionary: the text before "/" of each line after the first),
// each passed through `normalize` when given, cut into lines of `per_line`
// words. Empty when the list is missing or empty.
inline std::vector<std::string> sample_word_lines(const std::filesystem::path& list, bool hunspell, int words,
                                                  int per_line, std::string (*normalize)(std::string_view) = nullptr) {
    std::ifstream in(list);
    std::vector<std::string> pool;
    bool first = true;
    for (std::string word; std::getline(in, word);) {
        if (hunspell) {
            if (first) {
                first = false;
                continue;
            }
            word = word.substr(0, word.find('/'));
        }
        if (normalize != nullptr) word = normalize(word);
        if (!word.empty()) pool.push_back(std::move(word));
    }
    std::vector<std::string> lines;
    if (pool.empty()) return lines;
    std::mt19937 random(20261226);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::string line;
    for (int i = 1; i <= words; ++i) {
        line += (line.empty() ? "" : " ") + pool[pick(random)];
        if (i % per_line == 0) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Writes the lines to `words_file`, then times `convert(line)` over them and
// `espeak-ng -q --ipa -v <voice> -f <words_file>` once per iteration, and
// reports g2p_<unit>_per_s, espeak_<unit>_per_s and their ratio for `words`
// units (words unless named).
template <class Convert>
void race_espeak_ng(benchmark::State& state, const std::vector<std::string>& lines, int words, const std::string& voice,
                    const std::filesystem::path& words_file, Convert&& convert,
                    const std::string& unit = "words") {
    {
        std::ofstream out(words_file);
        for (const std::string& line : lines) out << line << "\n";
    }
    const auto seconds_since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const std::string command = "espeak-ng -q --ipa -v " + voice + " -f '" + words_file.string() + "' > /dev/null";
    double g2p_seconds = 0;
    double espeak_seconds = 0;
    for (auto _ : state) {
        const auto g2p_start = std::chrono::steady_clock::now();
        for (const std::string& line : lines) benchmark::DoNotOptimize(convert(line));
        g2p_seconds += seconds_since(g2p_start);

        const auto espeak_start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("espeak-ng failed");
            break;
        }
        espeak_seconds += seconds_since(espeak_start);
    }
    const double runs = static_cast<double>(state.iterations());
    const double g2p_rate = words * runs / g2p_seconds;
    const double espeak_rate = words * runs / espeak_seconds;
    state.counters["g2p_" + unit + "_per_s"] = g2p_rate;
    state.counters["espeak_" + unit + "_per_s"] = espeak_rate;
    state.counters["ratio"] = g2p_rate / espeak_rate;
}

}  // namespace ostrevane::testing
