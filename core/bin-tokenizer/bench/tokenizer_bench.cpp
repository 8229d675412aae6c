/*
 * Times decoding and byte-pair encoding over a small synthetic vocabulary held in memory, so no
 * tokenizer file is needed. Each benchmark builds its vocabulary, tokenizer and input before the
 * timed loop, which then holds a single call. The fixed seed and fixed sentence give the same
 * input in every run, so results can be compared.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/bin-tokenizer/bin-tokenizer.h"

namespace {

const std::string kMarker = "\xE2\x96\x81";

// A headerless vocabulary: the 256 byte tokens, then marker-led and plain
// pieces built from a few syllables.
std::vector<uint8_t> vocabulary(std::vector<std::string>* pieces) {
    // Ten syllables give 10 * (2 + 2 * 10) = 220 pieces after the 256 bytes, 476 in all.
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "da", "ge"};
    pieces->clear();
    for (int b = 0; b < 256; ++b) pieces->push_back(std::string(1, static_cast<char>(b)));
    for (const char* a : syllables) {
        pieces->push_back(kMarker + a);
        pieces->push_back(a);
        for (const char* b : syllables) {
            pieces->push_back(kMarker + a + b);
            pieces->push_back(std::string(a) + b);
        }
    }
    std::vector<uint8_t> bytes;
    for (const std::string& piece : *pieces) {
        // One length byte is enough, since the longest piece is a 3-byte marker and two syllables,
        // 7 bytes, well below the long form at 128.
        bytes.push_back(static_cast<uint8_t>(piece.size()));
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

void BM_DecodeTokens(benchmark::State& state) {
    std::vector<std::string> pieces;
    const std::vector<uint8_t> bytes = vocabulary(&pieces);
    const BinTokenizer tokenizer(bytes.data(), bytes.size(), kMarker.c_str(), 0);
    std::mt19937 random(7);
    // Ids 256 to 475 skip the single-byte tokens, so decoding joins only syllable pieces.
    std::uniform_int_distribution<int32_t> pick(256, static_cast<int32_t>(pieces.size()) - 1);
    std::vector<int32_t> ids(static_cast<size_t>(state.range(0)));
    for (int32_t& id : ids) id = pick(random);
    for (auto _ : state) {
        std::string text = tokenizer.tokens_to_text(ids, true);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeTokens)->Arg(64)->Arg(1024);

void BM_EncodeBytePair(benchmark::State& state) {
    std::vector<std::string> pieces;
    const std::vector<uint8_t> bytes = vocabulary(&pieces);
    // Encoding 1 finds its fallback block at id 0, where vocabulary() puts the 256 bytes in order.
    const BinTokenizer tokenizer(bytes.data(), bytes.size(), kMarker.c_str(), 1);
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0))) text += "kalo mine rusa tovi dage ";
    for (auto _ : state) {
        TokenIds ids = tokenizer.text_to_tokens(text);
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EncodeBytePair)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
