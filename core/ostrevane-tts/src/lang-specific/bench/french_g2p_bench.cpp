// Words per second of the French converter against espeak-ng on the same
// text: 10,000 words drawn with a fixed seed from the system's French word
// list, twelve a line. The lexicon is empty, so every word takes the letter
// rules. The first case has no word lists; the second hands the converter
// part-of-speech lists of a few thousand forms in memory, so every word is
// also tagged and every pair of neighbours weighed for liaison.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "tests/support/espeak_race.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ostrevane::testing::race_espeak_ng;
using ostrevane::testing::sample_word_lines;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using ostrevane_tts::OstrevaneG2P;
using ostrevane_tts::OstrevaneG2POptions;

constexpr int kWords = 10000;
constexpr int kWordsPerLine = 12;
constexpr const char* kWordList = "/usr/share/dict/french";
constexpr int kListedForms = 4000;

// The eight word lists, filled round-robin with forms of the sample (so that
// the text's words are found), each with its "form" header.
std::vector<std::pair<std::string, std::string>> word_lists(const std::vector<std::string>& lines) {
    static const char* const kNames[] = {"det", "pron", "prep", "conj", "adj", "adv", "verb", "noun"};
    std::vector<std::pair<std::string, std::string>> lists;
    for (const char* name : kNames) lists.emplace_back(std::string("fr/") + name + ".csv", "form,lemma\n");
    int forms = 0;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        for (std::string word; forms < kListedForms && words >> word; ++forms)
            lists[static_cast<size_t>(forms) % lists.size()].second += word + "," + word + "\n";
    }
    return lists;
}

void french_against_espeak_ng(benchmark::State& state, bool with_lists) {
    const std::vector<std::string> lines = sample_word_lines(kWordList, false, kWords, kWordsPerLine);
    if (lines.empty()) {
        state.SkipWithError("the French word list is missing");
        return;
    }
    TempDir dir("ostrevane-french-bench");
    fs::create_directories(dir / "fr");
    write_file(dir / "fr" / "dict.tsv", "");
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    const std::vector<std::pair<std::string, std::string>> lists = with_lists ? word_lists(lines) : decltype(lists){};
    for (const auto& [key, text] : lists) options.files.add(key, text.data(), text.size());
    OstrevaneG2P g2p("fr", options);
    race_espeak_ng(state, lines, kWords, "fr", dir / "words.txt",
                   [&](const std::string& line) { return g2p.text_to_ipa(line); });
}

void BM_FrenchAgainstEspeakNg(benchmark::State& state) { french_against_espeak_ng(state, false); }
void BM_FrenchTaggedAgainstEspeakNg(benchmark::State& state) { french_against_espeak_ng(state, true); }
BENCHMARK(BM_FrenchAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FrenchTaggedAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
