// Words per second of the Korean, Vietnamese, Hindi and Arabic converters
// against espeak-ng on the same text: 10,000 words drawn with a fixed seed
// from the language's hunspell word list, twelve a line. The lexicons are
// empty (Vietnamese: one line, since it needs an entry), so the rules carry
// the load; Korean runs with its word lines off; every Arabic word runs the
// stand-in diacritizer, so that its figure measures the tokenizer and the
// letter rules around the model, not a real model's cost. espeak-ng's time
// is that of a whole process; only the ratio counts.
//
// Chinese and Japanese run about 10,000 characters of their manual pages, line
// by line, through the stand-in tagger, with a lexicon that gives every Han
// character (Chinese: and the numerals) or kanji of the text one reading; they
// report characters per second.
//
// The ...AgainstBareClassifier rows time the same converters on the same
// lines against the classifier alone: bare ONNX Runtime runs of the same
// graph with the same session options on the token ids the converter feeds
// it (the same chunks, or for Arabic the same runs of several words), all
// built before the timed loop. "ratio" is converter over bare runs (goal:
// 1.2 at most); the two take turns at going first and the best pass counts.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/lang-specific/arabic-diacritizer.h"
#include "core/ostrevane-tts/src/lang-specific/bench/bare_classifier.h"
#include "core/ostrevane-tts/src/lang-specific/chinese-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/chinese-tok-pos.h"
#include "core/ostrevane-tts/src/lang-specific/japanese-tok-pos.h"
#include "core/ostrevane-tts/src/lang-specific/japanese-words.h"
#include "core/ostrevane-tts/src/lang-specific/tests/man_page_text.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "tests/support/espeak_race.h"
#include "tests/support/paired_timing.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ostrevane::testing::BareClassifier;
using ostrevane::testing::man_page_lines;
using ostrevane::testing::race_espeak_ng;
using ostrevane::testing::sample_word_lines;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using ostrevane_tts::OstrevaneG2P;
using ostrevane_tts::OstrevaneG2POptions;

constexpr int kWords = 10000;
constexpr int kWordsPerLine = 12;

// A classifier bundle of the fixture root copied into the asset root.
void copy_bundle(const TempDir& dir, const char* bundle_key) {
    fs::create_directories(dir / bundle_key);
    fs::copy(fs::path(OSTREVANE_ONNX_FIXTURE_DIR) / "g2p" / bundle_key, dir / bundle_key, fs::copy_options::recursive);
}

// A classifier bundle, when named, is copied into the asset root.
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
    if (bundle_key != nullptr) copy_bundle(dir, bundle_key);
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    OstrevaneG2P g2p(dialect, options);
    race_espeak_ng(state, lines, kWords, voice, dir / "words.txt",
                   [&](const std::string& line) { return g2p.text_to_ipa(line); });
}

// About `characters` characters of a language's manual pages, line by line.
std::vector<std::string> man_page_sample(const char* folder, size_t characters) {
    std::vector<std::string> sample;
    size_t taken = 0;
    for (std::string& line : man_page_lines(folder, 20000)) {
        if (taken >= characters) break;
        taken += ostrevane_tts::utf8_to_utf32(line).size();
        sample.push_back(std::move(line));
    }
    return sample;
}

// A lexicon that gives every character of the lines that `keep` picks, and
// every character of `more`, the one reading.
std::string character_lexicon(const std::vector<std::string>& lines, const std::string& more, const char* reading,
                              bool (*keep)(char32_t)) {
    std::set<std::string> characters;
    for (const char32_t c : ostrevane_tts::utf8_to_utf32(more)) {
        std::string character;
        ostrevane_tts::append_utf8(character, c);
        characters.insert(character);
    }
    for (const std::string& line : lines) {
        for (const char32_t c : ostrevane_tts::utf8_to_utf32(ostrevane_tts::nfc_normalize(line))) {
            if (!keep(c)) continue;
            std::string character;
            ostrevane_tts::append_utf8(character, c);
            characters.insert(character);
        }
    }
    std::string lexicon;
    for (const std::string& character : characters) lexicon += character + "\t" + reading + "\n";
    return lexicon;
}

