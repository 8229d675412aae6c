#pragma once

// The talk with the soul the player faces, in game mode: one conversation
// after another, for the whole run. The Session reaches the model through
// Llm, the mod through GameFiles, and the voice, the ear and the console only
// through SessionHooks, so it runs without any of them.
//
// No lock of its own: every call is made under game mode's loop mutex, and
// the hooks run on the calling thread and must not call back into it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/conversation/look_ahead.h"
#include "app/conversation/talk.h"
#include "app/conversation/menu.h"
#include "app/conversation/mod_channel.h"
#include "app/game/approach.h"
#include "app/game/bridge.h"
#include "app/game/menu_rows.h"
#include "app/game/save_records.h"
#include "app/models/llm.h"
#include "app/souls/knowledge.h"
#include "app/souls/persona.h"

namespace ostrevane {

class GameFiles;
class Prefiller;

// Every slot may be empty; the Session does without an empty one.
struct SessionHooks {
    std::function<void(std::string_view line)> reply;
    std::function<void(std::string_view text, std::string_view voice)> make_ahead;
    std::function<void()> flush_voice;
    std::function<void(const Message&)> assistant_message;
    std::function<void(std::string_view sentence)> log;
    std::function<void(const Timing&)> timing;
    std::function<void(std::string_view quest_id, std::string_view command)> quest_fact;
    std::function<void(const MenuOption&)> show_row;
    std::function<bool(bool on, std::string_view context)> listen;  // true: the ear is on
    std::function<void(std::string_view line)> say;
    // The player's line typed in the game, to be said in the player's voice.
    std::function<void(std::string_view line)> voice_player;
    std::function<std::vector<std::string>()> finished_lines;
    std::function<bool(int turn)> skipped;
};

// Builds a soul's persona; nothing means a stranger.
using PersonaLoader = std::function<std::optional<Persona>(
    const std::string& soul, const Approach& approach, const std::string& doing, const SoulRecord& record)>;

// The scripted answer to one menu row.
struct RowOutcome {
    std::string reply;
    std::string why;
    std::vector<MenuOption> next_rows;
    std::vector<std::string> commands;
    std::vector<std::string> used;
    std::vector<std::string> records;
    bool topics_menu = false;
};


// The fixed replies to a line the deflection filter turns aside.
extern const std::array<std::string_view, 4> deflection_replies;

// True when the line names one of the peoples the setting keeps out of talk.
bool should_deflect(std::string_view line);

class Session {
public:
    // llm, files and prefiller must outlive the Session; files and prefiller
    // may be null (no files are written, nothing is warmed).
    // clock: the time the heard throttle, the look delay and the partial
    // pacing are measured by.
    Session(Llm& llm, GameFiles* files, Prefiller* prefiller, Options&& options, Clock clock = steady_now);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void set_hooks(SessionHooks hooks) { hooks_ = std::move(hooks); }
    void set_world(std::string world) { world_ = std::move(world); }
    void set_menu(bool on) { menu_on_ = on; }
    void set_guessing(bool on) { guessing_ = on; }
    void set_voiced(bool on) {
        voiced_ = on;
        mod_.set_voiced(on);
    }
    void set_persona_loader(PersonaLoader loader) { persona_loader_ = std::move(loader); }
    // Not owned; must outlive the Session. Null: no knowledge notes.
    void set_knowledge(KnowledgeBase* knowledge) { knowledge_ = knowledge; }
    void set_partial_interval_ms(int64_t ms) { partial_interval_ms_ = ms; }
    void set_look_delay_ms(int64_t ms) { look_delay_ms_ = ms; }

    // The numbers a running game has used already.
    void join_turns(int32_t played) { mod_.join_turns(played); }
    void join_hooks(int32_t ran) { mod_.join_hooks(ran); }

    void on_event(const BridgeEvent& event);
    void typed(std::string_view line, bool from_game);
    void heard(std::string_view text, bool complete);
    void spoken(std::string_view line);
    bool idle_work_pending() const;
    // True asks for the next pass at once. should_stop is polled between the
    // pieces of every model call made here.
    bool speculate(const std::function<bool()>& should_stop);
    // Writes one hook file; false when no folder took it.
    bool send_hook(std::string_view lua, std::string_view why) { return mod_.send_hook(lua, why); }

    bool in_conversation() const { return in_conversation_; }
    const std::string& voiced_reply() const { return talk_.voiced_reply(); }
    const Persona& persona() const { return talk_.persona(); }
    const std::string& soul() const { return talk_.soul(); }
    int32_t next_turn() const { return mod_.next_turn(); }
    int32_t next_hook() const { return mod_.next_hook(); }
    const std::vector<MenuOption>& rows() const { return menu_.rows(); }
    const std::vector<Guess>& guesses() const { return ahead_.guesses(); }
    const std::vector<std::string>& pending_records() const { return mod_.carried(); }
    const std::vector<Message>& history() const { return talk_.history(); }

private:
    void log(std::string_view sentence) const;

