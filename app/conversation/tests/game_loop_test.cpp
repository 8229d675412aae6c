// The game loop keeps going when a step fails.

#include <atomic>
#include <thread>

#include "app/conversation/game_run.h"
#include "app/conversation/prefiller.h"
#include "app/conversation/quest_console.h"
#include "app/conversation/tests/session_fixture.h"
#include "app/game/log_follower.h"
#include "app/souls/persona_db.h"
#include "tests/support/kcd_log.h"
#include "tests/support/scripted_llm.h"

namespace ostrevane::testing {
namespace {

TEST(GameLoop, FailedRePrefillIsReportedAndWaitsForItsNextTurn) {
    TempDir dir("ostrevane-loop");
    GamePaths paths;
    paths.root = dir / "game";
    paths.user = dir / "user";
    std::filesystem::create_directories(paths.root);
    KcdLog log(paths.root / "kcd.log");
    log.line("start");
    GameFiles files(paths);
    LogFollower follower(log.path());
    PersonaDb db(dir / "none.sqlite");
    // A back end whose server went away while the game was idle.
    ScriptedLlm llm;
    llm.pieces = {""};
    llm.fail_after = 0;
    llm.failure = "the server went away";
    Prefiller prefiller(llm, Options{});
    Session session(llm, &files, &prefiller, Options{});
    QuestConsole console(db);
    GameSettings args;
    args.rewarm = 1;
    const std::string world = "Bohemia.";

    GameRun run;
    run.settings = &args;
    run.llm = &llm;
    run.world = &world;
    run.files = &files;
    run.follower = &follower;
    run.db = &db;
    run.prefiller = &prefiller;
    run.session = &session;
    run.console = &console;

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
    std::thread loop([&run] { follow_log(run); });
    passes_go_by(1);
    now_ms = 1000;  // --rewarm 1: due
    passes_go_by(2);
    now_ms = 1999;  // not yet due again
    passes_go_by(2);
    {
        std::lock_guard<std::mutex> lock(run.loop_mutex);
        run.stop_requested = true;
    }
    loop.join();
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::string line = "-- checking the world prefix failed: the server went away\n";
    const std::size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "the next try waits another --rewarm seconds";
}

}  // namespace
}  // namespace ostrevane::testing
