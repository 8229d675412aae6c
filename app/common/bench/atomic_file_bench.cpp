#include <benchmark/benchmark.h>

#include <string>

#include "app/common/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

// A small file replaced in a folder of many others, as the phrase cache's
// index sits among its lines: the look for abandoned parts lists the folder
// on every write.
void BM_WriteAtomicallyAmongFiles(benchmark::State& state) {
    testing::TempDir dir("ostrevane-bench");
    for (int64_t i = 0; i < state.range(0); ++i) testing::write_file(dir / (std::to_string(i) + ".opus"), "x");
    const std::string text(4096, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(write_atomically(dir / "index.tsv", text).written);
}
BENCHMARK(BM_WriteAtomicallyAmongFiles)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrevane
