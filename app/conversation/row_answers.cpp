// The scripted answer to a menu row, and answering a picked row with it.

#include <array>
#include <map>
#include <utility>

#include "app/conversation/session.h"
#include "app/conversation/session_util.h"
#include "app/souls/dialogue_rows.h"

namespace ostrevane {

namespace {

struct SpeechCheck {
    bool won = false;
    std::string wording;
};

// The check can only be won when speech is zero or more and npc_speech is above zero; otherwise it
// is lost and the wording says unread. Winning takes strictly more than npc_speech times the
// factor: against 10 with a factor of 1.5 the bar is 15, so 15 loses and 16 wins.
SpeechCheck speech_check(const Approach& approach, double factor) {
    const bool read = approach.speech >= 0 && approach.npc_speech > 0;
    SpeechCheck check;
    check.won = read && static_cast<double>(approach.speech) > approach.npc_speech * factor;
    check.wording = " (speech " + std::to_string(approach.speech) + " against " +
                    std::to_string(approach.npc_speech) + (read ? ")" : ", unread)");
    return check;
}

void add(RowOutcome& o, std::string key, const std::string& text) { o.next_rows.push_back({0, std::move(key), text}); }

// Actions 1 to 3 have their own drafts, and every other number, 0 included, gets write. The draft
// may have empty texts, which letter_way checks.
const LetterDraft& draft_of(const LetterPart& part, int32_t action) {
    switch (action) {
        case 1: return part.reconsider;
        case 2: return part.soften;
        case 3: return part.embellish;
        default: return part.write;
    }
}

// The commands after which answer_picked asks after_command how things go on. A command not listed
// here does not get that far from a picked row.
bool is_ending_command(std::string_view c) {
    return c == "complete" || c == "lie" || c == "quiet" || c == "confess" || c == "keep" || c == "abandon";
}

}  // namespace

// Follows the order of the wishes and skips letters it does not know. alms_row offers from this
// list and gift_row checks a picked gift against it, so a new gift needs its own thanks in
// gift_row too.
std::vector<std::pair<std::string, std::string>> Session::gifts() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (char letter : talk_.alms_wishes()) {
        if (letter == 'm') out.emplace_back("money", "Here's three groschen. Get yourself a hot meal.");
        else if (letter == 'f') out.emplace_back("food", "Here, something to eat.");
        else if (letter == 'c') out.emplace_back("clothes", "Take this; it'll keep the cold off better than what you've got.");
    }
    return out;
}

std::optional<RowOutcome> Session::letter_way(int32_t part, int32_t action, std::string_view key) const {
    const Quest& quest = talk_.persona().quest;
    // Only the part the menu stands at is answered, so a row left over from another part gives
    // nothing. The range test must come before parts is indexed.
    if (!quest.letter_ready() || part != menu_.letter_part() || part < 1 || part > 3) return std::nullopt;
    const LetterDraft& draft = draft_of(quest.letter.parts[part - 1], action);
    if (draft.text.empty() || draft.reply.empty()) return std::nullopt;
    RowOutcome o;
    o.reply = draft.reply;
    if (part < 3) {
        // part counts from 1 and parts from 0, so parts[part] is the next one: for part 2 the
        // draft came from parts[1] and the dictation goes on with parts[2].
        o.reply += "\n\n" + quest.letter.parts[part].dictate;
        o.why = "the writer's answer to " + std::string(key) + ", and the next part";
    } else {
        o.reply += "\n\n" + quest.letter.dictate_done;
        if (!quest.agreed.empty()) o.reply += "\n\n" + quest.agreed;
        o.why = "the writer's answer to " + std::string(key) + ", and the sealing";
        // The menu learns of this last choice only later, in answer_picked, so its action is added
        // by hand. If letter_ways gives "02" and the action is 1, the command is "wrote_021".
        o.commands.push_back("wrote_" + menu_.letter_ways() + std::to_string(action));
    }
    return o;
}