// Characters per second of the Chinese or Japanese converter over the sample,
// through the stand-in tagger.
void run_tagged_against_espeak(benchmark::State& state, const char* dialect, const char* voice, const char* folder,
                               const char* lexicon_key, const char* bundle_key, bool (*keep)(char32_t),
                               const char* more = "") {
    const std::vector<std::string> lines = man_page_sample(folder, 10000);
    if (lines.empty()) {
        state.SkipWithError("manual pages missing");
        return;
    }
    int characters = 0;
    for (const std::string& line : lines) characters += static_cast<int>(ostrevane_tts::utf8_to_utf32(line).size());
    TempDir dir("ostrevane-lang-bench");
    fs::create_directories((dir / lexicon_key).parent_path());
    write_file(dir / lexicon_key, character_lexicon(lines, more, "ta˥", keep));
    copy_bundle(dir, bundle_key);
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    OstrevaneG2P g2p(dialect, options);
    race_espeak_ng(state, lines, characters, voice, dir / "text.txt",
                   [&](const std::string& line) { return g2p.text_to_ipa(line); }, "chars");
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
void BM_ChineseAgainstEspeakNg(benchmark::State& state) {
    run_tagged_against_espeak(state, "zh", "cmn", "/usr/share/man/zh_CN/man1", "zh_hans/dict.tsv",
                              "zh_hans/roberta_chinese_base_upos_onnx", [](char32_t c) {
                                  return ostrevane_tts::ChineseRuleG2p::is_han_char(c);
                              }, "零一二三四五六七八九十百千万亿兆点负");
}
void BM_JapaneseAgainstEspeakNg(benchmark::State& state) {
    run_tagged_against_espeak(state, "ja", "ja", "/usr/share/man/ja/man1", "ja/dict.tsv",
                              "ja/roberta_japanese_char_luw_upos_onnx", ostrevane_tts::is_kanji_code_point);
}
// The converter over every line against the bare runs of its classifier.
void race_bare_classifier(benchmark::State& state, OstrevaneG2P& g2p, const std::vector<std::string>& lines,
                          BareClassifier& bare) {
    const ostrevane::testing::PairedTimes times = ostrevane::testing::time_pair(
        state, [&] { for (const std::string& line : lines) benchmark::DoNotOptimize(g2p.text_to_ipa(line)); },
        [&] { bare.run_all(); });
    state.counters["g2p_ms"] = 1000.0 * times.first;
    state.counters["bare_ms"] = 1000.0 * times.second;
    state.counters["ratio"] = times.ratio();
    state.counters["runs"] = static_cast<double>(bare.runs());
    state.counters["lines"] = static_cast<double>(lines.size());
}

// The runs the Arabic converter makes for a line when its lexicon is empty:
// every word with a code point of the Arabic block goes to the diacritizer.
std::vector<ostrevane_tts::ClassifierInputs> arabic_runs(const ostrevane_tts::ArabicDiacOnnx& diacritizer,
                                                          const std::string& line) {
    const std::string text = ostrevane_tts::clean_utf8_text(line);
    std::vector<std::string_view> words;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t begin = rest.find_first_not_of(" \t\n\v\f\r");
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const size_t end = std::min(rest.find_first_of(" \t\n\v\f\r"), rest.size());
        const std::string_view word = rest.substr(0, end);
        for (const char32_t c : ostrevane_tts::utf8_to_utf32(word)) {
            if (c >= 0x0600 && c <= 0x06FF) {
                words.push_back(word);
                break;
            }
        }
        rest.remove_prefix(end);
    }
    return diacritizer.run_inputs(words);
}

// The chunks a tagger runs for a line, as the Chinese and Japanese converters
// hand it over: cleaned, trimmed, in NFC.
std::vector<ostrevane_tts::ClassifierInputs> tagger_runs(const ostrevane_tts::TokenClassifierModel& model,
                                                          const std::string& line) {
    std::vector<ostrevane_tts::ClassifierInputs> runs;
    const std::string normalized =
        ostrevane_tts::nfc_normalize(ostrevane_tts::trim_blanks(ostrevane_tts::clean_utf8_text(line)));
    if (normalized.empty()) return runs;
    const std::u32string text = ostrevane_tts::decode_utf8_code_points(normalized);
    const ostrevane_tts::WordPieceContext& context = model.tokenizer();
    ostrevane_tts::ChunkCutter cutter(text, 0, model.max_sequence_length(), context);
    for (size_t start = 0; start < text.size();) {
        const size_t end = cutter.end_from(start);
        const ostrevane_tts::WordPieceEncoding encoding =
            ostrevane_tts::encode_wordpiece(text.substr(start, end - start), context);
        runs.push_back(model.inputs_for({&encoding.ids}));
        start = end;
    }
    return runs;
}

void BM_ArabicAgainstBareClassifier(benchmark::State& state) {
    ostrevane::testing::use_one_intra_op_thread();
    const std::vector<std::string> lines =
        sample_word_lines("/usr/share/hunspell/ar.dic", true, kWords, kWordsPerLine, ostrevane_tts::nfc_normalize);
    if (lines.empty()) {
        state.SkipWithError("word list missing");
        return;
    }
    TempDir dir("ostrevane-lang-bench");
    fs::create_directories(dir / "ar_msa");
    write_file(dir / "ar_msa/dict.tsv", "");
    copy_bundle(dir, "ar_msa/arabertv02_tashkeel_brenik_onnx");
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    OstrevaneG2P g2p("ar", options);
    const fs::path bundle = dir / "ar_msa/arabertv02_tashkeel_brenik_onnx";
    const ostrevane_tts::ArabicDiacOnnx diacritizer(bundle, false);
    std::vector<ostrevane_tts::ClassifierInputs> runs;
    for (const std::string& line : lines)
        for (ostrevane_tts::ClassifierInputs& run : arabic_runs(diacritizer, line)) runs.push_back(std::move(run));
    BareClassifier bare(bundle, std::move(runs));
    race_bare_classifier(state, g2p, lines, bare);
}

