// A soul's errand in conversation: the player offering help, the errand
// commands, and the soul after a command that ends the errand.

#include <cstdio>

#include "app/conversation/session.h"
#include "app/conversation/session_util.h"

namespace ostrevane {

namespace {

std::string manner_of(std::string_view command) {
    if (command == "lie") return "lied";
    if (command == "keep") return "kept";
    if (command == "quiet") return "quiet";
    if (command == "confess") return "dead";
    if (command == "abandon") return "abandoned";
    return "";
}

void set_pair(std::vector<std::pair<std::string, std::string>>& pairs, const std::string& id, const std::string& value) {
    for (auto& [key, old] : pairs)
        if (key == id) {
            old = value;
            return;
        }
    pairs.emplace_back(id, value);
}

}  // namespace

bool Session::offers_help(std::string_view line) {
    if (!knowledge_ || line.empty()) return false;
    float best = 0.0f;
    bool yes = false;
    try {
        yes = knowledge_->closest_ask(line, &best);
    } catch (const std::exception& e) {
        log(std::string("knowledge: ") + e.what());
        return false;
    }
    if (!yes) return false;
    char score[32];
    std::snprintf(score, sizeof score, "%.2f", static_cast<double>(best));
    log("\"" + first_bytes(line, 40) + "\" offers help (" + score + "), so the quest comes before anything they know");
    return true;
}

void Session::apply_command(std::string_view command_view) {
    const std::string c(command_view);
    const Quest& quest = persona_.quest;
    if (quest.quest_id.empty()) return;
    mod_.carry_quest_command(quest.quest_id, c);
    bool open = false;
    for (const ErrandChoice& choice : persona_.errand.rows)
        if (choice.after_yes && menu_.unused(choice.intent)) open = true;
    if (c == "accept" && quest.letter_ready()) {
        menu_.offer_dictation();
    } else if (c == "accept" && open) {
        log("the yes leaves the conversation open for the rows laid after it");
    } else if (c == "accept" || c == "named") {
        mod_.close_after_reply();
    }
    if (c.starts_with("wrote_") || c == "fast_travel") mod_.close_after_reply();
    log("quest " + quest.quest_id + ": " + c);
    if (hooks_.quest_fact) hooks_.quest_fact(quest.quest_id, c);
}

PersonaUpdate Session::after_command(std::string_view command) {
    PersonaUpdate result;
    const Quest q = persona_.quest;
    if (q.quest_id.empty() || q.role != kRoleGiver) return result;
    result.closes = true;
    const std::string manner = manner_of(command);
    if (record_.npc.empty()) {
        record_.npc = soul_;
        record_.memory_complete = true;
    }
    set_pair(record_.quest_states, q.quest_id, "done");
    if (!manner.empty()) set_pair(record_.quest_hows, q.quest_id, manner);
    if (record_.quest == q.quest_id) record_.facts.done = true;
    result.persona = persona_for(soul_, approach_, doing_);
    const Persona& p = result.persona;
    const bool settled = p.quest.quest_id == q.quest_id && p.errand.rows.empty() && p.errand.question.empty();
    result.another = !p.quest.quest_id.empty() && p.quest.quest_id != q.quest_id && p.quest.role == kRoleGiver &&
                     !p.offer.offer.empty() && !p.errand.question.empty();
    result.changed = settled || result.another;
    return result;
}

void Session::settle_errand(PersonaUpdate next) {
    if (!next.changed) {
        persona_.offer.remind.clear();
        return;
    }
    Persona& p = next.persona;
    persona_.sheet = std::move(p.sheet);
    persona_.parts = std::move(p.parts);
    persona_.errand = std::move(p.errand);
    persona_.errand.opening_commands.clear();
    persona_.errand.visit_greeting.clear();
    persona_.quest = std::move(p.quest);
    persona_.offer = std::move(p.offer);
    persona_.offer.remind.clear();
    if (next.another) {
        log("the errand is settled, and " + persona_.name + " has " +
            (persona_.quest.name.empty() ? std::string("another errand") : persona_.quest.name) + " (" +
            persona_.quest.quest_id + ") to ask next: its offer is said with the thanks");
    } else {
        log("the errand is settled, and the rest of the conversation is planned as after it");
    }
}

}  // namespace ostrevane
