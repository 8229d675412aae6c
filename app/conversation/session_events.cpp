// The events of the game's log, the typed line, the ear and the voice's
// finished lines, as the Session takes them.

#include <chrono>

#include "app/common/text.h"
#include "app/conversation/mod_lua.h"
#include "app/conversation/prefiller.h"
#include "app/conversation/session.h"
#include "app/conversation/session_util.h"
#include "app/game/game_files.h"

namespace ostrevane {

// Dispatches one event from the game. Cases that make sense only inside a conversation test
// in_conversation_ themselves; played, hook, state, memory, known and store are handled whether or
// not one is open, because the mod's queue and the save's record live outside the talk. Kinds
// without a case are ignored.
void Session::on_event(const BridgeEvent& event) {
    const std::string n = std::to_string(event.number);
    switch (event.kind) {
        case BridgeEvent::Kind::begin:
            open(event.npc, event.approach, event.doing);
            break;
        case BridgeEvent::Kind::played:
            mod_.turn_played(event.number);
            log("said turn " + n);
            break;
        case BridgeEvent::Kind::left:
            close();
            break;
        case BridgeEvent::Kind::said:
            if (in_conversation_) {
                // An empty line or a bare "..." gets no voice. The "..." still goes on to typed as
                // an ordinary line, while typed itself drops an empty one.
                if (hooks_.voice_player && !event.text.empty() && event.text != "...") hooks_.voice_player(event.text);
                log("the player typed: " + event.text);
                typed(event.text, true);
            } else {
                log("the player typed \"" + event.text + "\" but nobody is listening");
            }
            break;
        case BridgeEvent::Kind::log_restarted:
            restarted();
            break;
        case BridgeEvent::Kind::state:
            talk_.set_record(event.record);
            break;
        case BridgeEvent::Kind::memory: {
            const MemoryEntry& entry = event.memory;
            // add_memory refuses entries of another soul, and ordinary entries just pile up in the
            // record. The count below is therefore compared once, on the end entry: with 5
            // promised and 4 notes gathered, the mismatch is logged, but nothing is undone.
            if (!talk_.add_memory(entry) || !entry.end) break;
            if (static_cast<int32_t>(talk_.record().notes.size()) != talk_.record().entries)
                log("the save promised " + std::to_string(talk_.record().entries) + " memories of " + entry.npc +
                    " and sent " + std::to_string(talk_.record().notes.size()));
            break;
        }
        case BridgeEvent::Kind::known:
            talk_.add_known(event.known);
            break;
        case BridgeEvent::Kind::store:
            // From here the record names nobody, so memory and known events that name a soul are
            // refused until the record names that soul again.
            talk_.forget_record();
            if (!mod_.carried().empty()) {
                // A fold accepted for the next turn is the save's own news; a
                // store that drops the rest says so rather than losing it quietly.
                if (const std::size_t kept = mod_.keep_only_folds(); kept > 0)
                    log("the store keeps " + std::to_string(kept) + " folded memory for the next turn to carry");
            }
            log("the game's store " + event.text);
            break;
        case BridgeEvent::Kind::picked:
            // A "leave" row is never stored as a pick. The "say" row below clears whatever pick
            // was standing, since words of the player's own are to follow instead of a row.
            if (!in_conversation_ || event.key == "leave") break;
            if (event.key == "say") {
                menu_.clear_pick();
                break;
            }
            menu_.pick(event.key);
            log("the player picked row " + n + " (" + event.key + "): " + event.text);
            break;
        case BridgeEvent::Kind::look:
            look(event.npc, event.approach, event.doing);
            break;
        case BridgeEvent::Kind::quit:
            close();
            log("the game quit");
            break;
        case BridgeEvent::Kind::hook:
            mod_.hook_ran(event.number);
            log("the game's hook " + n + " " + event.text);
            break;
        case BridgeEvent::Kind::console:
            log("the game says: " + event.text);
            break;
        // Only the text "typed" leaves the ear alone; any other text opens it. The matching
        // say_stop has no conversation check, so the ear can still be shut after the talk has
        // closed, and listen ignores a stop that finds it already shut.
        case BridgeEvent::Kind::say_start:
            if (!in_conversation_) break;
            if (event.text == "typed") log("the say row is live for typing");
            else listen(true, "the talk button is down");
            break;
        case BridgeEvent::Kind::say_stop:
            listen(false, event.text);
            break;
        case BridgeEvent::Kind::skipped:
            log("the player skipped the line on turn " + n);
            break;
        default:
            break;
    }
}

// Takes a line of the player's own and has it answered. The line is stored before answer runs, so
// that spoken can recognise it once the voice reports it finished. The origin reaches answer
// inverted: a line typed in the game passes false.
void Session::typed(std::string_view line, bool from_game) {
    if (!in_conversation_ || line.empty()) return;
    talk_.set_player_line(std::string(line));
    answer(line, !from_game);
}

// Builds the text handed to the ear as a hint of the words to expect: the soul's name twice, then
// the user and assistant lines so far, then the menu rows, one per line. For a soul Anna, one line
// "Hello." and a row "Goodbye." it gives "Anna. Anna.", "Hello." and "Goodbye." on three lines.
// Messages of other roles and empty texts are left out.
std::string Session::listening_context() const {
    std::string context;
    if (!talk_.persona().name.empty()) context = talk_.persona().name + ". " + talk_.persona().name + ".";
    auto add = [&](const std::string& text) {
        if (!context.empty()) context += '\n';
        context += text;
    };
    for (const Message& message : talk_.history())
        if ((message.role == "user" || message.role == "assistant") && !message.content.empty())
            add(message.content);
    for (const MenuOption& row : menu_.rows())
        if (!row.text.empty()) add(row.text);
    return context;
}

void Session::listen(bool on, std::string_view why) {
    // A repeated start or stop changes nothing, so it neither wipes what was heard nor calls the
    // hook again.
    if (on == listening_) return;
    // Cleared on both edges, so the next listening is not compared with, or held back by, the text
    // of the last one.
    heard_text_.clear();
    heard_done_ = false;
    heard_at_.reset();
    if (on) {
        // Without an ear, or when it refuses, listening_ stays false: the mod is told to use the
        // keyboard, a later start tries again and a later stop is a no-op.
        if (!hooks_.listen || !hooks_.listen(true, listening_context())) {
            log("cannot listen: no ear; the say slot takes the keyboard");
            mod_.send_hook(say_deaf_lua(), "no ear");
            return;
        }
        listening_ = true;
        log("listening: " + std::string(why));
    } else {
        // Cleared before the hook is told to stop, so text the ear still delivers meanwhile is
        // dropped by heard.
        listening_ = false;
        log("stopped listening: " + std::string(why));
        if (hooks_.listen) hooks_.listen(false, "");
    }
}

// Passes recognised speech to the mod, thinned out so that partial results do not flood it. The
// state is updated only when something is sent, so both the comparison and the 400 ms run from the
// last text sent, not the last one received.
void Session::heard(std::string_view text, bool complete) {
    if (!listening_ || !in_conversation_) return;
    const std::string t = squash(text);
    // A complete result without words does not count as done.
    const bool done = complete && !t.empty();
    if (t == heard_text_ && done == heard_done_) return;
    const TimePoint now = clock_();
    const bool just_done = done && !heard_done_;
    // Partial texts wait out the interval, but the first finished one goes at once. With "good"
    // sent at 0 ms, "good day" at 200 ms is dropped, and "good day" marked complete at 250 ms is
    // sent.
    if (!just_done && heard_at_ && now - *heard_at_ < std::chrono::milliseconds(400)) return;
    heard_text_ = t;
    heard_done_ = done;
    heard_at_ = now;
    mod_.send_hook(say_heard_lua(t, done), (done ? "heard (done): " : "heard: ") + t);
}

// Matches a line the voice has finished against the two lines the mod may be waiting on, both
// sides put through squash first. A match is cleared before its hook is sent, so the same line
// reported twice releases the mod once. The player's line is tried first; if both were equal, the
// next report would take the closing line.
void Session::spoken(std::string_view line) {
    if (!in_conversation_ || !voiced_) return;
    const std::string t = squash(line);
    if (!talk_.player_line().empty() && squash(talk_.player_line()) == t) {
        talk_.clear_player_line();
        if (mod_.send_hook(spoken_lua("zezaz"), "Zezaz's line spoken"))
            log("Zezaz's line has been spoken; the camera may move on");
    } else if (!mod_.closing_line.empty() && squash(mod_.closing_line) == t) {
        mod_.closing_line.clear();
        if (mod_.send_hook(spoken_lua("npc"), "the closing line spoken"))
            log("the closing line has been spoken to the end; the mod may leave");
    }
}

// Tells whether speculate has something left to do, testing in its order of work: in a talk the
// sheet, then the unready guesses; outside one the lines to be made ahead, the unfinished opening,
// then the fold. While the ear is open in a talk it reports nothing, which keeps background work
// out of the player's speech.
bool Session::idle_work_pending() const {
    if (in_conversation_) {
        if (listening_) return false;
        if (prefiller_ && !prefiller_->warmed(talk_.persona())) return true;
        return ahead_.any_unready();
    }
    if (ahead_.made_ahead) return true;
    if (!ahead_.opening) return ahead_.fold.has_value();
    if (!ahead_.opening->finished) return true;
    return ahead_.fold.has_value();
}

}  // namespace ostrevane
