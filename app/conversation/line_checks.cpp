// What is checked and added before the model hears a player's line: the
// deflection filter, the bracketed notes of some rows, the knowledge note.

#include "app/common/text.h"
#include "app/conversation/session.h"
#include "app/conversation/session_util.h"
#include "app/souls/words.h"

namespace ostrevane {

const std::array<std::string_view, 4> deflection_replies = {
    "That's not a thing I'll talk about. Was there something else?",
    "I've nothing to say on that, and I'd thank you not to ask. Anything else?",
    "Not with me, you don't. Ask me something else or be on your way.",
    "I keep my tongue off that, and so should you. What else is there?",
};

namespace {

// Plain ranges do not depend on the locale. Bytes of accented UTF-8 letters are not letters here,
// so they end a word.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Works on a lowercased copy in two passes: exempt place names are blanked out, then each stem is
// looked for at the start of a word and the whole word compared with the stem's listed forms. With
// a stem "cook" and the forms "cook" and "cooks", "cooks" would match, while "cooking" and
// "precook" would not.
bool should_deflect(std::string_view line) {
    std::string lowered = lowercase(line);
    for (std::string_view place : deflect_exempt_places()) {
        // An empty string is found at every position, so empty entries are skipped here and among
        // the stems.
        if (place.empty()) continue;
        // Spaces of the same length keep the remaining words apart, so blanking a name cannot join
        // its neighbours into a new word.
        for (std::size_t at = lowered.find(place); at != std::string::npos; at = lowered.find(place, at + 1))
            lowered.replace(at, place.size(), std::string(place.size(), ' '));
    }
    for (const DeflectStem& stem : deflect_stems()) {
        if (stem.stem.empty()) continue;
        for (std::size_t at = lowered.find(stem.stem); at != std::string::npos;
             at = lowered.find(stem.stem, at + 1)) {
            // A letter just before means the stem sits inside a longer word; the search goes on
            // from the next position.
            if (at > 0 && ascii_letter(lowered[at - 1])) continue;
            std::size_t end = at;
            while (end < lowered.size() && ascii_letter(lowered[end])) ++end;
            const std::string_view word = std::string_view(lowered).substr(at, end - at);
            for (std::string_view form : stem.forms)
                if (word == form) return true;
        }
    }
    return false;
}

// 0: this persona has no quest to give. 3: there is one, but no question is open on it. 2: it has
// already come up, through the help row or a recent note whose key starts with "quest:". 1: it is
// still to be raised. The missing question is tested first, so 3 wins over 2.
int32_t Session::quest_offer_state() const {
    const Quest& quest = talk_.persona().quest;
    if (quest.quest_id.empty() || quest.role != kRoleGiver) return 0;
    if (talk_.persona().errand.question.empty()) return 3;
    if (menu_.used("help")) return 2;
    for (const auto& [key, reply] : talk_.recent_notes())
        if (key.starts_with("quest:")) return 2;
    return 1;
}

// An offer of help is answered from the persona's quest without searching the knowledge base,
// though a base must still be set. Other lines are looked up together with the recent notes, and
// the result is then gated by what this persona may say.
KnowledgeNote Session::knowledge_notes(std::string_view line, bool help) {
    if (!knowledge_ || line.empty()) return {};
    const Quest& quest = talk_.persona().quest;
    if (help) return help_offer_note(quest.quest_id, quest.offer, quest.reward_groschen, quest_offer_state());
    // The knowledge base is a help, never a condition: when it fails the
    // turn goes on from the sheet alone.
    try {
        std::vector<KnowledgeTurn> turns;
        for (const auto& [key, reply] : talk_.recent_notes()) turns.push_back({key, reply});
        KnowledgeNote notes = knowledge_->notes_for(talk_.soul(), line, talk_.persona().offer.trust, turns);
        // For anyone but the giver the quest's id and offer are passed as empty strings, so the
        // gate is not told of an offer that is not theirs to make.
        const bool gives = !quest.quest_id.empty() && quest.role == kRoleGiver;
        return gate_note(std::move(notes), talk_.persona().offer.kb_gate, gives ? quest.quest_id : "",
                         gives ? quest.offer : "", quest_offer_state() == 2, talk_.persona().offer.remind);
    } catch (const std::exception& e) {
        log(std::string("knowledge: ") + e.what());
        return {};
    }
}

// Each note begins with a space so it can be appended directly to the player's line. An unknown
// key gives an empty string, which adds nothing.
std::string Session::bracket_note(std::string_view key) const {
    if (key == "about") {
        // The first telling needs no note; either the persona's record or a used row marks a
        // repeat.
        if (talk_.persona().offer.about_told || menu_.used("about"))
            return " [You have told them about yourself before; do not say it again word for word.]";
        return "";
    }
    if (key == "give_up")
        return " [They have just told you they are giving up the errand you asked of them; they will not do it. "
               "It is over between you from here. Answer as you would, in a line or two, and ask nothing more of "
               "them.]";
    if (key == "accept_again")
        return " [They have just agreed to take it up again the way you have put it to them. Answer as you "
               "would, in a line or two, and let them go to it.]";
    return "";
}

}  // namespace ostrevane
