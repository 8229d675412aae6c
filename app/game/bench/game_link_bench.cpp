// The game loop's per-pass costs: parsing log lines, following a log that
// grows by a few lines per pass, and the start-up sweep of stale files.
//   ostrevane_game_bench --benchmark_counters_tabular=true
// A pass of the loop runs every 150 ms; reading a handful of new lines should
// take microseconds, and clear_stale(4096) well under a second.

#include <benchmark/benchmark.h>

#include <string>

#include "app/game/bridge.h"
#include "app/game/game_files.h"
#include "app/game/log_follower.h"
#include "tests/support/kcd_log.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

const std::string kLook =
    "<12:00:00> [Lua] BRIDGE look npc=miller doing=sweep rch=0.4 bld=0.1 drt=0.2 dru=0 hp=88 drawn=false "
    "hour=13.5 rain=0 spc=12 nspc=3 have=2 pray=1 alms=mf at=101.5,-20.25 in=true qset=abc "
    "holding=coin:30,bread:2,knife:1";

void BM_ParseLook(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_bridge_line(kLook));
}
BENCHMARK(BM_ParseLook);

void BM_ParseNoise(benchmark::State& state) {
    const std::string line = "<12:00:00> [Info] Some engine message about textures streaming in";
    for (auto _ : state) benchmark::DoNotOptimize(parse_bridge_line(line));
}
BENCHMARK(BM_ParseNoise);

// One pass on a large log that gained `range(0)` lines since the last one.
void BM_FollowPass(benchmark::State& state) {
    testing::TempDir game("ostrevane-bench");
    testing::KcdLog log(game / "kcd.log");
    for (int i = 0; i < 20000; ++i) log.line("[Info] engine noise line " + std::to_string(i));
    LogFollower follower(log.path());
    std::string batch;
    for (int64_t i = 0; i < state.range(0); ++i) batch += "<t> BRIDGE said words of the player\n";
    for (auto _ : state) {
        log.raw(batch);
        benchmark::DoNotOptimize(follower.take());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FollowPass)->Arg(1)->Arg(16);

void BM_ClearStale(benchmark::State& state) {
    testing::TempDir temp("ostrevane-bench");
    std::filesystem::create_directories(temp / "game");
    std::filesystem::create_directories(temp / "user");
    GameFiles files(GamePaths{temp / "game", temp / "user", "ostrevane_names"});
    for (auto _ : state) {
        state.PauseTiming();
        for (int n = 1; n <= 8; ++n) files.write_turn(n, "x");
        state.ResumeTiming();
        files.clear_stale(4096);
    }
}
BENCHMARK(BM_ClearStale)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrevane
