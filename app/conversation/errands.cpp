// A soul's errand in conversation: the player offering help, the errand
// commands, and the soul after a command that ends the errand.

#include <cstdio>

#include "app/conversation/session.h"
#include "app/conversation/session_util.h"

namespace ostrevane {

namespace {

// The word after_command hands to finish_quest for how the errand ended. A command outside these
// five gives an empty string, and the quest is finished with that all the same.
std::string manner_of(std::string_view command) {
    if (command == "lie") return "lied";
    if (command == "keep") return "kept";
    if (command == "quiet") return "quiet";
    if (command == "confess") return "dead";
    if (command == "abandon") return "abandoned";
    return "";
}

}  // namespace

// No knowledge, an empty line and a closest_ask that throws all count as no offer; the last also
// leaves a line in the log.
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
    const Quest& quest = talk_.persona().quest;
    if (quest.quest_id.empty()) return;
    mod_.carry_quest_command(quest.quest_id, c);
    // One row laid after the yes, with its intent still unused in the menu, is enough to keep the
    // conversation open on "accept".
    bool open = false;
    for (const ErrandChoice& choice : talk_.persona().errand.rows)
        if (choice.after_yes && menu_.unused(choice.intent)) open = true;
    // The order decides: a ready letter wins over open rows, and neither case closes the
    // conversation here. "named" closes it even when rows are open, since only "accept" looks at
    // them.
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
    // A copy, so the old quest's id can still be compared below once finish_quest and persona_for
    // have run.
    const Quest q = talk_.persona().quest;
    if (q.quest_id.empty() || q.role != kRoleGiver) return result;
    result.closes = true;
    const std::string manner = manner_of(command);
    talk_.finish_quest(q.quest_id, manner);
    result.persona = persona_for(talk_.soul(), talk_.approach(), talk_.doing());
    const Persona& p = result.persona;
    // Settled means the same quest comes back with no rows and no question; another means a
    // different quest this soul gives, with both an offer and a question. If neither holds,
    // changed is false and settle_errand only drops the reminder, though closes is already true.
    const bool settled = p.quest.quest_id == q.quest_id && p.errand.rows.empty() && p.errand.question.empty();
    result.another = !p.quest.quest_id.empty() && p.quest.quest_id != q.quest_id && p.quest.role == kRoleGiver &&
                     !p.offer.offer.empty() && !p.errand.question.empty();
    result.changed = settled || result.another;
    return result;
}

void Session::settle_errand(PersonaUpdate next) {
    if (!next.changed) {
        talk_.drop_reminder();
        return;
    }
    // The persona is moved into talk_ here, so the log lines below read it from there and not from
    // next.
    talk_.settle(std::move(next.persona));
    if (next.another) {
        log("the errand is settled, and " + talk_.persona().name + " has " +
            (talk_.persona().quest.name.empty() ? std::string("another errand") : talk_.persona().quest.name) + " (" +
            talk_.persona().quest.quest_id + ") to ask next: its offer is said with the thanks");
    } else {
        log("the errand is settled, and the rest of the conversation is planned as after it");
    }
}

}  // namespace ostrevane