template <class Tagger>
void run_tagged_against_bare(benchmark::State& state, const char* dialect, const char* folder,
                             const char* lexicon_key, const char* bundle_key, bool (*keep)(char32_t),
                             const char* more = "") {
    ostrevane::testing::use_one_intra_op_thread();
    const std::vector<std::string> lines = man_page_sample(folder, 10000);
    if (lines.empty()) {
        state.SkipWithError("manual pages missing");
        return;
    }
    TempDir dir("ostrevane-lang-bench");
    fs::create_directories((dir / lexicon_key).parent_path());
    write_file(dir / lexicon_key, character_lexicon(lines, more, "ta˥", keep));
    copy_bundle(dir, bundle_key);
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    OstrevaneG2P g2p(dialect, options);
    const Tagger tagger(dir / bundle_key, false);
    std::vector<ostrevane_tts::ClassifierInputs> runs;
    for (const std::string& line : lines)
        for (ostrevane_tts::ClassifierInputs& run : tagger_runs(tagger.model(), line)) runs.push_back(std::move(run));
    BareClassifier bare(dir / bundle_key, std::move(runs));
    race_bare_classifier(state, g2p, lines, bare);
}

void BM_ChineseAgainstBareClassifier(benchmark::State& state) {
    run_tagged_against_bare<ostrevane_tts::ChineseTokPosOnnx>(
        state, "zh", "/usr/share/man/zh_CN/man1", "zh_hans/dict.tsv", "zh_hans/roberta_chinese_base_upos_onnx",
        [](char32_t c) { return ostrevane_tts::ChineseRuleG2p::is_han_char(c); }, "零一二三四五六七八九十百千万亿兆点负");
}
void BM_JapaneseAgainstBareClassifier(benchmark::State& state) {
    run_tagged_against_bare<ostrevane_tts::JapaneseTokPosOnnx>(state, "ja", "/usr/share/man/ja/man1", "ja/dict.tsv",
                                                               "ja/roberta_japanese_char_luw_upos_onnx",
                                                               ostrevane_tts::is_kanji_code_point);
}

// 1 MB of one character (or of one with an overlay after it), the whole
// text in one call, through the stand-in
// tagger and a one-word lexicon: the cutting of
// the text into chunks and the reading of the chunks' words must stay linear
// in the text however long its run. Goal: within a second, as 1 MB of real
// text.
void run_one_character(benchmark::State& state, const char* dialect, const char* lexicon_key, const char* lexicon,
                       const char* bundle_key, const char* character) {
    TempDir dir("ostrevane-lang-bench");
    fs::create_directories((dir / lexicon_key).parent_path());
    write_file(dir / lexicon_key, lexicon);
    copy_bundle(dir, bundle_key);
    OstrevaneG2POptions options;
    options.g2p_root = dir.path();
    OstrevaneG2P g2p(dialect, options);
    const std::string one(character);
    std::string text;
    text.reserve((size_t{1} << 20) + one.size());
    while (text.size() + one.size() <= (size_t{1} << 20)) text += one;
    for (auto _ : state) benchmark::DoNotOptimize(g2p.text_to_ipa(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const char* const kRunCharacters[] = {"'",      "-",      "\"",      "~",       "a",
                                      "\u3002", "\u3001", "\u2026", "\u30fc", "<\u0338", "\u2260"};

void BM_JapaneseOneCharacterMegabyte(benchmark::State& state) {
    const char* character = kRunCharacters[state.range(0)];
    state.SetLabel(character);
    run_one_character(state, "ja", "ja/dict.tsv", "私\twatakɕi\n", "ja/roberta_japanese_char_luw_upos_onnx",
                      character);
}
void BM_ChineseOneCharacterMegabyte(benchmark::State& state) {
    const char* character = kRunCharacters[state.range(0)];
    state.SetLabel(character);
    run_one_character(state, "zh", "zh_hans/dict.tsv", "你好\tni˧˩˧ xau˧˩˧\n",
                      "zh_hans/roberta_chinese_base_upos_onnx", character);
}

BENCHMARK(BM_KoreanAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VietnameseAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HindiAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArabicAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChineseAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JapaneseAgainstEspeakNg)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ArabicAgainstBareClassifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_ChineseAgainstBareClassifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_JapaneseAgainstBareClassifier)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_JapaneseOneCharacterMegabyte)
    ->DenseRange(0, std::size(kRunCharacters) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ChineseOneCharacterMegabyte)
    ->DenseRange(0, std::size(kRunCharacters) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
