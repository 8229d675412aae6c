// The menu offered after each reply, and the opening menu written ahead at a
// look.

#include "app/conversation/session.h"
#include "app/conversation/session_util.h"
#include "app/souls/dialogue_rows.h"

namespace ostrevane {

namespace {

// Shared by standard_menu and row_list, which both file it under the key "remind", so the text
// reads the same whichever of them adds it.
constexpr std::string_view kRemindRow = "Remind me what it is you need of me.";
constexpr std::string_view kDictateRow = "Let's get your letter written. Tell me what to put.";

// Looks through a list that is still being built. Rows there are not on menu_ yet, so
// menu_.offers() can't tell of them.
bool has_key(const std::vector<MenuOption>& rows, std::string_view key) {
    for (const MenuOption& row : rows)
        if (row.key == key) return true;
    return false;
}

// The soul offers its errand now.
bool offer_made(const Persona& persona) { return persona.offer.help_is_errand; }

}  // namespace

// A topic tied to no person is open from the start; one tied to a person waits until the talk
// knows that person.
bool Session::topic_open(const TopicRow& topic) const {
    return topic.person.empty() || talk_.knows(topic.person);
}

// Decides whether the general "ask" row is left out. With no topics at all, the sheet's withheld
// flag decides. With topics, one open topic is enough to answer false: two topics tied to unknown
// people give true, and learning of either person turns it to false.
bool Session::topics_withheld() const {
    const OfferLines& lines = talk_.persona().offer;
    if (lines.topics.empty() && !lines.withheld) return false;
    for (const TopicRow& topic : lines.topics)
        if (topic_open(topic)) return false;
    return true;
}

void Session::add_rows(std::vector<MenuOption> rows) {
    for (MenuOption& row : rows) {
        // The hook is given the row as the menu holds it, not the one passed in, which has been
        // moved from by then.
        const MenuOption& added = menu_.add_row(std::move(row));
        if (hooks_.show_row) hooks_.show_row(added);
    }
}

void Session::add_row(std::string key, std::string text) { add_rows({{0, std::move(key), std::move(text)}}); }

std::vector<MenuOption> Session::dictation_rows() const {
    std::vector<MenuOption> rows;
    const Quest& quest = talk_.persona().quest;
    // Letter parts count from 1 and the parts array from 0, hence the range test before the minus
    // one below. Outside 1 to 3, or before the letter is ready, there are no ways to offer.
    if (menu_.letter_part() < 1 || menu_.letter_part() > 3 || !quest.letter_ready()) return rows;
    const LetterPart& part = quest.letter.parts[menu_.letter_part() - 1];
    auto add_way = [&](LetterAction action, const LetterDraft& draft, bool always) {
        if (!always && !draft_complete(draft.text, draft.reply)) return;
        // The number comes from the rows kept so far, so a skipped draft leaves no gap: with
        // reconsider incomplete and soften complete, write is 1 and soften is 2.
        rows.push_back({static_cast<int32_t>(rows.size()) + 1, letter_key(menu_.letter_part(), action), draft.text});
    };
    // The plain way goes in even when its draft is incomplete, so a valid part has at least one
    // row.
    add_way(LetterAction::write, part.write, true);
    add_way(LetterAction::reconsider, part.reconsider, false);
    add_way(LetterAction::soften, part.soften, false);
    add_way(LetterAction::embellish, part.embellish, false);
    return rows;
}

// Filters the stock rows for this soul and cuts the list from its end to fit room. It adds nothing
// to menu_; the caller does that.
std::vector<MenuOption> Session::standard_menu(std::size_t room) const {
    const OfferLines& lines = talk_.persona().offer;
    std::vector<MenuOption> kept;
    for (MenuOption row : standard_rows()) {
        if (row.key == "help") {
            // The help row needs an errand on offer or a reminder line, and must not have been
            // used. Where the soul has a reminder line, the row turns into "remind", which has its
            // own used mark and so is tested again.
            if (!((offer_made(talk_.persona()) || !lines.remind.empty()) && menu_.unused("help"))) continue;
            if (lines.remind.empty()) {
                row.text = stock_help_text();
            } else {
                if (menu_.used("remind")) continue;
                row.key = "remind";
                row.text = std::string(kRemindRow);
            }
        }
        if (row.key == "ask" && topics_withheld()) continue;
        kept.push_back(std::move(row));
    }
    if (kept.size() > room) kept.resize(room);
    return kept;
}

// Gathers filler rows for the places left, up to limit. Callers pass the cap less the rows already
// laid, which can be zero or negative and then gives an empty list. The only thing it changes on
// menu_ is the variant.
std::vector<MenuOption> Session::row_list(bool no_standard, int limit) {
    std::vector<MenuOption> list;
    if (limit < 1) return list;
    const OfferLines& lines = talk_.persona().offer;
    const ErrandSituation& errand = talk_.persona().errand;
    // Drops a row without notice when the list is full or the key is already on the menu or in the
    // list, so the steps below can push without counting places.
    auto push = [&](const std::string& key, const std::string& text) {
        if (static_cast<int>(list.size()) < limit && !menu_.offers(key) && !has_key(list, key))
            list.push_back({0, key, text});
    };

    // These rows answer a question the soul has put, so they wait until help has been used and a
    // question is pending. Accept goes first, to get a place when few are left.
    if (!lines.accept_row.empty() && menu_.used("help") && !errand.question.empty()) {
        push("accept", lines.accept_row);
        if (!lines.more_row.empty() && menu_.unused("more")) push("more", lines.more_row);
        if (!lines.more_2_row.empty() && menu_.unused("more_2")) push("more_2", lines.more_2_row);
        if (!lines.pry_row.empty() && menu_.unused("pry")) push("pry", lines.pry_row);
    }
    // The "alms" row leads on to the gifts, so it is left out while a gift's own row is on the
    // menu, or once every gift has been used.
    bool alms_on_menu = false;
    for (const MenuOption& row : menu_.rows()) alms_on_menu = alms_on_menu || !alms_gift(row.key).empty();
    if (!alms_on_menu) {
        bool gift_left = false;
        for (const auto& [gift, text] : gifts()) gift_left = gift_left || menu_.unused(alms_key(gift));
        if (gift_left) push("alms", "I've something for you.");
    }
    // Both callers set no_standard when standard_menu has already laid these rows.
    if (!no_standard) {
        if (!lines.remind.empty()) {
            if (menu_.unused("remind")) push("remind", std::string(kRemindRow));
        } else if (offer_made(talk_.persona()) && menu_.unused("help")) {
            push("help", stock_help_text());
        }
        if (!lines.about.empty() && menu_.unused("about")) push("about", "Tell me about yourself.");
    }

    // Topics and remarks are taken in turn, so neither crowds out the other: topics A and B with
    // remark R give A, R, B.
    std::vector<MenuOption> extra;
    const std::size_t most = std::max(lines.topics.size(), lines.remarks.size());
    for (std::size_t i = 0; i < most; ++i) {
        if (i < lines.topics.size()) {
            const TopicRow& topic = lines.topics[i];
            if (menu_.unused(topic.key) && topic_open(topic)) extra.push_back({0, ask_key(topic.key), topic_row_text(topic)});
        }
        if (i < lines.remarks.size()) {
            const Remark& remark = lines.remarks[i];
            const std::string key = say_key(remark.remark_key);
            if (menu_.unused(key)) extra.push_back({0, key, remark.row});
        }
    }
    if (!extra.empty()) {
        // The variant picks where to start, so that later menus show other rows. With 5 extras and
        // variant 7 the start is 2 and the order 2, 3, 4, 0, 1. The variant moves on by rows
        // really added, since push may refuse some. The test for empty also keeps the modulo from
        // dividing by zero.
        const std::size_t start = menu_.variant() % extra.size();
        uint32_t appended = 0;
        for (std::size_t k = 0; k < extra.size(); ++k) {
            if (static_cast<int>(list.size()) >= limit) break;
            const std::size_t before = list.size();
            const MenuOption& row = extra[(k + start) % extra.size()];
            push(row.key, row.text);
            appended += static_cast<uint32_t>(list.size() - before);
        }
        menu_.advance_variant(appended);
    }
    return list;
}

// Old rows and guesses go before any early return, so none outlive the reply they belonged to.
// Rows are then laid in order of weight, each step taking places from those after it.
void Session::offer_rows() {
    menu_.clear_rows();
    ahead_.drop_guesses();
    if (!menu_on_ || !in_conversation_) return;
    if (mod_.closing()) {
        log("the errand is taken, so the conversation closes and no rows are offered");
        return;
    }
    const ErrandSituation& errand = talk_.persona().errand;
    const OfferLines& lines = talk_.persona().offer;
    if (menu_.letter_part() > 0) {
        // Held rows are discarded here, or they would turn up in the first menu after the
        // dictation.
        menu_.clear_held();
        add_rows(dictation_rows());
        mod_.write_rows(menu_.rows(), true);
        log("offered the dictation's " + std::to_string(menu_.rows().size()) + " ways with part " +
            std::to_string(menu_.letter_part()));
        return;
    }
    const bool first = talk_.history().size() == 1;
    std::vector<MenuOption> ahead = menu_.take_held();
    if (ahead.size() > 4) ahead.resize(4);

    bool dictate_choice = false;
    // An errand that brings its own "dictate" choice takes the place of the stock row, so the two
    // don't stand side by side.
    for (const ErrandChoice& c : errand.rows) dictate_choice = dictate_choice || c.intent == "dictate";
    if (menu_.dictation_pending() && menu_.unused("dictate") && !dictate_choice)
        add_row("dictate", talk_.persona().quest.letter.dictate.empty() ? std::string(kDictateRow)
                                                                 : talk_.persona().quest.letter.dictate);
    // On the first menu held rows come before the errand's choices; on later ones they wait until
    // the errand's rows are laid.
    if (first && !ahead.empty()) {
        add_rows(std::move(ahead));
        ahead.clear();
    }

    std::optional<ErrandChoice> give_up;
    for (const ErrandChoice& c : errand.rows) {
        // A choice marked after_yes is kept back while the errand's question still stands.
        if (menu_.used(c.intent) || (c.after_yes && !errand.question.empty())) continue;
        if (c.intent == "give_up") {
            give_up = c;
            continue;
        }
        // Giving up is set aside to come last. Once it has been met, the other choices stop at
        // three rows instead of four, to leave it a place.
        if (menu_.rows().size() >= (give_up ? 3u : 4u)) break;
        add_row(c.intent, c.text);
    }
    const std::size_t cap = give_up ? 3 : 4;

    for (const TopicRow& topic : lines.topics) {
        if (topic.clue_quest.empty() || !topic_open(topic) || menu_.used(topic.key)) continue;
        if (menu_.rows().size() >= cap) break;
        const std::string key = ask_key(topic.key);
        // Held rows may not be on the menu yet, so a clue's topic is looked for both there and
        // among them.
        if (!has_key(ahead, key) && !menu_.offers(key)) add_row(key, topic_row_text(topic));
    }
    if (!errand.apologise_row.empty() && menu_.unused("apologise") && menu_.rows().size() < cap)
        add_row("apologise", errand.apologise_row);
    if (!lines.pry_row.empty() && errand.question.empty() && menu_.unused("pry") && menu_.rows().size() < cap)
        add_row("pry", lines.pry_row);
    // At least one standard row is asked for even on a full menu: with cap 4, one row laid leaves
    // room for 3, and four rows laid still ask for 1.
    if (first) add_rows(standard_menu(menu_.rows().size() < cap ? cap - menu_.rows().size() : 1));
    if (!ahead.empty()) add_rows(std::move(ahead));
    add_rows(row_list(first, static_cast<int>(cap) - static_cast<int>(menu_.rows().size())));
    if (give_up && menu_.rows().size() < 4) add_row(give_up->intent, give_up->text);

    mod_.write_rows(menu_.rows(), false);
    if (menu_.rows().empty()) {
        log("no rows to offer, so the list is the way out alone");
        return;
    }
    log("offered " + std::to_string(menu_.rows().size()) + " rows, all written");
    queue_row_guesses();
}

// Lays the first menu for a persona before the talk with it begins. Talk and menu are members that
// the helpers read, so they are swapped out for the run instead of being passed along.
void Session::write_opening_rows(const Persona& persona) {
    // The rows are laid as for that sheet on a fresh menu, and the talk put
    // back after.
    Talk kept_talk = talk_;
    Menu kept_menu = std::move(menu_);
    menu_ = Menu{};
    talk_.set_persona(persona);
    // Forgetting comes first, or it would wipe out what the greeting has just been noted for.
    talk_.forget_heard();
    note_heard(talk_.persona().greeting, false);

    const ErrandSituation& errand = talk_.persona().errand;
    // Counts the rows with a claim to a place, giving up included, before the standard rows are
    // laid. An apology and two choices make 3, which leaves 1 standard row; none leaves 4.
    std::size_t count = errand.apologise_row.empty() ? 0 : 1;
    const ErrandChoice* give_up = nullptr;
    for (const ErrandChoice& c : errand.rows) {
        if (c.intent == "give_up") give_up = &c;
        if (menu_.unused(c.intent) && !(c.after_yes && !errand.question.empty())) ++count;
    }
    // Goes straight to the menu and not through add_rows, so the show_row hook stays silent for
    // rows laid ahead.
    auto put = [&](std::string key, std::string text) { menu_.add_row({0, std::move(key), std::move(text)}); };
    for (MenuOption& row : standard_menu(count < 4 ? std::max<std::size_t>(4 - count, 1) : 1))
        put(std::move(row.key), std::move(row.text));
    const std::size_t cap = give_up ? 3 : 4;
    if (!errand.apologise_row.empty() && menu_.rows().size() < cap) put("apologise", errand.apologise_row);
    for (const ErrandChoice& c : errand.rows) {
        if (c.intent == "give_up" || (c.after_yes && !errand.question.empty())) continue;
        if (menu_.rows().size() >= cap) break;
        put(c.intent, c.text);
    }
    for (MenuOption& row : row_list(true, static_cast<int>(cap) - static_cast<int>(menu_.rows().size())))
        put(std::move(row.key), std::move(row.text));
    if (give_up && menu_.rows().size() < 4) put(give_up->intent, give_up->text);

    // A greeting of three paragraphs with next turn 5 gives 8. It is worked out while the new
    // persona is still in place, since the greeting is read from it.
    const int32_t n = static_cast<int32_t>(split_paragraphs(talk_.persona().greeting).size()) + next_turn();
    if (mod_.write_rows_ahead(n, menu_.rows()))
        log("opening rows written ahead for " + talk_.persona().name + ", so the menu is ready on the press");

    talk_ = std::move(kept_talk);
    // The temporary menu goes, and with it the variant that row_list moved on.
    menu_ = std::move(kept_menu);
}

// Earlier guesses are dropped even when guessing is off. Rows that act_on_row accepts, and rows
// with no message to guess, are passed over.
void Session::queue_row_guesses() {
    ahead_.drop_guesses();
    if (!guessing_ || !in_conversation_) return;
    for (const MenuOption& row : menu_.rows()) {
        if (act_on_row(row.key)) continue;
        if (std::optional<std::string> message = guess_message(row)) {
            Guess guess;
            guess.row_key = row.key;
            guess.row_text = row.text;
            guess.message = std::move(*message);
            ahead_.queue(std::move(guess));
        }
    }
}

}  // namespace ostrevane