namespace {

// An outcome without a reply counts as no answer at all. Its used rows, records and commands are
// dropped with it, so a handler may fill those in before it knows whether it has something to say.
std::optional<RowOutcome> said(RowOutcome o) {
    if (o.reply.empty()) return std::nullopt;
    return o;
}

}  // namespace

// Finds the answer to a row without changing the session; answer_picked applies what the outcome
// lists. Whole keys are looked up first, then the kinds with a colon, and whatever is left is
// tried as an errand choice.
std::optional<RowOutcome> Session::act_on_row(std::string_view key_view) const {
    using Answer = std::optional<RowOutcome> (Session::*)(const std::string& key) const;
    // Built once and shared by every session, which works because the handlers are member pointers
    // and the keys point at literals. more and more_2 share a handler that tells them apart by the
    // key.
    static const std::map<std::string_view, Answer> by_key = {
        {"help", &Session::help_row},     {"accept", &Session::accept_row}, {"dictate", &Session::dictate_row},
        {"more", &Session::more_row},     {"more_2", &Session::more_row},   {"remind", &Session::remind_row},
        {"pry", &Session::pry_row},       {"about", &Session::about_row},   {"ask", &Session::ask_row},
        {"alms", &Session::alms_row},     {"apologise", &Session::apologise_row},
    };
    // Keys with a part after a colon, tried in this order.
    static const std::array<std::pair<bool (*)(std::string_view), Answer>, 4> by_kind = {{
        {[](std::string_view k) { return parse_letter_key(k).part >= 1; }, &Session::letter_row},
        {[](std::string_view k) { return !alms_gift(k).empty(); }, &Session::gift_row},
        {[](std::string_view k) { return !ask_topic(k).empty(); }, &Session::topic_row},
        {[](std::string_view k) { return !say_text(k).empty(); }, &Session::remark_row},
    }};
    const std::string key(key_view);
    if (const auto found = by_key.find(key); found != by_key.end()) return (this->*found->second)(key);
    // The first kind that matches has the last word: when its handler finds no answer, the key is
    // not tried as an errand choice.
    for (const auto& [matches, answer] : by_kind)
        if (matches(key)) return (this->*answer)(key);
    return errand_choice_row(key);
}

std::optional<RowOutcome> Session::help_row(const std::string&) const {
    const OfferLines& lines = talk_.persona().offer;
    RowOutcome o;
    // The offer is told only while the errand's question is open; otherwise the plain help line is
    // used if there is one. Both need help to be unspent, and follow-up questions already spent
    // are not offered again.
    if (!lines.offer.empty() && !talk_.persona().errand.question.empty() && menu_.unused("help")) {
        o.reply = lines.offer;
        // answer_picked compares this exact wording to decide whether to tag the note with the
        // quest, so the two places must change together.
        o.why = "the offer";
        if (!lines.accept_row.empty()) add(o, "accept", lines.accept_row);
        if (!lines.more_row.empty() && menu_.unused("more")) add(o, "more", lines.more_row);
        if (!lines.more_2_row.empty() && menu_.unused("more_2")) add(o, "more_2", lines.more_2_row);
        if (!lines.pry_row.empty() && menu_.unused("pry")) add(o, "pry", lines.pry_row);
    } else if (!lines.help.empty() && menu_.unused("help")) {
        o.reply = lines.help;
        o.why = "the help reply";
    }
    o.used.push_back("help");
    return said(std::move(o));
}

// Answers only while the errand's question is open. It does not ask whether accept is spent,
// because answer_picked empties the question once the row is taken. A quest with its letter ready
// goes straight into the dictation, even when an accept_reply is written.
std::optional<RowOutcome> Session::accept_row(const std::string&) const {
    const OfferLines& lines = talk_.persona().offer;
    const ErrandSituation& errand = talk_.persona().errand;
    const Quest& quest = talk_.persona().quest;
    const bool ready = quest.letter_ready();
    RowOutcome o;
    if ((!lines.accept_reply.empty() || ready) && !errand.question.empty()) {
        if (ready) {
            o.reply = quest.letter.dictate_begin + "\n\n" + quest.letter.parts[0].dictate;
            o.why = "the dictation begun on his agreeing, with its first part";
            // The dictation has begun here, so dictate is spent as well and dictate_row cannot
            // begin it again.
            o.used.push_back("dictate");
        } else {
            o.reply = lines.accept_reply;
            o.why = quest.agreed.empty() ? "the second telling of the offer" : "the written answer to his agreeing";
        }
        o.commands.push_back(errand.on_yes);
    }
    o.used.push_back("accept");
    return said(std::move(o));
}

