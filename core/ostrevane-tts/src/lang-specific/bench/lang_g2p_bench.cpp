// Words per second of the Korean, Vietnamese, Hindi and Arabic converters
// against espeak-ng on the same text: 10,000 words drawn with a fixed seed
// from the language's hunspell word list, twelve a line. The lexicons are
// empty (Vietnamese: one line, since it needs an entry), so the rules carry
// the load; Korean runs with its word lines off; every Arabic word runs the
// stand-in diacritizer, so that its figure measures the tokenizer and the
// letter rules around the model, not a real model's cost. espeak-ng's time
// is that of a whole process; only the ratio counts.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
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

// A classifier bundle, when named, is copied from the fixture root into the
// asset root.
void run_against_espeak(benchmark::State& state, const char* dialect, const char* voice, const char* dic,
                        const char* lexicon_key, const char* lexicon, const char* bundle_key = nullptr) {
    // The hunspell words in NFC.
    const std::vector<std::string> lines =
        sample_word_lines(dic, true, kWords, kWordsPerLine, ostrevane_tts::nfc_normalize);
    if (lines.empty()) {
        state.SkipWithError("word list missing");
        return;
    }
    TempDir dir("ostrevane-lang-bench");
    fs::create_directories((dir / lexicon_key).parent_path());
    write_file(dir / lexicon_key, lexicon);
    if (bundle_key != nullptr) {
        fs::create_directories(dir / bundle_key);
        fs::copy(fs::path(OSTREVANE_ONNX_FIXTURE_DIR) / "g2p" / bundle_key, dir / bundle_key,
                 fs::copy_options::recursive);
    }
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    OstrevaneG2P g2p(dialect, options);
    race_espeak_ng(state, lines, kWords, voice, dir / "words.txt",
                   [&](const std::string& line) { return g2p.text_to_ipa(line); });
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
void BM_ArabicAgainstEspeakNg(benchmark::State& state) {
    run_against_espeak(state, "ar", "ar", "/usr/share/hunspell/ar.dic", "ar_msa/dict.tsv", "",
                       "ar_msa/arabertv02_tashkeel_brenik_onnx");
}
BENCHMARK(BM_KoreanAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VietnameseAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HindiAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArabicAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
