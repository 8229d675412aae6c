/*
 * Runs a Session against a scripted model and a clock that moves only when told to, and collects
 * what comes out for tests to check. Events built by the small helpers go straight into the
 * Session; its results come back as turn and hook files in the temporary folder and as entries in
 * the lists the hooks fill. The constructor builds one Session, and remake() replaces it when a
 * test has changed with_voice. Settings and scripted replies have to be in place before the event
 * that uses them. The lists aren't cleared between events or by remake(), so a test that counts
 * entries clears them or notes their size first.
 */
#pragma once

// A Session over real files in a temporary game folder, with the scripted
// back end, and hooks that keep what the Session said.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/conversation/prefiller.h"
#include "app/conversation/session.h"
#include "app/game/game_files.h"
#include "tests/support/lua_check.h"
#include "tests/support/scripted_llm.h"
#include "tests/support/temp_dir.h"

namespace ostrevane::testing {

class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        llm.warmups_apart = true;
        paths.root = dir / "game";
        paths.user = dir / "user";
        // The folders are made before GameFiles is given their paths, and the persona is filled in
        // before any event can load it.
        std::filesystem::create_directories(paths.root);
        std::filesystem::create_directories(paths.user);
        files = std::make_unique<GameFiles>(paths);
        prefiller = std::make_unique<Prefiller>(llm, Options{});
        persona.name = "Anna";
        persona.sheet = "You are Anna, a miller's wife.";
        remake();
    }

    // A new Session with the fixture's hooks and persona loader.
    void remake() {
        // The Session gets plain pointers to the files and the prefiller, which stay the fixture's
        // own. The clock is a lambda that reads now at each call, so pass() works on a Session
        // that already exists.
        session = std::make_unique<Session>(llm, files.get(), prefiller.get(), Options{}, [this] { return now; });
        session->set_world("Bohemia, 1403.");
        session->set_menu(true);
        session->set_guessing(false);
        // The test clock stands still unless pass() is called, so any interval above 0 would hold
        // partial turns back for good. With 0 each piece that adds text can be written.
        session->set_partial_interval_ms(0);
        session->set_look_delay_ms(0);
        SessionHooks hooks;
        hooks.reply = [this](std::string_view line) { replies.emplace_back(line); };
        hooks.log = [this](std::string_view sentence) { logs.emplace_back(sentence); };
        hooks.show_row = [this](const MenuOption& row) { shown.push_back(row); };
        hooks.timing = [this](const Timing& timing) { timings.push_back(timing); };
        // Without these hooks the Session has no voice to send to, and voiced, made_ahead and
        // flushes stay as they are.
        if (with_voice) {
            hooks.say = [this](std::string_view line) { voiced.emplace_back(line); };
            // Finished lines are handed over once: the exchange leaves the list empty, so the next
            // call returns only what was added since.
            hooks.finished_lines = [this] { return std::exchange(finished, {}); };
            hooks.make_ahead = [this](std::string_view line, std::string_view) { made_ahead.emplace_back(line); };
            hooks.flush_voice = [this] { ++flushes; };
        }
        // 0 means nothing is skipped. With 3, turns 1 and 2 play on, and from turn 3 every turn
        // counts as skipped.
        hooks.skipped = [this](int turn) { return skip_from > 0 && turn >= skip_from; };
        session->set_hooks(std::move(hooks));
        session->set_voiced(with_voice);
        session->set_persona_loader([this](const std::string& soul, const Approach&, const std::string&,
                                           const SoulRecord&) -> std::optional<Persona> {
            // A copy is made at each load, so a change to the fixture's persona shows from the
            // next load on. Souls other than anna get their own id as name but share the sheet,
            // greeting and quest.
            Persona p = persona;
            if (soul != "anna") p.name = soul;
            return p;
        });
    }

    // Moves the Session's clock on.
    void pass(std::chrono::milliseconds time) { now += time; }

    std::filesystem::path folder() const { return paths.user / "ostrevane"; }
    std::string turn(int n) const {
        const auto file = folder() / ("turn_" + std::to_string(n) + ".txt");
        return std::filesystem::exists(file) ? read_file(file) : std::string("<none>");
    }
    std::string hook(int n) const {
        const auto file = folder() / ("hook_" + std::to_string(n) + ".txt");
        return std::filesystem::exists(file) ? read_file(file) : std::string("<none>");
    }
    bool any_turn_has(std::string_view part) const {
        for (int n = 1; n < session->next_turn(); ++n)
            if (turn(n).find(part) != std::string::npos) return true;
        return false;
    }
    bool logged(std::string_view part) const {
        for (const std::string& line : logs)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all_logs() const {
        std::string out;
        for (const std::string& line : logs) out += line + "\n";
        return out;
    }

    void event(BridgeEvent e) { session->on_event(e); }
    void begin(const std::string& soul = "anna", Approach approach = {}) {
        BridgeEvent e;
        e.kind = BridgeEvent::Kind::begin;
        e.npc = soul;
        e.approach = approach;
        event(e);
    }
    void look(const std::string& soul = "anna") {
        BridgeEvent e;
        e.kind = BridgeEvent::Kind::look;
        e.npc = soul;
        event(e);
    }
    void said(const std::string& text) {
        BridgeEvent e;
        e.kind = BridgeEvent::Kind::said;
        e.text = text;
        event(e);
    }
    // This only reports the row. A test that wants the reply sends the same words with said()
    // afterwards.
    void pick(const std::string& key, const std::string& text = "", int row = 1) {
        BridgeEvent e;
        e.kind = BridgeEvent::Kind::picked;
        e.key = key;
        e.text = text;
        e.number = row;
        event(e);
    }
    void kind(BridgeEvent::Kind k, int number = 0, const std::string& text = "") {
        BridgeEvent e;
        e.kind = k;
        e.number = number;
        e.text = text;
        event(e);
    }

    // Members are destroyed in reverse order, so the Session goes before the prefiller, the model
    // and the files it points to, and the temporary folder goes last.
    TempDir dir{"ostrevane-session"};
    GamePaths paths;
    std::unique_ptr<GameFiles> files;
    ScriptedLlm llm;
    std::unique_ptr<Prefiller> prefiller;
    Persona persona;
    std::unique_ptr<Session> session;
    TimePoint now{};  // the Session's clock
    bool with_voice = false;
    int skip_from = 0;

    std::vector<std::string> logs;
    std::vector<std::string> replies;
    std::vector<std::string> voiced;
    std::vector<std::string> finished;
    std::vector<std::string> made_ahead;
    std::vector<MenuOption> shown;
    std::vector<Timing> timings;
    int flushes = 0;
};

}  // namespace ostrevane::testing
