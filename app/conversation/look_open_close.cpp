// A conversation's moments: the look before it, its opening and its close,
// and a restarted game ending whatever was open.

#include <chrono>

#include "app/conversation/prefiller.h"
#include "app/conversation/session.h"
#include "app/conversation/session_util.h"
#include "app/souls/scene.h"
#include "app/souls/sheet.h"

namespace ostrevane {

namespace {

bool has_command(const ErrandSituation& errand, std::string_view command) {
    return std::find(errand.opening_commands.begin(), errand.opening_commands.end(), command) !=
           errand.opening_commands.end();
}

// Three items give "a, b and c", two give "a and b", and an empty list gives an empty string.
std::string and_list(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

}  // namespace

// Opening commands rule the plain greeting out unless the errand brings a visit_greeting of its
// own, which open() then says in its place. When this is false, open() has the line generated.
bool Session::greeting_usable(const Persona& persona) const {
    return !persona.greeting.empty() &&
           (persona.errand.opening_commands.empty() || !persona.errand.visit_greeting.empty());
}

// A record of another soul is forgotten before the loader is handed talk_.record(), so one soul is
// never loaded with another's memories. Without a loader, or when it returns nothing, the stranger
// persona stands in.
Persona Session::persona_for(const std::string& soul, const Approach& approach, const std::string& doing) {
    if (talk_.record().npc == soul) {
        if (!talk_.record().memory_complete) log("the save's record of " + soul + " arrived without its end");
    } else {
        if (!talk_.record().npc.empty())
            log("the save's record is of " + talk_.record().npc + ", not " + soul + ", so it is not used");
        talk_.forget_record();
    }
    if (persona_loader_)
        if (std::optional<Persona> persona = persona_loader_(soul, approach, doing, talk_.record())) return *persona;
    return stranger_persona();
}

void Session::look(const std::string& soul, const Approach& approach, const std::string& doing) {
    if (in_conversation_) return;
    Persona p = persona_for(soul, approach, doing);
    // A repeated look at the same soul with an unchanged sheet stops here, so the opening being
    // prepared is kept and the look's deadline does not start over.
    if (ahead_.opening && ahead_.opening->soul == soul && ahead_.opening->persona.sheet == p.sheet) return;
    if (menu_on_) write_opening_rows(p);
    if (ahead_.look_at(soul) && hooks_.flush_voice) hooks_.flush_voice();
    ahead_.look_lasts_from(clock_() + std::chrono::milliseconds(look_delay_ms_));
    ahead_.made_ahead.reset();
    if (hooks_.make_ahead && greeting_usable(p)) ahead_.made_ahead.emplace(split_paragraphs(p.greeting), p.voice);
    if (!guessing_) return;

    // A finished line from the previous look is put by before reset() would lose it. A sheet_only
    // opening holds no line worth keeping.
    if (ahead_.opening && ahead_.opening->finished && !ahead_.opening->sheet_only)
        ahead_.keep_opening(std::move(*ahead_.opening));
    ahead_.opening.reset();
    const std::string start = "looked at " + p.name + " (" + soul + ")" +
                              (talk_.record().met >= 2 ? ", met before" : ", a first meeting");
    if (std::optional<OpeningGuess> kept = ahead_.take_kept_opening(soul, p.sheet)) {
        ahead_.opening = std::move(kept);
        log(start + "; their opening line was guessed on an earlier look, and is kept");
        return;
    }
    // An exact written greeting leaves no line to guess. At most the sheet is prepared, and only
    // when there is a prefiller that has not warmed it yet.
    if (p.greeting_exact && greeting_usable(p)) {
        if (prefiller_ && !prefiller_->warmed(p)) {
            log(start + "; a line is written for this, so only their sheet is read in ahead");
            OpeningGuess guess;
            guess.soul = soul;
            guess.persona = std::move(p);
            guess.sheet_only = true;
            ahead_.opening = std::move(guess);
        }
        return;
    }
    // Tested in this order: no greeting at all, then opening commands, and what remains is a
    // usable greeting that is not marked exact.
    const std::string reason = p.greeting.empty()                      ? "nothing is written for them"
                               : !p.errand.opening_commands.empty() ? "the quest settles on the line"
                                   : "the written line knows nothing of the state they are met in";
    log(start + "; " + reason + ", so their opening line is guessed ahead");
    OpeningGuess guess;
    guess.soul = soul;
    guess.persona = std::move(p);
    ahead_.opening = std::move(guess);
}

std::string Session::opening_sentence() const {
    std::string s = "talking to " + talk_.persona().name + " (" + talk_.soul() + ")";
    if (!talk_.persona().clause.empty()) s += ", caught " + talk_.persona().clause;
    const Quest& quest = talk_.persona().quest;
    if (!quest.quest_id.empty())
        s += (quest.role == kRoleGiver ? ", who asks for " : ", who holds ") + quest.item_name + " (" +
             quest.quest_id + ")";
    if (!talk_.persona().errand.question.empty()) s += ", listening for a yes";
    std::vector<std::string> written;
    const OfferLines& offer = talk_.persona().offer;
    // Help is named only when there is no offer, so the log never lists both.
    if (!offer.offer.empty()) written.push_back("the offer");
    else if (!offer.help.empty()) written.push_back("help");
    if (!offer.about.empty()) written.push_back("about");
    if (!offer.topics.empty())
        written.push_back(std::to_string(offer.topics.size()) + (offer.topics.size() == 1 ? " topic" : " topics"));
    if (!written.empty()) s += ", with written answers for " + and_list(written);
    const std::string_view daypart = daypart_of(talk_.approach().hour);
    if (!daypart.empty()) s += ", " + std::string(daypart);
    const std::string_view sky = sky_of(talk_.approach().rain);
    if (!sky.empty()) s += ", " + std::string(sky);
    if (knowledge_) {
        // If the count throws, the error is logged and items stays 0, so a failing knowledge base
        // does not stop the conversation from opening.
        std::size_t items = 0;
        try {
            items = knowledge_->item_count(talk_.soul());
        } catch (const std::exception& e) {
            log(std::string("knowledge: ") + e.what());
        }
        s += items > 0 ? ", knowing " + std::to_string(items) + " things" : ", with no knowledge base";
    }
    if (!talk_.record().npc.empty()) {
        // The present meeting is taken off the count: met at 3 gives "met 2 times before", and met
        // at 1 gives "a first meeting".
        const int32_t before = talk_.record().met - 1;
        if (before > 0) s += ", met " + std::to_string(before) + (before == 1 ? " time" : " times") + " before";
        else s += ", a first meeting";
        // One note is left out of the figure, so 5 notes read as "4 entries remembered". The test
        // for two also keeps the unsigned subtraction from wrapping on an empty list.
        if (talk_.record().notes.size() >= 2)
            s += " (" + std::to_string(talk_.record().notes.size() - 1) + " entries remembered)";
    }
    return s;
}

// What one talk builds up and neither the next talk nor idle time may see.
void Session::clear_talk() {
    mod_.closing_line.clear();
    talk_.clear_talk();
    menu_.clear_talk();
    ahead_.drop_guesses();
}

// Clears what the last talk left, loads the persona, settles the opening prepared during the look
// and applies the errand's opening commands. The first line then comes from one of three sources:
// the finished guess, a generated line, or the written greeting.
void Session::open(const std::string& soul, const Approach& approach, const std::string& doing) {
    listen(false, "a conversation opened");
    in_conversation_ = true;
    mod_.open_talk();
    menu_.reset_letter();
    // Must come before the opening guess is queued below, because it drops the queued guesses and
    // would count that one as wasted.
    clear_talk();
    talk_.open(soul, approach, doing);
    ahead_.made_ahead.reset();
    if (ahead_.look_at(soul) && hooks_.flush_voice) hooks_.flush_voice();
    talk_.set_persona(persona_for(soul, approach, doing));

    bool guess_taken = false;
    if (ahead_.opening) {
        OpeningGuess& g = *ahead_.opening;
        // The sheet is compared as well as the soul, since a line guessed from a different sheet
        // may no longer suit how they stand now.
        const bool fits = g.soul == soul && g.persona.sheet == talk_.persona().sheet;
        if (g.sheet_only) {
            // only the sheet was read in; nothing to take
        } else if (fits && !g.finished) {
            std::string s = "their opening line was still being guessed when the player pressed, so " +
                            std::string(greeting_usable(talk_.persona()) ? "the written line is said and the guess dropped"
                                                                  : "it is generated from where the guess got to") +
                            " (taken up " + std::to_string(g.taken_up) + " times, stopped " +
                            std::to_string(g.stopped) + " times";
            const std::size_t cached = llm_.cached_prefix_tokens();
            s += cached > 0 ? ", " + std::to_string(cached) + " tokens in the cache)" : ")";
            log(s);
        } else if (fits) {
            // The message is left empty, which is the text answer() is given below and the one
            // take_ready() would have to match.
            Guess guess;
            guess.reply = g.line;
            guess.timing = g.timing;
            guess.ready = true;
            ahead_.queue(std::move(guess));
            guess_taken = true;
        } else if (g.finished) {
            log("the opening line guessed for " + g.persona.name +
                (g.soul == soul ? " no longer fits" : " is not wanted") + ", and is kept for a later look");
            // g refers into ahead_.opening, so it is moved out before the reset() below destroys
            // it.
            ahead_.keep_opening(std::move(g));
        }
        ahead_.opening.reset();
    }

    // Walks a copy, so the loop stays valid even if applying a command changes the persona the
    // list belongs to.
    for (const std::string& command : std::vector<std::string>(talk_.persona().errand.opening_commands))
        apply_command(command);
    if (has_command(talk_.persona().errand, "complete")) talk_.drop_reminder();

    log(opening_sentence());

    // A finished guess wins over a written greeting that is merely usable; that greeting is said
    // only when the guess was not ready in time.
    if (guess_taken) {
        log("their opening line was guessed while the player looked at them, and is said at once");
        answer("", false);
        return;
    }
    if (!greeting_usable(talk_.persona())) {
        if (!talk_.persona().errand.opening_commands.empty())
            log("the quest settles on this turn and no line is written for it, so the opening line is generated");
        if (prefiller_ && !prefiller_->warmed(talk_.persona()))
            log(talk_.persona().name + " was not warmed, so this conversation opens slowly");
        answer("", false);
        return;
    }
    bool another = false;
    if (!talk_.persona().errand.visit_greeting.empty()) {
        talk_.set_greeting(talk_.persona().errand.visit_greeting);
        log(talk_.persona().errand.opening_commands.empty()
                ? "the errand is open between them, so the opening line is the one written for that visit"
                : "the quest settles on this turn, on the line written for it");
    }
    if (has_command(talk_.persona().errand, "complete")) {
        // Copied before after_command() runs, so that the thanks below belong to the quest just
        // completed.
        const Quest finished = talk_.persona().quest;
        PersonaUpdate next = after_command("complete");
        another = next.another;
        if (!another) {
            if (next.closes) mod_.close_after_reply();
        } else {
            // With another quest to follow, the greeting becomes two paragraphs: the onward
            // thanks, or the plain greeting where none is written, and then the next quest's
            // offer.
            std::string greeting = finished.thanks_onward.empty() ? talk_.persona().greeting : finished.thanks_onward;
            talk_.set_greeting(greeting + "\n\n" + next.persona.offer.offer);
            // Rows held earlier give way to the answers to the new offer. Those without text are
            // left out, and "help" is spent so that it does not come up again beside them.
            menu_.clear_held();
            const OfferLines& o = next.persona.offer;
            if (!o.accept_row.empty()) menu_.hold({0, "accept", o.accept_row});
            if (!o.more_row.empty()) menu_.hold({0, "more", o.more_row});
            if (!o.more_2_row.empty()) menu_.hold({0, "more_2", o.more_2_row});
            menu_.spend("help");
        }
        settle_errand(std::move(next));
    }
    say_greeting();
    // Done after say_greeting(), as it retags the last note, and after settle_errand(), as the
    // quest id is read from the current persona.
    if (another) talk_.retag_last_note("quest:" + talk_.persona().quest.quest_id);
}

// Does nothing when no conversation is open. The record is forgotten last, so schedule_fold()
// still finds it in talk_.
void Session::close() {
    if (!in_conversation_) return;
    listen(false, "the conversation ended");
    in_conversation_ = false;
    talk_.clear_history();
    clear_talk();
    log("conversation over");
    schedule_fold();
    talk_.forget_record();
}

// Runs neither clear_talk() nor schedule_fold(); rows and guesses left from the broken-off talk
// are cleared by the next open().
void Session::restarted() {
    in_conversation_ = false;
    talk_.clear_history();
    mod_.restart();
    log("the game restarted, counting turns from one again");
}

}  // namespace ostrevane
