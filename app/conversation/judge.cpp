// Whether the player's line is a yes to the errand on offer.

#include "app/conversation/session.h"
#include "app/conversation/session_util.h"
#include "app/souls/prompt.h"
#include "app/souls/yes_no.h"

namespace ostrevane {

namespace {

constexpr std::string_view kStockHelp = "Is there anything I can help you with?";

}  // namespace

// The persona's own wording wins; the stock sentence stands in when it has none.
std::string Session::stock_help_text() const {
    return talk_.persona().offer.help_row.empty() ? std::string(kStockHelp) : talk_.persona().offer.help_row;
}

// Returns the errand's direction when the line was taken as a yes, otherwise an empty string. A
// picked menu row is settled without the model where its meaning is plain; typed lines, and picks
// of "agree" or "help" in other words than the stock help line, go to the yes-or-no question.
std::string Session::judge(std::string_view line) {
    if (line.empty()) return "";
    const ErrandSituation& errand = talk_.persona().errand;

    if (!menu_.picked().empty()) {
        for (const ErrandChoice& choice : errand.rows) {
            // Rows with a written reply are passed over; only those the model must answer have
            // their command applied here.
            if (choice.intent != menu_.picked() || !choice.reply.empty()) continue;
            if (menu_.used(choice.intent)) return "";
            log("picked as " + menu_.picked() + ", answered by the model with the command owed");
            // Copied out before apply_command runs, so nothing afterwards depends on choice, which
            // refers into the persona.
            const std::string command = choice.command;
            const bool closes = choice.ends_talk;
            const std::string key = choice.intent;
            if (!command.empty()) apply_command(command);
            menu_.spend(key);
            if (closes) mod_.close_after_reply();
            // Giving up closes the whole errand: every row is spent and the open question cleared,
            // so a later "yes" has nothing to accept.
            if (command == "abandon") {
                for (const ErrandChoice& other : talk_.persona().errand.rows) menu_.spend(other.intent);
                menu_.spend("remind");
                talk_.set_question({});
                talk_.hold_settlement(after_command("abandon"));
            }
            return "";
        }
    }

    // Comes after the rows above because their commands are owed even when no question is open.
    if (errand.question.empty()) return "";

    if (!menu_.picked().empty()) {
        if (menu_.picked() == "accept") {
            log("picked as accept, so the judge was not asked");
            const std::string on_yes = errand.on_yes;
            apply_command(on_yes);
            talk_.set_question({});
            return talk_.persona().errand.direction;
        }
        if (menu_.picked() != "agree" && menu_.picked() != "help") {
            log("picked as " + menu_.picked() + ", so the judge was not asked");
            return "";
        }
        // The help line only asks whether there is something to do, so it cannot be a yes to the
        // errand.
        if (line == kStockHelp || line == stock_help_text()) {
            log("picked as " + menu_.picked() + ", so the judge was not asked");
            return "";
        }
        log("picked as " + menu_.picked() + ", which may be a yes; asking the judge");
    }

    std::string raw;
    Verdict verdict = Verdict::unclear;
    try {
        const Options options = judge_options(options_);
        const std::vector<Message> chat =
            ask_yes_no(make_messages(world_, talk_.persona(), talk_.history(), line), errand.question);
        llm_.chat(chat, options, [&](std::string_view piece) { raw += piece; });
        verdict = read_yes_no(raw);
    } catch (const std::exception& e) {
        // An unreachable judge counts as no yes: nothing is applied and the conversation goes on.
        log(std::string("the judge could not be reached: ") + e.what());
        return "";
    }
    log("judged \"" + first_bytes(line, 40) + "\" as " + std::string(verdict_word(verdict)) + " (" + raw + ")");
    // "No" and "unclear" are treated alike, and the question stays open for a later line.
    if (verdict != Verdict::yes) return "";
    const std::string on_yes = talk_.persona().errand.on_yes;
    apply_command(on_yes);
    talk_.set_question({});
    return talk_.persona().errand.direction;
}

}  // namespace ostrevane
