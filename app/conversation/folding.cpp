// Folding a soul's remembered conversations into one paragraph for the save.

#include "app/conversation/session.h"
#include "app/conversation/speculation_sink.h"
#include "app/game/memory_fold.h"
#include "app/game/memory_text.h"

namespace ostrevane {

// Puts the current soul's fold in the one slot, ahead_.fold, for fold() to work off later. Soul,
// name, revision and count are kept with it, so it does not depend on whose conversation is open
// by then. When fold_prompt gives nothing, a fold already waiting is left alone.
void Session::schedule_fold() {
    std::optional<FoldRequest> request = fold_prompt(talk_.record(), talk_.persona().name, "Zezaz");
    if (!request) return;
    if (ahead_.fold && ahead_.fold->soul != talk_.record().npc)
        log("the fold of " + ahead_.fold->name + "'s " + std::to_string(ahead_.fold->count) +
            " entries is set aside, not done in time; their next conversation asks again");
    FoldOwed owed;
    owed.soul = talk_.record().npc;
    owed.name = talk_.persona().name;
    owed.revision = talk_.record().rev;
    owed.count = static_cast<int32_t>(request->replaced);
    owed.chat = std::move(request->messages);
    ahead_.fold = std::move(owed);
    log(std::to_string(ahead_.fold->count) + " remembered entries of " + ahead_.fold->name +
        " are due to be folded into a paragraph, between looks at the log");
}

// Returns true only when the model was interrupted: the request then stays in ahead_.fold and a
// later call starts it afresh, without the partial paragraph. False means nothing was waiting, or
// the fold was carried, refused or failed, and in those last three cases the slot is emptied.
bool Session::fold(const std::function<bool()>& should_stop) {
    if (!ahead_.fold) return false;
    std::string paragraph;
    try {
        llm_.chat(ahead_.fold->chat, fold_options(options_), background_sink(paragraph, should_stop));
    } catch (const Interrupted&) {
        ++ahead_.fold->stops;
        return true;
    } catch (const std::exception& e) {
        log(std::string("the model could not be reached to fold them: ") + e.what());
        ahead_.fold.reset();
        return false;
    }
    const std::string reason = check_fold(paragraph);
    if (!reason.empty()) {
        log("the paragraph was refused (" + reason + "), so nothing was folded");
        ahead_.fold.reset();
        return false;
    }
    // A reference into ahead_.fold, so the reset has to wait until the log sentence is built.
    const FoldOwed& owed = *ahead_.fold;
    // The revision and count are those of the time the fold was scheduled, not of the record as it
    // is now.
    mod_.carry(memory_line(owed.soul, static_cast<uint32_t>(owed.revision),
                                           static_cast<uint32_t>(owed.count), paragraph));
    std::string sentence = "folded " + std::to_string(owed.count) + " remembered entries of " + owed.name + " into " +
                           std::to_string(count_words(paragraph)) + " words, for the next turn to carry";
    if (owed.stops >= 1) sentence += " (stopped " + std::to_string(owed.stops) + " times by the log)";
    log(sentence);
    ahead_.fold.reset();
    return false;
}

}  // namespace ostrevane
