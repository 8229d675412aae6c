#pragma once

// The state one game-mode run shares between its console loop, its game loop
// and the callbacks it gives the Session, the back end and the voice.

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/conversation/game_mode.h"
#include "app/conversation/session.h"
#include "app/models/llm.h"
#include "app/souls/persona_db.h"

namespace ostrevane {

class GameFiles;
class Listener;
class LogFollower;
class Prefiller;
class QuestConsole;
class Speaker;
struct LipSinks;

// Not owning: every pointer refers to an object of the run, which outlives
// every use of it. All but console_waiting is touched under loop_mutex.
struct GameRun {
    const GameSettings* settings = nullptr;
    Llm* llm = nullptr;
    const std::string* world = nullptr;
    Speaker* speaker = nullptr;
    GameFiles* files = nullptr;
    Listener* listener = nullptr;
    LogFollower* follower = nullptr;
    PersonaDb* db = nullptr;
    Prefiller* prefiller = nullptr;
    Session* session = nullptr;
    QuestConsole* console = nullptr;
    std::string quest_set_hash;
    Clock clock = steady_now;  // the re-warm interval and the stand-aside poll are measured by it

    std::mutex loop_mutex;
    bool stop_requested = false;
    std::atomic<bool> console_waiting{false};
    std::deque<std::string> said_lines;   // squashed, oldest first
    std::string pending_spoken;
    std::string voiced_player_line;
    int skips_announced = 0;
    TimePoint last_skip_check{};
    std::set<std::string> warned_quest_sets;
    std::map<std::string, Soul> souls_read;  // the last good read of each soul talked to
    bool persona_failure_said = false;       // since the last read that succeeded
    double world_speed = 0.0;  // tokens per second; 0 when unknown
};

// Hook bodies (game_hooks.cpp).
void hush_voice(GameRun& run);
std::vector<std::string> finished_lines(GameRun& run);
bool skipped_check(GameRun& run, int turn);
bool stand_aside_poll(GameRun& run);
// The lines of a reply's timing report, each ended by a line feed.
std::string timing_report(const Timing& timing, double world_speed, double slow_prefill_seconds);
SessionHooks make_session_hooks(GameRun& run);
PersonaLoader make_persona_loader(GameRun& run);
// The soul as the database gives it now. When the database cannot be read, the
// soul as it was read earlier in the run, if it was; the reason is said once
// until a read succeeds again.
std::optional<Soul> read_soul(GameRun& run, const std::string& soul);
// A persona database that was locked when the run began is opened again,
// once per call (game mode calls it as each conversation begins); the first
// time it opens, that is said, and the quest console and the quest-set check
// take its quests.
void open_personas_again(GameRun& run);
LipSinks make_lip_sinks(GameFiles& files);

// The game loop (game_loop.cpp): runs until stop_requested.
void follow_log(GameRun& run);
bool loop_should_stop(GameRun& run);
// The pieces of a switches report, empty ones dropped.
std::set<std::string> switched_off(std::string_view list);

}  // namespace ostrevane
