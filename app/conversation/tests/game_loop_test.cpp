// The game loop keeps going when a step fails.

#include <atomic>
#include <thread>

#include "app/conversation/tests/game_loop_fixture.h"
#include "app/conversation/tests/session_fixture.h"
#include "app/souls/persona_db.h"

namespace ostrevane::testing {
namespace {

TEST(GameLoop, FailedRePrefillIsReportedAndWaitsForItsNextTurn) {
    TempDir dir("ostrevane-loop");
    PersonaDb db(dir / "none.sqlite");
    GameLoopParts parts(dir.path(), db);
    // A back end whose server went away while the game was idle.
    parts.llm.pieces = {""};
    parts.llm.fail_after = 0;
    parts.llm.failure = "the server went away";
    parts.settings.rewarm = 1;
    GameRun& run = parts.run;

    // The loop reads its clock several times a pass; the test moves it and
    // waits for passes to go by.
    std::atomic<int64_t> now_ms{0};
    std::atomic<int> reads{0};
    run.clock = [&] {
        ++reads;
        return TimePoint(std::chrono::milliseconds(now_ms.load()));
    };
    const auto passes_go_by = [&reads](int count) {
        const int target = reads.load() + 4 * count;
        for (int i = 0; i < 2000 && reads.load() < target; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };

    ::testing::internal::CaptureStdout();
    parts.start();
    passes_go_by(1);
    now_ms = 1000;  // --rewarm 1: due
    passes_go_by(2);
    now_ms = 1999;  // not yet due again
    passes_go_by(2);
    parts.stop();
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::string line = "-- checking the world prefix failed: the server went away\n";
    const std::size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "the next try waits another --rewarm seconds";
}

}  // namespace
}  // namespace ostrevane::testing