    // Turns.
    // Notes the souls the text names; carry: the mod hears of the new ones.
    void note_heard(std::string_view text, bool carry = true);
    void say_greeting();
    bool say_written(std::string_view line, std::string_view reply, bool record_said,
                     std::string_view user_message);
    bool write_reply_turn(ReplyWriter& writer, std::string_view text);

    // Answering.
    struct StreamedReply {
        std::string text;  // as shown; empty when the model said nothing
        Timing timing;
        bool live = false;  // streamed from the model, not guessed ahead
        bool cut = false;   // the player skipped it
    };
    void answer(std::string_view line, bool record_said);
    std::string model_message(const std::string& line, bool help_offer, KnowledgeNote& note);
    // Nothing when no turn of it could be written.
    std::optional<StreamedReply> stream_reply(const std::string& user, ReplyWriter& writer);
    void keep_reply(const std::string& user, const StreamedReply& reply, const std::string& shown,
                    std::string note_key);

    // Events and side channels.
    void listen(bool on, std::string_view why);
    std::string listening_context() const;
    void restarted();

    // Lifecycle.
    Persona persona_for(const std::string& soul, const Approach& approach, const std::string& doing);
    bool greeting_usable(const Persona& persona) const;
    void look(const std::string& soul, const Approach& approach, const std::string& doing);
    void open(const std::string& soul, const Approach& approach, const std::string& doing);
    void close();
    std::string opening_sentence() const;
    void clear_talk();

    // Line checks and notes.
    KnowledgeNote knowledge_notes(std::string_view line, bool help);
    int32_t quest_offer_state() const;
    std::string bracket_note(std::string_view key) const;

    // The judge.
    std::string judge(std::string_view line);
    std::string stock_help_text() const;

    // Menu rows and their actions.
    // The scripted answer to a row, by its key; nothing when the row has
    // none (the model answers it) or none is left.
    std::optional<RowOutcome> act_on_row(std::string_view key) const;
    std::optional<RowOutcome> help_row(const std::string& key) const;
    std::optional<RowOutcome> accept_row(const std::string& key) const;
    std::optional<RowOutcome> dictate_row(const std::string& key) const;
    std::optional<RowOutcome> letter_row(const std::string& key) const;
    std::optional<RowOutcome> more_row(const std::string& key) const;
    std::optional<RowOutcome> remind_row(const std::string& key) const;
    std::optional<RowOutcome> pry_row(const std::string& key) const;
    std::optional<RowOutcome> about_row(const std::string& key) const;
    std::optional<RowOutcome> ask_row(const std::string& key) const;
    std::optional<RowOutcome> alms_row(const std::string& key) const;
    std::optional<RowOutcome> gift_row(const std::string& key) const;
    std::optional<RowOutcome> topic_row(const std::string& key) const;
    std::optional<RowOutcome> remark_row(const std::string& key) const;
    std::optional<RowOutcome> apologise_row(const std::string& key) const;
    std::optional<RowOutcome> errand_choice_row(const std::string& key) const;
    bool answer_picked(std::string_view line, bool spoken);
    std::vector<std::pair<std::string, std::string>> gifts() const;
    std::optional<RowOutcome> letter_way(int32_t part, int32_t action, std::string_view key) const;

    // Errands.
    bool offers_help(std::string_view line);
    void apply_command(std::string_view command);
    PersonaUpdate after_command(std::string_view command);
    void settle_errand(PersonaUpdate next);

    // Offering rows.
    void offer_rows();
    std::vector<MenuOption> row_list(bool no_standard, int limit);
    void add_rows(std::vector<MenuOption> rows);
    void add_row(std::string key, std::string text);
    void write_opening_rows(const Persona& persona);
    void queue_row_guesses();
    bool topic_open(const TopicRow& topic) const;
    bool topics_withheld() const;
    std::vector<MenuOption> dictation_rows() const;
    std::vector<MenuOption> standard_menu(std::size_t room) const;

    // Speculation and folding.
    std::optional<bool> look_ahead(const std::function<bool()>& should_stop);
    std::optional<std::string> guess_message(const MenuOption& row) const;
    void schedule_fold();
    bool fold(const std::function<bool()>& should_stop);

    // Collaborators and settings.
    Llm& llm_;
    Prefiller* prefiller_;
    Options options_;
    Clock clock_;
    ModChannel mod_;
    SessionHooks hooks_;
    PersonaLoader persona_loader_;
    std::string world_;
    KnowledgeBase* knowledge_ = nullptr;
    bool menu_on_ = false;
    bool guessing_ = false;
    bool voiced_ = false;
    int64_t partial_interval_ms_ = 100;
    int64_t look_delay_ms_ = 1500;

    // The soul being talked to, and the talk so far.
    bool in_conversation_ = false;
    Talk talk_;

    // Menu rows and picks.
    Menu menu_;

    // The ear.
    bool listening_ = false;
    std::string heard_text_;
    bool heard_done_ = false;
    std::optional<TimePoint> heard_at_;  // when heard text was last sent

    // Work done ahead.
    LookAhead ahead_;
};

}  // namespace ostrevane