std::optional<RowOutcome> Session::dictate_row(const std::string&) const {
    const Quest& quest = talk_.persona().quest;
    RowOutcome o;
    // Part 0 means that no dictation is under way; beginning again in the middle would throw the
    // menu's part out of step with the text.
    if (quest.letter_ready() && menu_.letter_part() == 0 && menu_.unused("dictate")) {
        o.reply = quest.letter.dictate_begin + "\n\n" + quest.letter.parts[0].dictate;
        o.why = "the dictation begun, with its first part";
    }
    o.used.push_back("dictate");
    return said(std::move(o));
}

std::optional<RowOutcome> Session::letter_row(const std::string& key) const {
    const LetterKey letter = parse_letter_key(key);
    return letter_way(letter.part, static_cast<int32_t>(letter.action), key);
}

// Serves both questions about the errand. Each answer offers accept and the other question if that
// is still unspent, but not the one just answered.
std::optional<RowOutcome> Session::more_row(const std::string& key) const {
    const OfferLines& lines = talk_.persona().offer;
    const std::string& reply = key == "more" ? lines.more_reply : lines.more_2_reply;
    RowOutcome o;
    if (!reply.empty() && !talk_.persona().errand.question.empty() && menu_.unused(key)) {
        o.reply = reply;
        o.why = "the written answer to his question about the errand";
        if (!lines.accept_row.empty()) add(o, "accept", lines.accept_row);
        if (key == "more_2" && !lines.more_row.empty() && menu_.unused("more")) add(o, "more", lines.more_row);
        if (key == "more" && !lines.more_2_row.empty() && menu_.unused("more_2")) add(o, "more_2", lines.more_2_row);
    }
    o.used.push_back(key);
    return said(std::move(o));
}

std::optional<RowOutcome> Session::remind_row(const std::string&) const {
    RowOutcome o;
    if (!talk_.persona().offer.remind.empty() && menu_.unused("remind")) {
        o.reply = talk_.persona().offer.remind;
        o.why = "the offer again, as a reminder";
    }
    o.used.push_back("remind");
    return said(std::move(o));
}

// The player gets one try, since pry is spent whether the check is won or lost. The result is
// recorded for the mod both ways, and a refusal still leaves accept on offer while the errand's
// question is open.
std::optional<RowOutcome> Session::pry_row(const std::string&) const {
    const OfferLines& lines = talk_.persona().offer;
    RowOutcome o;
    if (!lines.pry_row.empty() && menu_.unused("pry")) {
        const SpeechCheck check = speech_check(talk_.approach(), lines.pry_weight);
        o.records.push_back(check.won ? "@check speech pass" : "@check speech fail");
        if (check.won) {
            o.reply = lines.pry_yes;
            o.why = "the letter's matter, told after a speech check won" + check.wording;
        } else {
            o.reply = lines.pry_no;
            o.why = "a refusal, the speech check lost" + check.wording;
        }
        if (!talk_.persona().errand.question.empty() && !lines.accept_row.empty()) add(o, "accept", lines.accept_row);
    }
    o.used.push_back("pry");
    return said(std::move(o));
}

std::optional<RowOutcome> Session::about_row(const std::string&) const {
    RowOutcome o;
    if (!talk_.persona().offer.about.empty() && menu_.unused("about")) {
        o.reply = talk_.persona().offer.about;
        o.why = "the self-account";
    }
    o.used.push_back("about");
    return said(std::move(o));
}

