// Words per second of the rule converters against espeak-ng on the same
// text: 10,000 words drawn with a fixed seed from the system word list of the
// language (a hunspell dictionary: the text before "/" of each line after the
// first), twelve a line, read with an empty lexicon so that every word takes
// the letter rules. espeak-ng's time is that of a whole process;
// only the ratio counts. Also timed: a text of a million digits, which must
// simply finish.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "tests/support/espeak_race.h"

namespace {

namespace fs = std::filesystem;
using ostrevane::testing::race_espeak_ng;
using ostrevane::testing::sample_word_lines;
using ostrevane_tts::OstrevaneG2P;
using ostrevane_tts::OstrevaneG2POptions;

constexpr int kWords = 10000;
constexpr int kWordsPerLine = 12;

struct Language {
    const char* dialect;       // ours
    const char* voice;         // espeak-ng's
    const char* word_list;     // one word a line
    const char* lexicon_key;   // the asset we point at an empty file, or none
    bool hunspell = false;     // a hunspell .dic rather than a plain list
};

constexpr Language kGerman{"de", "de", "/usr/share/dict/ngerman", "de/dict.tsv"};
constexpr Language kDutch{"nl", "nl", "/usr/share/dict/dutch", "nl/dict.tsv"};
constexpr Language kRussian{"ru", "ru", "/usr/share/hunspell/ru_RU.dic", "ru/dict.tsv", true};
constexpr Language kUkrainian{"uk", "uk", "/usr/share/dict/ukrainian", nullptr};
constexpr Language kTurkish{"tr", "tr", "/usr/share/hunspell/tr_TR.dic", nullptr, true};
// Their word lists hold accented letters, so the scanners' Unicode letter
// test is on the measured path.
constexpr Language kItalian{"it", "it", "/usr/share/dict/italian", "it/dict.tsv"};
constexpr Language kBrazilian{"pt-BR", "pt-br", "/usr/share/dict/brazilian", "pt_br/dict.tsv"};
constexpr Language kEuropean{"pt-PT", "pt", "/usr/share/dict/portuguese", "pt_pt/dict.tsv"};
constexpr Language kSpanish{"es-ES", "es", "/usr/share/dict/spanish", nullptr};

// A converter with an empty lexicon file in a fresh folder.
OstrevaneG2P make_g2p(const Language& language, const fs::path& folder) {
    fs::create_directories(folder);
    if (language.lexicon_key != nullptr) {
        const fs::path lexicon = folder / language.lexicon_key;
        fs::create_directories(lexicon.parent_path());
        std::ofstream{lexicon};
    }
    OstrevaneG2POptions options;
    options.g2p_root = folder;
    return OstrevaneG2P(language.dialect, options);
}

void against_espeak_ng(benchmark::State& state, const Language& language) {
    const std::vector<std::string> lines =
        sample_word_lines(language.word_list, language.hunspell, kWords, kWordsPerLine);
    if (lines.empty()) {
        state.SkipWithError("the word list is missing");
        return;
    }
    const fs::path folder = fs::temp_directory_path() / ("ostrevane-rule-g2p-bench-" + std::string(language.dialect));
    OstrevaneG2P g2p = make_g2p(language, folder);
    race_espeak_ng(state, lines, kWords, language.voice, folder / "words.txt",
                   [&](const std::string& line) { return g2p.text_to_ipa(line); });
    fs::remove_all(folder);
}

void BM_GermanAgainstEspeakNg(benchmark::State& state) { against_espeak_ng(state, kGerman); }
void BM_DutchAgainstEspeakNg(benchmark::State& state) { against_espeak_ng(state, kDutch); }
BENCHMARK(BM_GermanAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DutchAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_RussianAgainstEspeakNg(benchmark::State& state) { against_espeak_ng(state, kRussian); }
void BM_UkrainianAgainstEspeakNg(benchmark::State& state) { against_espeak_ng(state, kUkrainian); }
void BM_TurkishAgainstEspeakNg(benchmark::State& state) { against_espeak_ng(state, kTurkish); }
BENCHMARK(BM_RussianAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UkrainianAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TurkishAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_ItalianAgainstEspeakNg(benchmark::State& state) { against_espeak_ng(state, kItalian); }
void BM_BrazilianAgainstEspeakNg(benchmark::State& state) { against_espeak_ng(state, kBrazilian); }
void BM_EuropeanPortugueseAgainstEspeakNg(benchmark::State& state) { against_espeak_ng(state, kEuropean); }
BENCHMARK(BM_ItalianAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BrazilianAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EuropeanPortugueseAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_SpanishAgainstEspeakNg(benchmark::State& state) { against_espeak_ng(state, kSpanish); }
BENCHMARK(BM_SpanishAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);

// A million digits, with and without digit expansion.
void million_digits(benchmark::State& state, const Language& language) {
    const fs::path folder = fs::temp_directory_path() / ("ostrevane-rule-g2p-digits-" + std::string(language.dialect));
    OstrevaneG2P g2p = make_g2p(language, folder);
    const std::string digits(1'000'000, '7');
    for (auto _ : state) benchmark::DoNotOptimize(g2p.text_to_ipa(digits + " und " + digits + "-" + digits));
    fs::remove_all(folder);
}

void BM_GermanMillionDigits(benchmark::State& state) { million_digits(state, kGerman); }
void BM_DutchMillionDigits(benchmark::State& state) { million_digits(state, kDutch); }
BENCHMARK(BM_GermanMillionDigits)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DutchMillionDigits)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_RussianMillionDigits(benchmark::State& state) { million_digits(state, kRussian); }
void BM_UkrainianMillionDigits(benchmark::State& state) { million_digits(state, kUkrainian); }
void BM_TurkishMillionDigits(benchmark::State& state) { million_digits(state, kTurkish); }
BENCHMARK(BM_RussianMillionDigits)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UkrainianMillionDigits)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TurkishMillionDigits)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_ItalianMillionDigits(benchmark::State& state) { million_digits(state, kItalian); }
void BM_BrazilianMillionDigits(benchmark::State& state) { million_digits(state, kBrazilian); }
BENCHMARK(BM_ItalianMillionDigits)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BrazilianMillionDigits)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_SpanishMillionDigits(benchmark::State& state) { million_digits(state, kSpanish); }
BENCHMARK(BM_SpanishMillionDigits)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
