// Work between events: the sheet read in, the menu rows' replies guessed, the
// looked-at soul's opening made ahead.

#include <chrono>

#include "app/conversation/prefiller.h"
#include "app/conversation/session.h"
#include "app/conversation/session_util.h"
#include "app/conversation/speculation_sink.h"
#include "app/souls/prompt.h"

namespace ostrevane {

namespace {

// One of the two wordings under which an agree or help row can still be guessed while the errand's
// question is open; the other comes from stock_help_text.
constexpr std::string_view kStockHelp = "Is there anything I can help you with?";

}  // namespace

// Builds the message a row would send if pressed, or nullopt when the row must not be guessed.
// With a question open, an accept row "Yes." and the direction "Go to the mill." become "Yes. Go
// to the mill." before the row's bracket note is added. Without a question the row's text goes in
// unchanged, plus that note.
std::optional<std::string> Session::guess_message(const MenuOption& row) const {
    std::string message = row.text;
    const ErrandSituation& errand = talk_.persona().errand;
    if (!errand.question.empty()) {
        if (row.key == "accept") {
            message += " " + errand.direction;
        } else if (row.key == "agree" || row.key == "help") {
            if (row.text != kStockHelp && row.text != stock_help_text()) return std::nullopt;
        }
    }
    message += bracket_note(row.key);
    return message;
}

// Does one piece of background work and returns true when it should be called again. An
// interrupted step also returns true, since its work is still to be done; a failed model call
// returns false, which keeps an unreachable model from being tried in a tight loop.
bool Session::speculate(const std::function<bool()>& should_stop) {
    if (in_conversation_) {
        if (prefiller_ && !prefiller_->warmed(talk_.persona())) {
            bool warm = false;
            try {
                warm = prefiller_->warm_persona(world_, talk_.persona(), should_stop);
            } catch (const std::exception& e) {
                log(std::string("the model could not be reached for a guess: ") + e.what());
                return false;
            }
            if (!warm) return true;
            log(talk_.persona().name + "'s sheet is read in, with the greeting out");
            return idle_work_pending();
        }
        Guess* guess = ahead_.next_unready();
        if (!guess) return false;
        std::string text;
        try {
            const Timing timing = llm_.chat(make_messages(world_, talk_.persona(), talk_.history(), guess->message), options_,
                                            background_sink(text, should_stop));
            // The reply is gathered in a local string and moved in only when the call has ended,
            // with ready set last. An interruption thus throws the partial text away and leaves
            // the guess unready, to be started afresh.
            guess->reply = std::move(text);
            guess->timing = timing;
            guess->ready = true;
            log("guessed the reply to \"" + first_bytes(guess->row_text, 40) + "\" ahead, " +
                std::to_string(timing.output_tokens) + " tokens");
            return idle_work_pending();
        } catch (const Interrupted&) {
            return true;
        } catch (const std::exception& e) {
            log(std::string("the model could not be reached for a guess: ") + e.what());
            ahead_.drop_guesses();  // ready guesses are lost unused: counted as wasted
            return false;
        }
    }
    // An empty result from look_ahead means the look left nothing to do, and the turn passes to
    // the fold.
    if (ahead_.look_has_lasted(clock_()))
        if (std::optional<bool> result = look_ahead(should_stop)) return *result;
    return fold(should_stop);
}

std::optional<bool> Session::look_ahead(const std::function<bool()>& should_stop) {
    if (ahead_.made_ahead) {
        // Moved out and reset before the hook runs, so each line is handed over once even if the
        // model work below is interrupted and taken up again.
        auto [lines, voice] = std::move(*ahead_.made_ahead);
        ahead_.made_ahead.reset();
        if (hooks_.make_ahead)
            for (const std::string& line : lines) hooks_.make_ahead(line, voice);
        log("the look at " + ahead_.looked_at() + " has lasted, so their greeting is being made ahead");
        // Handing the lines over counts as a step of its own; the caller comes back for the
        // opening, which can then be interrupted separately.
        if (!lines.empty() && ahead_.opening && !ahead_.opening->finished) return true;
    }
    if (!ahead_.opening || ahead_.opening->finished) return std::nullopt;
    // g refers into ahead_.opening, so it must not be used after the resets in the handlers below.
    // Those resets drop a failed opening instead of retrying it; an interrupted one stays and is
    // counted in stopped.
    OpeningGuess& g = *ahead_.opening;
    ++g.taken_up;
    if (!g.sheet_only) {
        std::string text;
        try {
            const Timing timing = llm_.chat(make_messages(world_, g.persona, {}, ""), options_,
                                            background_sink(text, should_stop));
            g.line = std::move(text);
            g.timing = timing;
            g.finished = true;
            // The model has just read this persona's prompt to write the opening, so the prefiller
            // need not read it in again.
            if (prefiller_) prefiller_->mark_warmed(g.persona);
            log("guessed " + g.persona.name + "'s opening line ahead, " + std::to_string(timing.output_tokens) +
                " tokens");
            return false;
        } catch (const Interrupted&) {
            ++g.stopped;
            return true;
        } catch (const std::exception& e) {
            log(std::string("the model could not be reached for a guess: ") + e.what());
            ahead_.opening.reset();
            return false;
        }
    }
    bool warm = false;
    try {
        // With no prefiller there is nothing to read in, and the opening counts as finished at
        // once.
        warm = !prefiller_ || prefiller_->warm_persona(world_, g.persona, should_stop);
    } catch (const std::exception& e) {
        log(std::string("the model could not be reached for a guess: ") + e.what());
        ahead_.opening.reset();
        return false;
    }
    if (!warm) {
        ++g.stopped;
        return true;
    }
    g.finished = true;
    log(g.persona.name + "'s sheet is read in");
    return false;
}

}  // namespace ostrevane