std::optional<RowOutcome> Session::ask_row(const std::string&) const {
    std::vector<const TopicRow*> eligible;
    for (const TopicRow& topic : talk_.persona().offer.topics)
        if (topic_open(topic) && menu_.unused(topic.key)) eligible.push_back(&topic);
    // Besides ending the talk of topics when none is left, this keeps the count above zero for the
    // remainders below. The ask row itself is not spent, so it can be picked again while topics
    // remain.
    if (eligible.empty()) return std::nullopt;
    const std::size_t count = eligible.size();
    const int64_t turns = menu_.topic_turns();
    // With more than three topics each menu moves on by three and wraps round. For five topics,
    // turn 0 shows positions 0, 1, 2, turn 1 shows 3, 4, 0 and turn 2 starts at 1. With three or
    // fewer all are shown, in their own order.
    const std::size_t start = count > 3 ? static_cast<std::size_t>((turns * 3) % static_cast<int64_t>(count)) : 0;
    std::vector<const TopicRow*> taken;
    for (std::size_t i = 0; i < count && taken.size() < 3; ++i) taken.push_back(eligible[(start + i) % count]);
    uint32_t seed = static_cast<uint32_t>(turns);
    // Mixes the name into the turn number, so the same person on the same turn gets the same seed.
    // The arithmetic is unsigned, so a long name wraps round without harm.
    for (unsigned char c : talk_.persona().name) seed = seed * 31u + c;
    RowOutcome o;
    o.reply = std::string(ask_reply(seed));
    o.why = std::to_string(taken.size()) + " topics to choose from";
    for (const TopicRow* topic : taken) add(o, ask_key(topic->key), topic_row_text(*topic));
    o.topics_menu = true;
    return said(std::move(o));
}

std::optional<RowOutcome> Session::alms_row(const std::string&) const {
    RowOutcome o;
    // Only gifts not yet given become rows, and when none is left there is no answer. A spent alms
    // row can still be picked again; it only changes the thanks.
    for (const auto& [gift, text] : gifts())
        if (menu_.unused(alms_key(gift))) add(o, alms_key(gift), text);
    if (!o.next_rows.empty()) {
        o.reply = menu_.unused("alms") ? "God bless you, sir. Whatever you can spare, I'll not refuse."
                                       : "Whatever it is, sir, I'll take it gladly.";
        o.why = "the beggar's thanks, with " + std::to_string(o.next_rows.size()) + " things to give";
    }
    o.used.push_back("alms");
    return said(std::move(o));
}

std::optional<RowOutcome> Session::gift_row(const std::string& key) const {
    const std::string gift(alms_gift(key));
    bool wished = false;
    // The key alone does not prove that this person wished for the gift, so it is looked up among
    // the wishes before any thanks are given or recorded.
    for (const auto& [name, text] : gifts()) wished = wished || name == gift;
    RowOutcome o;
    if (menu_.unused(key) && wished) {
        o.reply = gift == "money" ? "Three groschen! God reward you, sir. That's bread for days."
                  : gift == "food" ? "Bless you. I'll not ask what it is; I'll eat it."
                                   : "Oh... bless you, sir. Let me put it on, before someone takes it off me.";
        o.why = "the thanks for " + gift;
        o.records.push_back("@alms " + gift);
    }
    o.used.push_back(key);
    return said(std::move(o));
}

std::optional<RowOutcome> Session::topic_row(const std::string& key) const {
    const std::string_view topic_key = ask_topic(key);
    for (const TopicRow& topic : talk_.persona().offer.topics) {
        if (topic.key != topic_key) continue;
        RowOutcome o;
        o.reply = topic.text;
        o.why = "what they know of " + topic.label;
        // The bare topic key is spent, not the longer row key, because ask_row tests the bare one
        // when it gathers topics.
        o.used.push_back(topic.key);
        if (!topic.clue_quest.empty()) o.records.push_back("@quest " + topic.clue_quest + " clue");
        return said(std::move(o));
    }
    return std::nullopt;
}

