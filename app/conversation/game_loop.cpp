// The game loop: follows the game's log and drives the Session from it, one
// step at a time under the loop mutex.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "app/common/console.h"
#include "app/common/text.h"
#include "app/conversation/game_run.h"
#include "app/conversation/mod_lua.h"
#include "app/conversation/prefiller.h"
#include "app/conversation/quest_console.h"
#include "app/game/game_files.h"
#include "app/game/log_follower.h"
#include "app/souls/persona_db.h"
#include "app/souls/voice_choice.h"
#include "app/voice/lip.h"
#include "app/voice/listener.h"
#include "app/voice/speaker.h"

namespace ostrevane {

namespace {

// Reports a step that held the loop mutex for a second or more, however the
// step ends.
class LoopHold {
public:
    // The clock is kept by reference and the label as a bare pointer, so both must outlive the
    // object. The start comes from the caller and may lie before the lock was taken, so time spent
    // waiting for the mutex counts too.
    LoopHold(const Clock& clock, TimePoint start, const char* label) : clock_(clock), start_(start), label_(label) {}
    ~LoopHold() {
        const double seconds = std::chrono::duration<double>(clock_() - start_).count();
        if (seconds >= 1.0) say("-- the loop was held %.1fs by %s\n", seconds, label_);
    }
    // A copy would report the same hold twice.
    LoopHold(const LoopHold&) = delete;
    LoopHold& operator=(const LoopHold&) = delete;

private:
    const Clock& clock_;
    TimePoint start_;
    const char* label_;
};

// The labels are string literals, so LoopHold can keep the pointer without owning it.
const char* label_of(BridgeEvent::Kind kind) {
    switch (kind) {
        case BridgeEvent::Kind::begin: return "the begin line";
        case BridgeEvent::Kind::look: return "a look";
        case BridgeEvent::Kind::said: return "the player's line";
        case BridgeEvent::Kind::picked: return "the player's pick";
        case BridgeEvent::Kind::played: return "a played line";
        case BridgeEvent::Kind::voice: return "a voice line";
        default: return "a line of the log";
    }
}

void failed(const char* label, const char* what) {
    std::cout << "-- " << label << " failed: " << what << "\n" << std::flush;
}

// One step: false when the loop is to stop. Any exception of the work is
// reported and the loop goes on.
template <typename Work>
bool step(GameRun& run, const char* label, Work&& work, std::optional<TimePoint> since = std::nullopt) {
    // `since` lets a caller include work it did before asking for the lock, as follow_log does
    // with the words heard.
    const TimePoint start = since ? *since : run.clock();
    std::lock_guard<std::mutex> lock(run.loop_mutex);
    // Tested under the mutex, so no work starts once a stop has been set by whoever held it
    // before.
    if (run.stop_requested) return false;
    // Declared after the lock, so it is destroyed first and reports while the mutex is still held.
    LoopHold hold(run.clock, start, label);
    try {
        work();
    } catch (const std::exception& e) {
        failed(label, e.what());
    }
    return true;
}

// Reached from handle_event inside a step, with loop_mutex held. It does not return, so everything
// that must still happen, the file clean-up and the flushing, is done here by hand.
[[noreturn]] void canned_quit(GameRun& run) {
    std::cout << "-- the game quit; a canned app has no business outliving it, stopping\n" << std::flush;
    run.stop_requested = true;
    if (run.files) run.files->remove_numbered(now_seconds());
    // Flushing the streams sends out what this thread holds of a line, to
    // the --log copy too. Not fflush(nullptr): the console loop holds
    // stdin's lock while it reads.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Ends the process without running destructors or atexit handlers, and so without unwinding
    // the step that called it.
    std::_Exit(0);
}

// Handles one event of the log under the loop mutex. Switches and console lines are answered here
// and go no further; the others first have their effect on the voice and then reach
// session.on_event at the end.
void handle_event(GameRun& run, const BridgeEvent& event) {
    Session& session = *run.session;
    using Kind = BridgeEvent::Kind;
    if (event.kind == Kind::switches) {
        if (run.console) run.console->set_off(switched_off(event.text));
        return;
    }
    // Only a canned run ends with the game; otherwise the quit goes on to the session like other
    // events.
    if (event.kind == Kind::quit && run.settings->canned) canned_quit(run);
    if (event.kind == Kind::console_line) {
        std::cout << "-- the game's console asked: " << event.text << "\n";
        if (!run.console) return;
        const ConsoleAnswer answer = quest_command(*run.console, event.text);
        std::cout << answer.text << "\n" << std::flush;
        session.send_hook(console_lua(answer), answer.why.empty() ? "the answer to " + event.text : answer.why);
        return;
    }

    // Comes before the comparison below, which may need the hash this call refreshes.
    if (event.kind == Kind::begin) open_personas_again(run);
    // Both hashes must be known and differ. The insert stands last, so only real mismatches are
    // remembered, and its `second` is true once per hash: each foreign quest set is warned about a
    // single time.
    if ((event.kind == Kind::begin || event.kind == Kind::look) && !event.approach.quest_set.empty() &&
        !run.quest_set_hash.empty() && event.approach.quest_set != run.quest_set_hash &&
        run.warned_quest_sets.insert(event.approach.quest_set).second) {
        std::cout << "-- WARNING: the game's mod was built from a different quest set (mod qset="
                  << event.approach.quest_set << ", this database " << run.quest_set_hash
                  << "): errands offered here will not reach the journal until the mod is sent again "
                     "(scripts/build_mod.sh, or tarrowgen over this database).\n"
                  << std::flush;
        session.send_hook(quest_set_warning_lua(), "the quest-set mismatch warning");
    }
    switch (event.kind) {
        case Kind::begin:
        case Kind::left:
        case Kind::said:
        case Kind::log_restarted:
        case Kind::picked:
            hush_voice(run);
            break;
        case Kind::skipped:
            // At zero this skip has not been announced, so it is now. Above zero skipped_check has
            // already printed the message, and the count goes down by one instead: announced once,
            // 1 becomes 0 and nothing more is printed.
            if (run.skips_announced < 1) {
                if (run.speaker) std::cout << "-- the player skipped the line; the voice is hushed\n" << std::flush;
            } else {
                --run.skips_announced;
            }
            hush_voice(run);
            break;
        default:
            break;
    }
    // A voice event may name a line the app has already voiced through its own hooks. The first
    // two branches recognise such lines by their squashed text and do not speak them again; only
    // the last branch sends the line to the speaker.
    if (event.kind == Kind::voice && run.speaker) {
        const std::string text = squash(event.text);
        const std::string& role = event.key;
        if (role == "zezaz" && !run.voiced_player_line.empty() && run.voiced_player_line == text) {
            run.voiced_player_line.clear();
        } else if (role == "npc" && !session.voiced_reply().empty() && session.voiced_reply() == text) {
            run.pending_spoken = text;
            // With nothing left in said_lines the voice is done with the reply, so the session is
            // told at once. Otherwise the text stays in pending_spoken until finished_lines
            // empties the queue, or hush_voice drops it.
            if (run.said_lines.empty()) {
                const std::string pending = std::move(run.pending_spoken);
                run.pending_spoken.clear();
                session.spoken(pending);
            }
        } else {
            // An event that names no soul uses the persona being talked to. If a named soul cannot
            // be read, the face stays empty and the line is still spoken.
            std::string face;
            if (role == "zezaz") {
                face = voice_code_for(108);
            } else if (event.npc.empty()) {
                face = session.persona().voice_code;
            } else if (run.db) {
                if (std::optional<Soul> soul = read_soul(run, event.npc))
                    face = voice_code_for(static_cast<uint32_t>(soul->voice_id));
            }
            LipTarget target{role, face, line_key(role, event.text)};
            run.speaker->say(event.text, voice_for_speaker(role, session.persona().voice), std::move(target));
        }
    }
    session.on_event(event);
}

}  // namespace

// Splits at commas, dropping empty pieces and keeping spaces as they are. "a,,b" gives a and b,
// and an empty list gives an empty set.
std::set<std::string> switched_off(std::string_view list) {
    std::set<std::string> ids;
    std::size_t start = 0;
    // The end itself is allowed as a start: for "a," the second round begins at 2, finds no comma
    // and no text, and breaks.
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
        if (end > start) ids.emplace(list.substr(start, end - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return ids;
}

// The predicate follow_log hands to speculate, so that idle work gives way to a stop, a waiting
// console, something the follower's poll reports, or a speaking voice.
bool loop_should_stop(GameRun& run) {
    if (run.stop_requested) return true;
    if (run.console_waiting.load()) return true;
    if (run.follower && run.follower->poll()) return true;
    return run.speaker && run.speaker->busy();
}

// Runs until stop_requested is set. Each pass reads the log, handles its events, passes on
// finished and heard lines, then does idle work, the prefix check and the heartbeat. The mutex is
// let go between these steps, so another thread can get in.
void follow_log(GameRun& run) {
    TimePoint last_rewarm = run.clock();
    const auto should_stop = [&run] { return loop_should_stop(run); };
    for (;;) {
        std::vector<BridgeEvent> events;
        if (!step(run, "reading the log", [&] { events = run.follower->take(); })) return;
        // Each event is a step of its own, so one that throws is reported and the rest are still
        // handled.
        for (const BridgeEvent& event : events)
            if (!step(run, label_of(event.kind), [&] { handle_event(run, event); })) return;

        if (run.speaker && !step(run, "the lines the voice had finished", [&] {
                for (const std::string& line : finished_lines(run)) run.session->spoken(line);
            }))
            return;

        if (run.listener && run.listener->listening()) {
            const TimePoint start = run.clock();
            // Asked for before the mutex is taken, so a slow answer does not hold it; `start`
            // still counts that time in the report.
            const HeardText heard = run.listener->heard();
            if (!step(run, "the words heard so far", [&] { run.session->heard(heard.text, heard.complete); }, start))
                return;
        }

        bool again = false;
        {
            const TimePoint start = run.clock();
            std::lock_guard<std::mutex> lock(run.loop_mutex);
            if (run.stop_requested) return;
            // Idle work starts only while the voice is silent.
            if (run.session->idle_work_pending() && !(run.speaker && run.speaker->busy())) {
                const char* label = "a guess at the next reply, or a fold of what is remembered";
                LoopHold hold(run.clock, start, label);
                try {
                    // When more work is left and the voice is still silent, the loop goes straight
                    // back to the log, skipping the prefix check, the heartbeat and the sleep of
                    // this pass.
                    again = run.session->speculate(should_stop) && !(run.speaker && run.speaker->busy());
                } catch (const std::exception& e) {
                    failed(label, e.what());
                }
            }
        }
        if (again) continue;

        const int64_t rewarm = run.settings->rewarm;
        // A setting of zero or less turns the check off. During a conversation last_rewarm is not
        // moved, so an overdue check runs on the first full pass after it ends.
        if (rewarm > 0 && run.clock() - last_rewarm >= std::chrono::seconds(rewarm)) {
            const char* label = "checking the world prefix";
            const TimePoint start = run.clock();
            std::lock_guard<std::mutex> lock(run.loop_mutex);
            if (run.stop_requested) return;
            LoopHold hold(run.clock, start, label);
            if (!run.session->in_conversation()) {
                try {
                    run.prefiller->forget();
                    const Timing t = run.prefiller->prefill_world(*run.world);
                    const int cached = cached_tokens_estimate(t, run.world_speed);
                    // Reported only when less than half was cached: of 1000 tokens, 499 cached
                    // prints 501 gone, while 500 cached prints nothing.
                    if (run.world_speed > 0.0 && 2 * cached < t.prompt_tokens)
                        say("-- the world prefix had been lost (%d of %d tokens gone); prefilled it again in %.2fs, "
                            "which is that much off the next conversation\n",
                            t.prompt_tokens - cached, t.prompt_tokens, t.prompt_seconds);
                } catch (const std::exception& e) {
                    failed(label, e.what());
                }
                // A failed try waits its turn like a good one.
                last_rewarm = run.clock();
            }
        }

        if (!step(run, "the heartbeat", [&] { run.files->beat(now_seconds()); })) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

}  // namespace ostrevane
