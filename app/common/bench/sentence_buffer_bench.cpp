/*
 * Times two steps of spoken_text.h on about 4 kB of text: cutting a reply that arrives in pieces
 * into sentences, and cleaning dashes. The input is built before the timed loop, and the bytes
 * processed are reported so that runs compare as throughput.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "app/common/spoken_text.h"

namespace ostrevane {
namespace {

// A streamed reply as a back end hands it over: small pieces, a sentence end
// now and then.
void BM_SentenceBufferPush(benchmark::State& state) {
    std::string reply;
    while (reply.size() < 4000) reply += "Aye, the miller was here at dawn, and he asked after the smith. ";
    // The reply is 63 copies of 64 bytes, 4032 in all, so pieces of 4 make 1008 pushes a round and
    // pieces of 16 make 252.
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        SentenceBuffer buffer(45);
        std::size_t sentences = 0;
        for (std::size_t at = 0; at < reply.size(); at += piece)
            sentences += buffer.push(std::string_view(reply).substr(at, piece)).size();
        benchmark::DoNotOptimize(sentences);
        benchmark::DoNotOptimize(buffer.flush());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_SentenceBufferPush)->Arg(4)->Arg(16);

void BM_CleanDashes(benchmark::State& state) {
    std::string text;
    while (text.size() < 4000) text += "I went -- you know \xE2\x80\x94 to the inn - see, a well-known man. ";
    for (auto _ : state) benchmark::DoNotOptimize(clean_dashes(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CleanDashes);

}  // namespace
}  // namespace ostrevane
