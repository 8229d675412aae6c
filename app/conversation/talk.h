#pragma once

// The soul being talked to and what has passed between them in this talk:
// who they are and how the player came to them, their sheet, what the save
// remembers of them, the lines so far, the last notes the model was given
// and the souls the talk has named. The Session's stages read it freely;
// every change goes through here. Copyable, so rows can be written ahead as
// if for another sheet and the talk put back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/game/approach.h"
#include "app/game/save_records.h"
#include "app/models/llm.h"
#include "app/souls/persona.h"

namespace ostrevane {

// The soul after a command that ends its errand.
struct PersonaUpdate {
    Persona persona;
    bool closes = false;   // the errand ended
    bool another = false;  // another errand is on offer now
    bool changed = false;  // the sheet changed
};

class Talk {
public:
    // The last notes kept for the knowledge check.
    static constexpr std::size_t kRecentNotes = 8;

    // Who, and how the player came to them.
    const std::string& soul() const { return soul_; }
    const Approach& approach() const { return approach_; }
    const std::string& doing() const { return doing_; }
    // The alms the player came with, one letter each; a row spends its letter.
    const std::string& alms_wishes() const { return approach_.alms; }
    // A new talk with soul: everything of the last talk goes but the save's
    // record, which the caller checks against the soul.
    void open(std::string soul, const Approach& approach, std::string doing);
    // What one talk builds up and neither the next talk nor idle time may
    // see; the lines so far stay until clear_history.
    void clear_talk();

    // The sheet.
    const Persona& persona() const { return persona_; }
    void set_persona(Persona persona) { persona_ = std::move(persona); }
    void set_greeting(std::string greeting) { persona_.greeting = std::move(greeting); }
    // The errand's yes-or-no question; empty once it is answered.
    void set_question(std::string question) { persona_.errand.question = std::move(question); }
    // The errand's reminder is said once.
    void drop_reminder() { persona_.offer.remind.clear(); }
    // Takes the errand, quest and offer of the sheet after a settled errand;
    // the name, voice and greeting stay.
    void settle(Persona next);
    // A settlement held until the reply that brings it has been written.
    void hold_settlement(PersonaUpdate next) { settlement_ = std::move(next); }
    std::optional<PersonaUpdate> take_settlement() { return std::exchange(settlement_, std::nullopt); }

    // What the save remembers of them.
    const SoulRecord& record() const { return record_; }
    void set_record(SoulRecord record) { record_ = std::move(record); }
    void forget_record() { record_ = SoulRecord{}; }
    // One memory of the save's list; false when it is of another soul.
    bool add_memory(const MemoryEntry& entry);
    // The save's keys of what they know; those of another soul are dropped.
    void add_known(const KnownEntry& known);
    // The giver's quest done, in the manner given (empty: none said). A
    // record that named nobody becomes this soul's.
    void finish_quest(const std::string& quest_id, const std::string& manner);

    // The lines so far.
    const std::vector<Message>& history() const { return history_; }
    const Message& add_message(std::string role, std::string content);
    void clear_history() { history_.clear(); }

    // The last lines the model was given notes on: (note key, reply).
    const std::vector<std::pair<std::string, std::string>>& recent_notes() const { return recent_notes_; }
    void add_note(std::string key, std::string reply);
    // The last note was of the quest now on offer.
    void retag_last_note(std::string key);

    // The souls the talk has named; true when this one is new.
    const std::vector<std::string>& heard_of() const { return heard_of_; }
    bool hear_of(const std::string& id);
    void forget_heard() { heard_of_.clear(); }
    // The save knows the person, the talk named them, or it is this soul.
    bool knows(const std::string& person) const;

    // The player's line typed in the game, until it has been spoken.
    const std::string& player_line() const { return player_line_; }
    void set_player_line(std::string line) { player_line_ = std::move(line); }
    void clear_player_line() { player_line_.clear(); }
    // The last reply as it went to the voice; empty when none did.
    const std::string& voiced_reply() const { return voiced_reply_; }
    void set_voiced_reply(std::string reply) { voiced_reply_ = std::move(reply); }

private:
    std::string soul_;
    Approach approach_;
    std::string doing_;
    Persona persona_;
    std::optional<PersonaUpdate> settlement_;
    SoulRecord record_;
    std::vector<Message> history_;
    std::vector<std::pair<std::string, std::string>> recent_notes_;
    std::vector<std::string> heard_of_;
    std::string player_line_;
    std::string voiced_reply_;
};

}  // namespace ostrevane