std::optional<RowOutcome> Session::remark_row(const std::string& key) const {
    const std::string_view remark_key = say_text(key);
    for (const Remark& remark : talk_.persona().offer.remarks) {
        if (remark.remark_key != remark_key) continue;
        RowOutcome o;
        o.reply = remark.text;
        o.why = "the written answer to that remark";
        // Remarks are spent under the whole row key, unlike topics.
        o.used.push_back(key);
        return said(std::move(o));
    }
    return std::nullopt;
}

std::optional<RowOutcome> Session::apologise_row(const std::string&) const {
    const ErrandSituation& errand = talk_.persona().errand;
    RowOutcome o;
    if (!errand.apologise_reply.empty() && menu_.unused("apologise")) {
        o.reply = errand.apologise_reply;
        o.why = errand.apologise_command == "apologise" ? "the giver giving his word" : "the giver refusing";
        o.commands.push_back(errand.apologise_command);
    }
    o.used.push_back("apologise");
    return said(std::move(o));
}

// The last resort of act_on_row, so an unknown key ends here with no answer. The first row whose
// intent equals the key is used.
std::optional<RowOutcome> Session::errand_choice_row(const std::string& key) const {
    if (!menu_.unused(key)) return std::nullopt;
    const ErrandSituation& errand = talk_.persona().errand;
    for (const ErrandChoice& c : errand.rows) {
        if (c.intent != key) continue;
        RowOutcome o;
        bool checked = false;
        if (!c.check.empty()) {
            const SpeechCheck check = speech_check(talk_.approach(), c.weight);
            o.records.push_back(check.won ? "@check speech pass" : "@check speech fail");
            // A lost check spends only this row and carries no command, so the other choices stay
            // open and answer_picked does not end the errand.
            if (!check.won) {
                o.reply = c.caught_reply;
                o.why = "the writer catching the " + key + check.wording;
                o.used.push_back(key);
                return said(std::move(o));
            }
            checked = true;
        }
        o.reply = c.reply;
        o.why = "the writer's answer to " + key + (checked ? ", the speech check won" : "");
        if (!c.command.empty()) o.commands.push_back(c.command);
        // What is spent depends on the choice. With an action, every row sharing it goes: if two
        // rows have the same action and a third has none, picking one of the two leaves the third
        // open. The command named without an action spends only its own row. Anything else settles
        // the matter, so all rows go, and remind with them.
        if (!c.action.empty()) {
            for (const ErrandChoice& other : errand.rows)
                if (other.action == c.action) o.used.push_back(other.intent);
        } else if (c.command == "named") {
            o.used.push_back(key);
        } else {
            for (const ErrandChoice& other : errand.rows) o.used.push_back(other.intent);
            o.used.push_back("remind");
        }
        return said(std::move(o));
    }
    return std::nullopt;
}

