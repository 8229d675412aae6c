// The shared tokenizer and classifier call alone, on what the three
// converters hand them: the Arabic diacritizer's words (marks stripped) and
// the taggers' chunks of manual-page lines, cut as the taggers cut them.
// BM_WordPiece* time encode_wordpiece over every text (ns_per_call) and the
// id count of the same texts (count_ns_per_call). BM_ClassifierRun* time
// TokenClassifierModel::run on every run's inputs against bare ONNX Runtime
// runs of the same session on tensors made before the loop ("ratio": ours
// over bare; both on one intra-op thread, taking turns, best pass).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/lang-specific/arabic-diacritizer.h"
#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"
#include "core/ostrevane-tts/src/lang-specific/bench/bare_classifier.h"
#include "core/ostrevane-tts/src/lang-specific/chinese-tok-pos.h"
#include "core/ostrevane-tts/src/lang-specific/japanese-tok-pos.h"
#include "core/ostrevane-tts/src/lang-specific/tests/man_page_text.h"
#include "core/ostrevane-tts/src/lang-specific/token-tagging.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "tests/support/espeak_race.h"
#include "tests/support/paired_timing.h"

namespace {

namespace fs = std::filesystem;
using ostrevane_tts::ClassifierInputs;
using ostrevane_tts::TokenClassifierModel;
using ostrevane_tts::WordPieceContext;

// Built at run time before main, as fs::path is no literal type. The three bundle names below are
// relative, so kBundles / name stays under this root; an absolute name would replace it.
const fs::path kBundles = fs::path(OSTREVANE_ONNX_FIXTURE_DIR) / "g2p";
constexpr const char* kArabicBundle = "ar_msa/arabertv02_tashkeel_brenik_onnx";
constexpr const char* kChineseBundle = "zh_hans/roberta_chinese_base_upos_onnx";
constexpr const char* kJapaneseBundle = "ja/roberta_japanese_char_luw_upos_onnx";

// The words of 10,000 drawn from the Arabic word list, without their marks.
std::vector<std::u32string> arabic_words() {
    // Stays empty when the word list can't be sampled, which the timing functions then report as a
    // skipped benchmark.
    std::vector<std::u32string> words;
    for (const std::string& line :
         ostrevane::testing::sample_word_lines("/usr/share/hunspell/ar.dic", true, 10000, 12, ostrevane_tts::nfc_normalize)) {
        std::u32string word;
        // The added space ends the last word of the line. Words are stored only on meeting a space
        // and the buffer is new for each line, so without it "ab cd" would yield just "ab".
        for (const char32_t c : ostrevane_tts::utf8_to_utf32(line + " ")) {
            if (c != U' ') {
                // Two spaces in a row find the buffer empty and add no word.
                word.push_back(c);
            } else if (!word.empty()) {
                words.push_back(ostrevane_tts::strip_arabic_marks(word));
                word.clear();
            }
        }
    }
    return words;
}

// The chunks a tagger encodes for the lines of a manual-page folder (about
// 10,000 code points), cleaned, trimmed and in NFC as the converters give them.
std::vector<std::u32string> tagger_chunks(const char* folder, const TokenClassifierModel& model) {
    std::vector<std::u32string> chunks;
    size_t taken = 0;
    for (const std::string& line : ostrevane::testing::man_page_lines(folder, 20000)) {
        // The budget is tested before a line is taken and lines are never cut to fit, so the total
        // can pass it: with 9,990 taken, a line of 80 still goes in and makes 10,070.
        if (taken >= 10000) break;
        // Normalizing comes before counting and cutting, since NFC can change the number of code
        // points: "e" with a combining acute becomes one, not two. The cutter's positions index
        // this final text.
        const std::string normalized =
            ostrevane_tts::nfc_normalize(ostrevane_tts::trim_blanks(ostrevane_tts::clean_utf8_text(line)));
        const std::u32string text = ostrevane_tts::decode_utf8_code_points(normalized);
        taken += text.size();
        // One cutter per line, so no chunk spans two lines. It gets the model's own length limit
        // and tokenizer, the same tokenizer that later encodes the chunks.
        ostrevane_tts::ChunkCutter cutter(text, 0, model.max_sequence_length(), model.tokenizer());
        // Chunks follow each other without gap or overlap, each starting where the last ended. The
        // loop ends only because end_from returns a position past start. A line left empty by the
        // cleaning gives no chunk.
        for (size_t start = 0; start < text.size();) {
            const size_t end = cutter.end_from(start);
            chunks.push_back(text.substr(start, end - start));
            start = end;
        }
    }
    return chunks;
}

void time_encoding(benchmark::State& state, const std::vector<std::u32string>& texts, const WordPieceContext& context) {
    // SkipWithError doesn't leave the function, so the return is needed; going on would also
    // divide by zero texts in the counters.
    if (texts.empty()) {
        state.SkipWithError("no texts");
        return;
    }
    // The order of the two lambdas matters: times.first belongs to the encoding and times.second
    // to the counting, and the counters below rely on it.
    const ostrevane::testing::PairedTimes times = ostrevane::testing::time_pair(
        state,
        [&] {
            for (const std::u32string& text : texts) benchmark::DoNotOptimize(ostrevane_tts::encode_wordpiece(text, context));
        },
        [&] {
            for (const std::u32string& text : texts)
                benchmark::DoNotOptimize(ostrevane_tts::count_wordpiece_ids(text, context));
        });
    // A pass time in seconds becomes nanoseconds per text: 0.02 s over 10,000 texts gives 2,000.
    state.counters["ns_per_call"] = 1e9 * times.first / static_cast<double>(texts.size());
    state.counters["count_ns_per_call"] = 1e9 * times.second / static_cast<double>(texts.size());
    state.counters["calls"] = static_cast<double>(texts.size());
}

void BM_WordPieceArabicWords(benchmark::State& state) {
    const ostrevane_tts::ArabicDiacOnnx diacritizer(kBundles / kArabicBundle, false);
    time_encoding(state, arabic_words(), diacritizer.model().tokenizer());
}

void BM_WordPieceChineseChunks(benchmark::State& state) {
    const ostrevane_tts::ChineseTokPosOnnx tagger(kBundles / kChineseBundle, false);
    // The chunks are cut while the arguments are evaluated, so that work stays outside the timing.
    time_encoding(state, tagger_chunks("/usr/share/man/zh_CN/man1", tagger.model()), tagger.model().tokenizer());
}

void BM_WordPieceJapaneseChunks(benchmark::State& state) {
    const ostrevane_tts::JapaneseTokPosOnnx tagger(kBundles / kJapaneseBundle, false);
    time_encoding(state, tagger_chunks("/usr/share/man/ja/man1", tagger.model()), tagger.model().tokenizer());
}

void race_runs(benchmark::State& state, const TokenClassifierModel& model, const fs::path& bundle,
               std::vector<ClassifierInputs> runs) {
    if (runs.empty()) {
        state.SkipWithError("no runs");
        return;
    }
    // Passed without std::move because the timed loop and the counters still read runs.
    ostrevane::testing::BareClassifier bare(bundle, runs);
    const ostrevane::testing::PairedTimes times = ostrevane::testing::time_pair(
        state, [&] { for (const ClassifierInputs& run : runs) benchmark::DoNotOptimize(model.run(run)); },
        [&] { bare.run_all(); });
    // Microseconds per run: 0.06 s over 800 runs gives 75. Both sides are divided by the same
    // count, so the two figures compare directly.
    state.counters["run_us"] = 1e6 * times.first / static_cast<double>(runs.size());
    state.counters["bare_us"] = 1e6 * times.second / static_cast<double>(runs.size());
    state.counters["ratio"] = times.ratio();
    state.counters["runs"] = static_cast<double>(runs.size());
}

std::vector<ClassifierInputs> chunk_runs(const TokenClassifierModel& model, const std::vector<std::u32string>& chunks) {
    std::vector<ClassifierInputs> runs;
    for (const std::u32string& chunk : chunks) {
        const ostrevane_tts::WordPieceEncoding encoding = ostrevane_tts::encode_wordpiece(chunk, model.tokenizer());
        // The list holds a single id sequence, so chunks aren't batched together. The encoding
        // lives for one turn of the loop, while the inputs are kept until the race.
        runs.push_back(model.inputs_for({&encoding.ids}));
    }
    return runs;
}

void BM_ClassifierRunArabic(benchmark::State& state) {
    // Comes before the model is built, because ONNX Runtime fixes a session's thread count when
    // the session is created.
    ostrevane::testing::use_one_intra_op_thread();
    const ostrevane_tts::ArabicDiacOnnx diacritizer(kBundles / kArabicBundle, false);
    std::vector<ClassifierInputs> runs;
    const std::vector<std::u32string> words = arabic_words();
    // Twelve words a run, as the converter gives a line's words.
    for (size_t k = 0; k < words.size(); k += 12) {
        std::vector<std::string> texts;
        // The bound lets the last group be shorter: 10,000 words make 833 groups of twelve and one
        // of four.
        for (size_t i = k; i < std::min(words.size(), k + 12); ++i)
            texts.push_back(ostrevane_tts::code_points_to_utf8(words[i]));
        // Made only once texts is complete: the views point into its strings, and a later
        // push_back could move them and leave the views dangling.
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        // A group may give more than one run, so the "runs" counter need not equal the number of
        // groups.
        for (ClassifierInputs& run : diacritizer.run_inputs(views)) runs.push_back(std::move(run));
    }
    race_runs(state, diacritizer.model(), kBundles / kArabicBundle, std::move(runs));
}

void BM_ClassifierRunChinese(benchmark::State& state) {
    ostrevane::testing::use_one_intra_op_thread();
    const ostrevane_tts::ChineseTokPosOnnx tagger(kBundles / kChineseBundle, false);
    race_runs(state, tagger.model(), kBundles / kChineseBundle,
              chunk_runs(tagger.model(), tagger_chunks("/usr/share/man/zh_CN/man1", tagger.model())));
}

void BM_ClassifierRunJapanese(benchmark::State& state) {
    ostrevane::testing::use_one_intra_op_thread();
    const ostrevane_tts::JapaneseTokPosOnnx tagger(kBundles / kJapaneseBundle, false);
    race_runs(state, tagger.model(), kBundles / kJapaneseBundle,
              chunk_runs(tagger.model(), tagger_chunks("/usr/share/man/ja/man1", tagger.model())));
}

}  // namespace

// With UseManualTime the reported time is what the timing loop hands the library, not the
// library's own clock around both sides. The fixed iteration count stops the library from choosing
// its own.
BENCHMARK(BM_WordPieceArabicWords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WordPieceChineseChunks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WordPieceJapaneseChunks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ClassifierRunArabic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ClassifierRunChinese)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ClassifierRunJapanese)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
