/*
 * Keeps the state of one talk beside the save's record of the soul, which has its own lifetime.
 * Opening a talk clears the lines, notes, named souls and any held settlement, but leaves the
 * record and the persona for the caller to replace. Memories and known keys enter the record only
 * when they name its soul, so the record has to be set before they arrive. What the soul knows is
 * then answered from both sides, the record's keys and the names heard in the talk.
 */
#include "app/conversation/talk.h"

#include "app/conversation/session_util.h"

namespace ostrevane {

namespace {

// Replaces the value of an id already present, or appends a new pair, so that each id set through
// here keeps a single entry.
void set_pair(std::vector<std::pair<std::string, std::string>>& pairs, const std::string& id, const std::string& value) {
    for (auto& [key, old] : pairs)
        if (key == id) {
            old = value;
            return;
        }
    pairs.emplace_back(id, value);
}

}  // namespace

void Talk::open(std::string soul, const Approach& approach, std::string doing) {
    history_.clear();
    settlement_.reset();
    clear_talk();
    heard_of_.clear();
    soul_ = std::move(soul);
    approach_ = approach;
    doing_ = std::move(doing);
}

void Talk::clear_talk() {
    player_line_.clear();
    voiced_reply_.clear();
    recent_notes_.clear();
}

void Talk::settle(Persona next) {
    persona_.sheet = std::move(next.sheet);
    persona_.parts = std::move(next.parts);
    persona_.errand = std::move(next.errand);
    // Belongs to the start of a visit, so it is emptied here even if the new sheet brings it; the
    // same goes for the visit greeting and the reminder.
    persona_.errand.opening_commands.clear();
    persona_.errand.visit_greeting.clear();
    persona_.quest = std::move(next.quest);
    persona_.offer = std::move(next.offer);
    persona_.offer.remind.clear();
}

bool Talk::add_memory(const MemoryEntry& entry) {
    if (entry.npc != record_.npc) return false;
    // The end entry only marks the list complete; it adds no note of its own.
    if (entry.end) record_.memory_complete = true;
    else record_.notes.push_back({entry.kind, entry.time, entry.text});
    return true;
}

void Talk::add_known(const KnownEntry& known) {
    if (known.npc != record_.npc) return;
    for (const std::string& key : known.keys)
        if (!contains(record_.known, key)) record_.known.push_back(key);
}

void Talk::finish_quest(const std::string& quest_id, const std::string& manner) {
    // With no record for anyone, the soul being talked to takes it over. It is marked complete
    // because no memories are awaited for it.
    if (record_.npc.empty()) {
        record_.npc = soul_;
        record_.memory_complete = true;
    }
    set_pair(record_.quest_states, quest_id, "done");
    if (!manner.empty()) set_pair(record_.quest_hows, quest_id, manner);
    if (record_.quest == quest_id) record_.facts.done = true;
}

const Message& Talk::add_message(std::string role, std::string content) {
    history_.push_back({std::move(role), std::move(content)});
    // The reference points into history_, so it holds only until the next change to the history.
    return history_.back();
}

void Talk::add_note(std::string key, std::string reply) {
    // The oldest notes fall out past kRecentNotes: with 8 kept, a ninth removes the first.
    recent_notes_.emplace_back(std::move(key), std::move(reply));
    while (recent_notes_.size() > kRecentNotes) recent_notes_.erase(recent_notes_.begin());
}

void Talk::retag_last_note(std::string key) {
    if (!recent_notes_.empty()) recent_notes_.back().first = std::move(key);
}

bool Talk::hear_of(const std::string& id) {
    if (contains(heard_of_, id)) return false;
    heard_of_.push_back(id);
    return true;
}

bool Talk::knows(const std::string& person) const {
    return person == soul_ || contains(record_.known, person) || contains(heard_of_, person);
}

}  // namespace ostrevane