// Returns false only when no written answer exists, and then nothing has changed. True means the
// row was dealt with, even if the turn could not be written and everything was put back.
bool Session::answer_picked(std::string_view line, bool spoken_flag) {
    const std::string key = menu_.picked();
    std::optional<RowOutcome> found = act_on_row(key);
    if (!found) return false;
    RowOutcome o = std::move(*found);

    // The row's effects count only once the turn that carries them is
    // written: keep what they change, and put it back when the write fails.
    const ModChannel::Outgoing saved_outgoing = mod_.outgoing();
    const Menu saved_menu = menu_;
    const std::string saved_question = talk_.persona().errand.question;
    const SoulRecord saved_record = talk_.record();
    std::vector<std::pair<std::string, std::string>> facts;
    auto quest_fact = std::move(hooks_.quest_fact);
    hooks_.quest_fact = [&](std::string_view id, std::string_view command) {
        facts.emplace_back(std::string(id), std::string(command));
    };

    for (const std::string& command : o.commands) apply_command(command);
    hooks_.quest_fact = std::move(quest_fact);
    for (const std::string& record : o.records) mod_.carry(record);
    for (const std::string& used : o.used) menu_.spend(used);
    if (o.topics_menu) menu_.topic_menu_shown();
    const ErrandChoice* choice = nullptr;
    for (const ErrandChoice& c : talk_.persona().errand.rows)
        if (c.intent == key) {
            choice = &c;
            break;
        }
    if (choice && choice->ends_talk) mod_.close_after_reply();

    // The menu's place in the letter moves on only now, after act_on_row has read it to choose the
    // reply and build the command. A failed write undoes this through the saved menu.
    if (talk_.persona().quest.letter_ready()) {
        if (key == "accept" || key == "dictate") {
            menu_.begin_dictation();
        } else if (const LetterKey letter = parse_letter_key(key); letter.part >= 1) {
            menu_.letter_way_taken(letter.part, static_cast<int32_t>(letter.action));
        }
    }

    log("picked as " + key + ", answered with " + o.why + " as written");

    std::string note;
    if (key == "accept") {
        note = std::string(line) + " " + talk_.persona().errand.direction;
        // With the question empty, the offer, accept and the questions about the errand find no
        // answer any more. The old question was saved above for a failed write.
        talk_.set_question({});
    }

    std::string reply = o.reply;
    std::optional<PersonaUpdate> next;
    // Looking at the commands as well matters for a lost speech check: the choice has an ending
    // command, but the outcome does not carry it, so the errand goes on.
    if (choice && is_ending_command(choice->command) && contains(o.commands, choice->command)) {
        const std::string command = choice->command;
        const std::string thanks_onward = talk_.persona().quest.thanks_onward;
        next = after_command(command);
        if (next->another) {
            // Another errand follows in the same breath, so its offer is joined to this reply. The
            // thanks meant for going on replace the usual ones only after complete.
            if (command == "complete" && !thanks_onward.empty()) reply = thanks_onward;
            reply += "\n\n" + next->persona.offer.offer;
            // Rows gathered so far belong to the old errand and give way to those of the next one.
            o.next_rows.clear();
            const OfferLines& nl = next->persona.offer;
            if (!nl.accept_row.empty()) o.next_rows.push_back({0, "accept", nl.accept_row});
            if (!nl.more_row.empty()) o.next_rows.push_back({0, "more", nl.more_row});
            if (!nl.more_2_row.empty()) o.next_rows.push_back({0, "more_2", nl.more_2_row});
            // The new offer has just been told, so help must not tell it again.
            menu_.spend("help");
        }
        // The talk stays open when another errand was offered, since the player still has to
        // answer it.
        if (next->closes && !next->another) mod_.close_after_reply();
    }

    // On failure the messages for the mod, the menu, the question and the record go back to what
    // they were before the row, and the caught quest facts are never sent.
    if (!say_written(line, reply, spoken_flag, note)) {
        mod_.restore(saved_outgoing);
        menu_ = saved_menu;
        talk_.set_question(saved_question);
        talk_.set_record(saved_record);
        log("the row's commands and records wait, since its turn was not written");
        return true;
    }
    // The turn is written, so the facts can go out now, in the order they were caught.
    if (hooks_.quest_fact)
        for (const auto& [id, command] : facts) hooks_.quest_fact(id, command);

    // This tag uses the quest as it stands before settle_errand.
    if (o.why == "the offer") talk_.retag_last_note("quest:" + talk_.persona().quest.quest_id);
    if (next) {
        // Copied out first, because next is moved from on the following line. The tag after it
        // reads the quest id afresh, so it takes whatever quest is current once the errand is
        // settled.
        const bool another = next->another;
        settle_errand(std::move(*next));
        if (another) talk_.retag_last_note("quest:" + talk_.persona().quest.quest_id);
    }
    // The follow-up rows must be in the menu's hands before offer_rows runs, or they would miss
    // this round.
    menu_.hold_all(std::move(o.next_rows));
    offer_rows();
    return true;
}

}  // namespace ostrevane
