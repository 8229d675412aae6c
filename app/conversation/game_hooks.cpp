// What game mode binds into the Session's callbacks, the back end's
// stand-aside predicate and the voice's lip sinks.

#include <cstdio>
#include <iostream>

#include "app/common/console.h"
#include "app/common/text.h"
#include "app/conversation/game_run.h"
#include "app/conversation/prefiller.h"
#include "app/conversation/quest_console.h"
#include "app/game/game_files.h"
#include "app/game/log_follower.h"
#include "app/game/memory_text.h"
#include "app/souls/persona_db.h"
#include "app/souls/sheet.h"
#include "app/souls/voice_choice.h"
#include "app/voice/lip.h"
#include "app/voice/listener.h"
#include "app/voice/speaker.h"

namespace ostrevane {

// Stops the voice and forgets what was waiting on it. Without the two clears, finished_lines would
// later match lines that were cut off, or report a hushed reply to the session as spoken.
void hush_voice(GameRun& run) {
    if (!run.speaker) return;
    run.speaker->hush();
    run.said_lines.clear();
    run.pending_spoken.clear();
}

// Takes the lines the voice has finished and strikes them off said_lines. Once that queue is
// empty, a reply parked in pending_spoken by handle_event is reported to the session. The finished
// lines themselves are returned for the caller to pass on.
std::vector<std::string> finished_lines(GameRun& run) {
    if (!run.speaker) return {};
    std::vector<std::string> lines = run.speaker->take_finished_lines();
    // Only the front of the queue is compared, so lines are struck off in the order they were
    // said. With A and B queued, finishing A leaves B and the pending reply still waits; finishing
    // B lets it go.
    for (const std::string& line : lines)
        if (!run.said_lines.empty() && squash(line) == run.said_lines.front()) run.said_lines.pop_front();
    if (run.said_lines.empty() && !run.pending_spoken.empty()) {
        const std::string pending = std::move(run.pending_spoken);
        run.pending_spoken.clear();
        if (run.session) run.session->spoken(pending);
    }
    return lines;
}

// Looks ahead at the skips still pending in the follower, so the voice can be hushed before the
// loop handles those events. True when one of them carries a number of at least `turn`.
bool skipped_check(GameRun& run, int turn) {
    if (!run.follower) return false;
    run.follower->poll();
    int count = 0;
    bool result = false;
    for (const BridgeEvent& event : run.follower->pending) {
        if (event.kind != BridgeEvent::Kind::skipped) continue;
        ++count;
        if (event.number >= turn) result = true;
    }
    // skips_announced counts the skips already reported here but not yet handled. With two pending
    // and one announced, one more message and hush follow; handle_event takes one off for each
    // skip event it reaches.
    while (run.skips_announced < count) {
        ++run.skips_announced;
        std::cout << "-- the player skipped the line; the voice is hushed\n" << std::flush;
        hush_voice(run);
    }
    return result;
}

// Tells whether the voice is still speaking, and looks for a skip on the way, at most once every
// 100 ms. busy() is asked again at the end because skipped_check may just have hushed the speaker.
bool stand_aside_poll(GameRun& run) {
    if (!run.speaker || !run.speaker->busy()) return false;
    const TimePoint now = run.clock();
    if (now - run.last_skip_check < std::chrono::milliseconds(100)) return run.speaker->busy();
    run.last_skip_check = now;
    // Called for its hushing; the answer about the turn is not used.
    skipped_check(run, 0);
    return run.speaker->busy();
}

std::string timing_report(const Timing& timing, double world_speed, double slow_prefill_seconds) {
    char buffer[512];
    std::string aside;
    // to_string writes six decimals and four characters are kept: 1.234567 shows as 1.23 and
    // 12.345678 as 12.3.
    if (timing.stood_aside_seconds > 0.05)
        aside = ", stood aside " + std::to_string(timing.stood_aside_seconds).substr(0, 4) + "s while the voice spoke";
    const char* guessed = timing.guessed ? ", paid ahead of the press: guessed" : "";
    std::snprintf(buffer, sizeof buffer, "    [prefill %d tok in %.2fs, %d tok out in %.2fs%s%s]\n",
                  timing.prompt_tokens, timing.prompt_seconds, timing.output_tokens, timing.output_seconds,
                  aside.c_str(), guessed);
    std::string out = buffer;
    // The saving is the estimate divided by the world speed: 900 cached tokens at 450 tokens a
    // second read as 2.00s. A world_speed of zero or less leaves out both cache lines, but not the
    // slow-prefill warning at the end.
    const int cached = cached_tokens_estimate(timing, world_speed);
    if (world_speed > 0.0) {
        if (cached > 0) {
            std::snprintf(buffer, sizeof buffer, "    [%d of those %d tokens were already cached, saving %.2fs]\n",
                          cached, timing.prompt_tokens, cached / world_speed);
            out += buffer;
        } else if (timing.prompt_tokens > 0) {
            std::snprintf(buffer, sizeof buffer,
                          "    [warning: none of those %d tokens was reused -- that is the whole prompt walked "
                          "again]\n",
                          timing.prompt_tokens);
            out += buffer;
        }
    }
    if (timing.prompt_seconds > slow_prefill_seconds) out += "    [warning: that prefill is too slow to be a cache hit]\n";
    return out;
}

// The callbacks hold `run` by reference, so it must outlive the hooks. Those that need the
// speaker, listener or session test for it at each call, so a run without one simply does nothing
// there.
SessionHooks make_session_hooks(GameRun& run) {
    SessionHooks hooks;
    hooks.reply = [&run](std::string_view line) {
        const std::string& name = run.session ? run.session->persona().name : std::string();
        std::cout << name << "> " << line << "\n" << std::flush;
    };
    hooks.make_ahead = [&run](std::string_view line, std::string_view voice) {
        if (run.speaker) run.speaker->make_ahead(line, voice_for_speaker("npc", voice));
    };
    hooks.flush_voice = [&run] {
        if (run.speaker) run.speaker->drop_made_ahead();
    };
    hooks.log = [](std::string_view sentence) { std::cout << "-- " << sentence << "\n" << std::flush; };
    hooks.timing = [&run](const Timing& timing) {
        std::cout << timing_report(timing, run.world_speed, run.settings ? run.settings->slow_prefill_seconds : 2.0)
                  << std::flush;
    };
    hooks.show_row = [](const MenuOption& row) {
        std::cout << "   " << row.row << ". [" << row.key << "] " << row.text << "\n" << std::flush;
    };
    // True only when listening has really started. Stopping, having no listener and an exception
    // from it all give false. The context is set before the start.
    hooks.listen = [&run](bool on, std::string_view context) {
        if (!run.listener) return false;
        try {
            if (on) {
                run.listener->set_context(context);
                run.listener->start();
                return true;
            }
            run.listener->stop();
        } catch (const std::exception& e) {
            std::cerr << "ear: " << e.what() << "\n" << std::flush;
        }
        return false;
    };
    hooks.say = [&run](std::string_view line) {
        if (!run.speaker || !run.session) return;
        const Persona& persona = run.session->persona();
        LipTarget target{"npc", persona.voice_code, line_key("npc", line)};
        run.speaker->say(line, voice_for_speaker("npc", persona.voice), std::move(target));
        // Kept in squashed form because finished_lines squashes the speaker's lines before
        // comparing them.
        run.said_lines.push_back(squash(line));
    };
    hooks.voice_player = [&run](std::string_view line) {
        if (!run.speaker || !run.session) return;
        LipTarget target{"zezaz", voice_code_for(108), line_key("zezaz", line)};
        run.speaker->say(line, voice_for_speaker("zezaz", run.session->persona().voice), std::move(target));
        // Remembered so that handle_event knows this line when the log brings it as a voice event,
        // and does not speak it a second time. It does not join said_lines, which holds only the
        // soul's lines.
        run.voiced_player_line = squash(line);
    };
    hooks.finished_lines = [&run] { return finished_lines(run); };
    hooks.skipped = [&run](int turn) { return skipped_check(run, turn); };
    return hooks;
}

PersonaLoader make_persona_loader(GameRun& run) {
    return [&run](const std::string& soul, const Approach& approach, const std::string& doing,
                  const SoulRecord& record) -> std::optional<Persona> {
        if (!run.db) return std::nullopt;
        Approach copy = approach;
        // A count of 1 still leaves this false; it turns true from 2 on.
        copy.met = record.met > 1;
        const std::optional<Soul> known = read_soul(run, soul);
        QuestFacts facts;
        // The recorded facts are passed on only when they belong to the quest the soul has now;
        // otherwise the persona is built with empty facts.
        if (known && !known->quest.quest_id.empty() && known->quest.quest_id == record.quest) facts = record.facts;
        const QuestStates states = quest_states_of(record);
        const std::string met = meetings_text(record, "Zezaz");
        return persona_of(known, copy, run.db->activity(doing), run.settings ? run.settings->written_greetings : true,
                          facts, met, states);
    };
}

// A good read refreshes souls_read, or erases the entry when the soul is not there. A failed read
// falls back on the copy read earlier in this run, and gives nullopt if there is none.
std::optional<Soul> read_soul(GameRun& run, const std::string& soul) {
    if (!run.db || !run.db->is_open()) return std::nullopt;  // said once at start
    SoulRead read = run.db->read(soul);
    if (read.error.empty()) {
        // Cleared by a good read, so a run of failures is reported once and a later one is
        // reported again.
        run.persona_failure_said = false;
        if (read.soul) run.souls_read.insert_or_assign(soul, *read.soul);
        else run.souls_read.erase(soul);
        return std::move(read.soul);
    }
    const auto earlier = run.souls_read.find(soul);
    if (!run.persona_failure_said) {
        std::cout << "personas: " << run.db->path() << " could not be read: " << read.error << "; " << soul
                  << (earlier != run.souls_read.end() ? " is talked to as read earlier in this run"
                                                      : " is talked to as a stranger")
                  << "\n"
                  << std::flush;
        run.persona_failure_said = true;
    }
    if (earlier == run.souls_read.end()) return std::nullopt;
    return earlier->second;
}

// Does nothing unless open_again() reports success. The console's quest list and the quest-set
// hash are then taken anew, so the comparison in handle_event uses the hash of what is open now.
void open_personas_again(GameRun& run) {
    if (!run.db || !run.db->open_again()) return;
    if (run.console) run.console->quests = run.db->quest_list();
    run.quest_set_hash = run.db->quest_set_hash();
    std::cout << "personas: " << run.db->path() << " can be read now: " << run.db->soul_count() << " named souls\n"
              << std::flush;
}

// Both sinks hold `files` by reference, so it must outlive them.
LipSinks make_lip_sinks(GameFiles& files) {
    LipSinks sinks;
    sinks.write = [&files](const std::string& name, const std::string& text) { write_lip_file(files, name, text); };
    sinks.discard = [&files](const std::vector<std::string>& names) { remove_lip_files(files, names); };
    return sinks;
}

}  // namespace ostrevane
