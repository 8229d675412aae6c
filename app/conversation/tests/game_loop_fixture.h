#pragma once

// What the game loop follows, made of real parts in a temporary folder: the
// game's log (already started) and files, the scripted back end, a Session
// and a GameRun that points at them and at the persona database given.

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "app/conversation/game_run.h"
#include "app/conversation/prefiller.h"
#include "app/conversation/quest_console.h"
#include "app/game/game_files.h"
#include "app/game/log_follower.h"
#include "tests/support/kcd_log.h"
#include "tests/support/scripted_llm.h"

namespace ostrevane::testing {

class GameLoopParts {
public:
    // The database must outlive the parts.
    GameLoopParts(const std::filesystem::path& dir, PersonaDb& db)
        : paths(game_paths(dir)), log(started_log(paths)), files(paths), follower(log.path()), console(db) {
        run.settings = &settings;
        run.llm = &llm;
        run.world = &world;
        run.files = &files;
        run.follower = &follower;
        run.db = &db;
        run.prefiller = &prefiller;
        run.session = &session;
        run.console = &console;
    }
    ~GameLoopParts() { stop(); }
    GameLoopParts(const GameLoopParts&) = delete;
    GameLoopParts& operator=(const GameLoopParts&) = delete;

    // The game loop on a thread of its own, until stop().
    void start() {
        loop_ = std::thread([this] { follow_log(run); });
    }
    void stop() {
        if (!loop_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(run.loop_mutex);
            run.stop_requested = true;
        }
        loop_.join();
    }

    GamePaths paths;
    KcdLog log;
    GameFiles files;
    LogFollower follower;
    ScriptedLlm llm;
    Prefiller prefiller{llm, Options{}};
    Session session{llm, &files, &prefiller, Options{}};
    QuestConsole console;
    GameSettings settings;
    const std::string world = "Bohemia.";
    GameRun run;

private:
    static GamePaths game_paths(const std::filesystem::path& dir) {
        GamePaths p;
        p.root = dir / "game";
        p.user = dir / "user";
        std::filesystem::create_directories(p.root);
        return p;
    }
    static KcdLog started_log(const GamePaths& p) {
        KcdLog log(p.root / "kcd.log");
        log.line("start");
        return log;
    }

    std::thread loop_;
};

}  // namespace ostrevane::testing
