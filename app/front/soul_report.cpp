/*
 * Builds the report on one soul from the persona database and the command line. soul_report reads
 * the soul, moves the quest to be talked about to the front of its list, and merges a meeting
 * record and the quest options into one set of facts and states. The same values then go either to
 * the JSON writer or to make_persona, whose result print_text lays out and ask_section uses. The
 * quest has to be settled before any fact is stored, because states are kept under quest ids. With
 * JSON output the question of --ask is not looked at.
 */
#include "app/front/soul_report.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/common/console.h"
#include "app/common/system_text.h"
#include "app/front/setup.h"
#include "app/game/memory_text.h"
#include "app/game/save_records.h"
#include "app/souls/dialogue_rows.h"
#include "app/souls/knowledge.h"
#include "app/souls/persona_db.h"
#include "app/souls/quest_rules.h"
#include "app/souls/sheet.h"
#include "app/souls/soul_json.h"

namespace ostrevane {

namespace {

// Puts a backslash before quotes and backslashes so the closing quote stays unambiguous: C:\a is
// shown as "C:\\a".
std::string quoted_path(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Words the quest from the side of the soul being reported on: role decides between the giver's
// wish and the target's part in it. The kinds are tested in order and the first match returns, so
// the last line serves whatever no test above it claimed. Prayer, leaving, returning and seeking
// have a single wording for both roles.
std::string describe_quest(const Quest& q) {
    const bool giver = q.role == kRoleGiver;
    const std::string spot = q.spot_text.empty() ? "a place" : q.spot_text;
    if (q.is_travel()) return giver ? "wants a look taken at " + q.target_name : "is looked at for " + q.giver_name;
    if (q.is_beat()) return giver ? "wants amends from " + q.target_name : "must make it right with " + q.giver_name;
    if (q.is_pray()) return "wants a prayer said at " + spot;
    if (q.is_leave_or_return()) return "wants " + q.item_name + (q.is_return() ? " put back at " : " left at ") + spot;
    // Tests spot_text itself and not the filled-in spot, since an empty place has a meaning of its
    // own here: nobody knows where the item went.
    if (q.is_seek()) {
        return "wants " + q.item_name + " looked for" +
               (q.spot_text.empty() ? ", and does not know where it went" : " at " + q.spot_text);
    }
    if (q.is_mind()) {
        return giver ? "wants " + q.target_name + " looked in on, " + std::to_string(q.count) + " visits"
                     : "is looked in on for " + q.giver_name;
    }
    if (q.is_ask()) return giver ? "wants the truth out of " + q.target_name : "keeps a truth from " + q.giver_name;
    if (q.is_ambush()) return giver ? "wants the way out of " + q.target_name : "gives a false way for " + q.giver_name;
    if (q.is_buy()) {
        return giver ? "sends for a " + q.item_name + " from " + q.target_name
                     : "sells a " + q.item_name + " to " + q.giver_name;
    }
    return giver ? "asks for " + q.item_name : "holds " + q.item_name;
}

// One line for one quest. A giver's quest q1 for bread, worth 5 groschen and with no name, comes
// out as: q1, asks for bread (Anna -> Jan, 5 groschen, no text written yet).
std::string quest_line(const Quest& q) {
    std::string out = q.quest_id + ", " + describe_quest(q) + " (" + q.giver_name + " -> " + q.target_name + ", ";
    // A reward below one groschen falls back to the reward text, and to "no money" only when that
    // is empty as well.
    if (q.reward_groschen >= 1) out += std::to_string(q.reward_groschen) + " groschen";
    else out += q.reward_text.empty() ? "no money" : q.reward_text;
    out += q.name.empty() ? ", no text written yet" : ", '" + q.name + "'";
    if (!q.chain_id.empty()) out += ", link " + std::to_string(q.chain_order) + " of " + q.chain_id;
    if (!q.requires_quest_id.empty()) out += ", waits on " + q.requires_quest_id;
    // A quest in a chain already shows its place by its link number, so the quest it follows is
    // named only outside a chain.
    if (q.chain_id.empty() && !q.after_quest_id.empty()) {
        out += ", after " + q.after_quest_id;
        if (!q.after_how.empty()) out += " ended " + q.after_how;
    }
    if (q.dispute) out += ", a dispute";
    return out + ")";
}

// Prints the plain-text form. Parts with nothing in them are mostly left out, while the fixed
// lines at the top say in words that something is missing. persona supplies what would be said in
// this situation, soul what is stored.
void print_text(const Soul& soul, const Persona& persona, const QuestStates& states, const QuestFacts& facts,
                const Args& args) {
    std::ostream& out = std::cout;
    out << "soul:       " << soul.soul_name << "\n";
    out << "name:       " << (soul.full_name.empty() ? "(never renamed)" : soul.full_name) << "\n";
    out << "occupation: " << soul.occupation << " (" << soul.social_class << ")\n";
    out << "place:      " << (soul.settlement.empty() ? "(none that is a real place)" : soul.settlement) << ", "
        << soul.region << "\n";
    out << "bio:        " << (soul.bio.empty() ? "not written yet" : "written") << "\n";
    out << "card:       " << (soul.card.empty() ? "not written yet" : "written") << "\n";
    out << "kin:        " << soul.relations.size() << " named\n";
    out << "trust:      " << trust_word(trust_level(states, facts)) << "\n";

    // The offer and the help text share one label, and the offer wins: the plain help text is
    // shown only when there is no offer.
    const OfferLines& o = persona.offer;
    if (!o.offer.empty()) {
        out << "help:       (the offer) " << o.offer << "\n";
        out << "accept row: " << o.accept_row << "\n";
    } else if (!o.help.empty()) {
        out << "help:       " << o.help << "\n";
    }
    if (!o.about.empty()) out << "about:      " << (o.about_told ? "(asked again) " : "") << o.about << "\n";
    for (const TopicRow& t : o.topics) {
        out << "ask:        " << t.key << " (" << t.label << ") ";
        if (!t.person.empty()) out << "[about " << t.person << ", once heard of] ";
        out << t.text << "\n";
    }
    for (const Remark& r : o.remarks) {
        out << "say:        " << r.remark_key << " \"" << r.row << "\" -> " << r.text << "\n";
    }
    // The persona's own quest is told apart by its id; the others are listed beside it as "also".
    for (const Quest& q : soul.quests) {
        out << (q.quest_id == persona.quest.quest_id ? "quest:      " : "also:       ") << quest_line(q) << "\n";
    }

    if (!persona.quest.quest_id.empty()) {
        const ErrandSituation& e = persona.errand;
        const Quest& q = persona.quest;
        if (!e.question.empty()) out << "listening:  " << e.question << " -> " << e.on_yes << "\n";
        if (!e.apologise_row.empty()) {
            out << "apologise:  " << e.apologise_row << "\n";
            out << "  answer:   " << e.apologise_reply << " -> " << e.apologise_command << "\n";
        }
        for (const ErrandChoice& row : e.rows) {
            // Lines the text up with the fixed labels at column 12: the intent "give" takes 4
            // characters, the colon 1 and the padding 7. An intent of 11 characters or more still
            // gets one blank, and testing for it first keeps the unsigned subtraction from
            // wrapping round.
            const size_t pad = row.intent.size() >= 11 ? 1 : 11 - row.intent.size();
            out << row.intent << ":" << std::string(pad, ' ') << row.text << "\n";
            out << "  answer:   " << row.reply << " -> " << row.command << "\n";
        }
        for (const std::string& command : e.opening_commands) {
            out << "owed:       " << quest_tag_line(q.quest_id, command) << "\n";
        }
        // A greeting written for the visit is shown first. Without one, the second branch speaks
        // up only if commands are owed at the opening, as an ordinary visit has nothing to settle.
        if (!e.visit_greeting.empty()) {
            out << "opens on:   (written for this visit) " << e.visit_greeting << "\n";
        } else if (!e.opening_commands.empty()) {
            out << "opens on:   nothing written for a settling visit, so the model\n";
        }
        // Holds pointers to the quest's own strings, so nothing is copied; q outlives the loop
        // that reads them.
        const std::pair<const char*, const std::string*> lines[] = {
            {"greet_owed: ", &q.greet_owed},       {"greet_settle_unasked: ", &q.greet_settle_unasked},
            {"greet_rebuffed: ", &q.greet_rebuffed}, {"named_row: ", &q.named_row},
            {"named_reply: ", &q.named_reply},     {"give_up_reply: ", &q.give_up_reply},
        };
        for (const auto& [label, text] : lines) {
            if (!text->empty()) out << label << *text << "\n";
        }
    }

    out << "\n--- character sheet, " << persona.sheet.size() << " chars ---\n" << persona.sheet << "\n";
    // One written greeting is enough to print both lines, so the other may be blank.
    if (!soul.greeting_stranger.empty() || !soul.greeting_met.empty()) {
        out << "\n--- what they say first" << (args.written_greetings ? "" : " (NOT SAID: written greetings are off)")
            << " ---\n";
        out << "  to a stranger:            " << soul.greeting_stranger << "\n";
        out << "  to somebody they have met: " << soul.greeting_met << "\n";
    }
    out << std::flush;
}

// Puts the line of --ask through the knowledge base step by step, timing each step from its own
// start. Returns 1 when the knowledge could not be opened and 0 once the direction is printed.
// std::cout is flushed wherever other code is about to print, so buffered text cannot turn up
// late.
int ask_section(const Args& args, const Soul& soul, const Persona& persona) {
    std::cout << "\n--- \"" << args.ask << "\" ---\n" << std::flush;
    Knowledge knowledge = open_knowledge(args);
    std::cout << std::flush;
    if (!knowledge.base) return 1;
    KnowledgeBase& base = *knowledge.base;
    // known gives 2, vouched gives 1, and any other word, stranger included, gives 0.
    const int32_t standing = args.standing == "known" ? 2 : args.standing == "vouched" ? 1 : 0;

    auto start = std::chrono::steady_clock::now();
    const size_t count = base.item_count(soul.soul_name);
    say("knows %zu things, read in %.0f ms\n", count, ms_since(start));

    start = std::chrono::steady_clock::now();
    // Starts at zero so the line below has a defined number to print whatever closest_ask writes.
    float score = 0.0f;
    const bool help = base.closest_ask(args.ask, &score);
    say("offers help: %s (%.2f against the asks, in %.0f ms)\n", help ? "yes" : "no", static_cast<double>(score),
        ms_since(start));

    start = std::chrono::steady_clock::now();
    const std::vector<KnowledgeHit> hits = base.rank(soul.soul_name, args.ask);
    // Shows at most the first eight hits, each cut to 70 bytes; a shorter text is printed whole.
    for (size_t i = 0; i < hits.size() && i < 8; ++i) {
        const KnowledgeHit& h = hits[i];
        const std::string text = h.text.substr(0, 70);
        say("  %.3f %-9s %-22s %s\n", static_cast<double>(h.score), h.item->trust.c_str(), h.item->item_id.c_str(),
            text.c_str());
    }
    say("ranked in %.0f ms\n", ms_since(start));

    const Quest& quest = persona.quest;
    // Being party to a quest is not enough: the soul must be its giver, or the quest's id and
    // offer are held back from the notes below.
    const bool gives = !quest.quest_id.empty() && quest.role == kRoleGiver;
    const Gate gate = persona.offer.kb_gate;
    KnowledgeNote note;
    // A line taken as an offer of help gets the help note, and the knowledge is not searched for
    // notes. Any other line gets the notes found for this standing, passed through the persona's
    // gate.
    if (help) {
        // 0 when the soul gives no quest, 1 when it gives one and the errand has a question open,
        // 3 when it gives one and no question is open.
        const int32_t state = !gives ? 0 : persona.errand.question.empty() ? 3 : 1;
        note = help_offer_note(quest.quest_id, quest.offer, quest.reward_groschen, state);
    } else {
        note = gate_note(base.notes_for(soul.soul_name, args.ask, standing, {}), gate, gives ? quest.quest_id : "",
                         gives ? quest.offer : "", false, persona.offer.remind);
    }
    std::cout << "knowledge:  " << gate_word(gate) << "\n";
    std::cout << "direction:  " << note.why << "\n  " << note.note << "\n" << std::flush;
    return 0;
}

}  // namespace

int soul_report(const Args& args) {
    const PersonaDb db{utf8_path(args.personas)};
    if (!db.is_open()) {
        if (db.not_persona_db()) {
            std::cerr << "ostrevane_app: " << quoted_path(args.personas)
                      << " is not a persona database: " << db.error() << "\n";
        } else {
            std::cerr << "ostrevane_app: cannot read " << quoted_path(args.personas) << ": " << db.error() << "\n";
        }
        return 1;
    }
    SoulRead read = db.read(args.soul);
    // The error is tested before the soul: a failed read is a refusal, while an empty soul without
    // an error means that the database has no such id.
    if (!read.error.empty()) {
        std::cerr << "ostrevane_app: cannot read " << quoted_path(args.personas) << ": " << read.error << "\n";
        return 1;
    }
    std::optional<Soul>& found = read.soul;
    if (!found) {
        if (args.json) {
            std::cout << "{\"found\": false, \"soul\": " << json_quote(args.soul) << "}\n";
        } else {
            std::cout << args.soul << " is not in " << quoted_path(args.personas) << "\n";
        }
        return 1;
    }
    Soul& soul = *found;

    if (!args.quest.empty()) {
        auto it = std::find_if(soul.quests.begin(), soul.quests.end(),
                               [&](const Quest& q) { return q.quest_id == args.quest; });
        if (it == soul.quests.end()) {
            std::cerr << "ostrevane_app: " << args.soul << " is not party to quest " << args.quest << "\n";
            return 1;
        }
        // Moves the chosen quest to the front and keeps the order of the rest: a, b, c with c
        // chosen becomes c, a, b. soul.quest is set along with it, since the code below reads the
        // current quest from there.
        std::rotate(soul.quests.begin(), it, it + 1);
        soul.quest = soul.quests.front();
    }

    // Copies, because the record may change them and args is const.
    Approach approach = args.approach;
    QuestFacts facts = args.quest_facts;
    QuestStates states;
    // Holds only when no record is given; with one, the states are replaced as a whole further
    // down.
    states.met = approach.met ? 2 : 1;
    std::string memory;
    std::string record_quest;  // the quest the record's facts speak of
    QuestFacts record_facts;

    if (!args.memory.empty()) {
        const SoulRecord record = soul_record_from_text(read_text_file(args.memory));
        if (record.npc != soul.soul_name) {
            std::cerr << "ostrevane_app: " << args.memory << " is a record of \"" << record.npc << "\", not "
                      << args.soul << "\n";
            return 1;
        }
        // The record can only raise this flag: --met stays in force even if the record counts
        // fewer meetings.
        if (record.met >= 2) approach.met = true;
        record_quest = record.quest;
        record_facts = record.facts;
        memory = meetings_text(record, "Zezaz");
        states = quest_states_of(record);
    }
    // Skipped when --quest has already chosen, or when there is no second quest to choose from.
    if (args.quest.empty() && soul.quests.size() > 1) {
        // Chosen once, by the sheet's own rule: the facts given here, the
        // record's and --before all speak of the quest the sheet talks about.
        const auto at = soul.quests.begin() +
                        static_cast<std::ptrdiff_t>(sheet_quest_index(soul, approach, QuestFacts{}, states));
        std::rotate(soul.quests.begin(), at, at + 1);
        soul.quest = soul.quests.front();
    }
    // The record's facts replace those of the command line as a whole, and only if they speak of
    // the current quest. The empty id is ruled out first, as a soul without a quest would
    // otherwise match a record without one.
    if (!soul.quest.quest_id.empty() && record_quest == soul.quest.quest_id) facts = record_facts;

    const Quest& current = soul.quest;
    if (!current.quest_id.empty()) {
        // The furthest stage wins: done before handed, handed before accepted. If none is set, a
        // state taken from the record stays as it was.
        if (facts.done || facts.handed) states.states[current.quest_id] = facts.done ? "done" : "handed";
        else if (facts.accepted) states.states[current.quest_id] = "accepted";
        if (!facts.how.empty()) states.hows[current.quest_id] = facts.how;

        if (!args.before.empty()) {
            if (current.after_quest_id.empty()) {
                std::cerr << "ostrevane_app: quest " << current.quest_id
                          << " follows nothing; --before has no scene to speak of\n";
                return 1;
            }
            states.states[current.after_quest_id] = "done";
            // "truth" is stored as plain done with no word on how; any other value is kept as the
            // way the earlier quest ended.
            if (args.before != "truth") states.hows[current.after_quest_id] = args.before;
            std::string at = current.after_quest_id;
            // Walks back through the quests that led here and marks each done. If c follows b and
            // b follows a, b is marked above, the first step marks a, and the second stops because
            // a follows nothing. It also stops at a quest this soul does not have, and the step
            // limit ends it if the links form a ring.
            for (size_t step = 0; step < soul.quests.size(); ++step) {
                auto it = std::find_if(soul.quests.begin(), soul.quests.end(),
                                       [&](const Quest& q) { return q.quest_id == at; });
                if (it == soul.quests.end() || it->after_quest_id.empty()) break;
                at = it->after_quest_id;
                states.states[at] = "done";
            }
            // Fills in the same giver's earlier links: at chain order 3, orders 1 and 2 become
            // done, while orders below 1 are passed over. A quest that already has a state keeps
            // it.
            for (const Quest& q : soul.quests) {
                if (q.quest_id == current.quest_id || q.giver_soul != current.giver_soul) continue;
                if (current.chain_order < 1 || q.chain_order < 1 || q.chain_order >= current.chain_order) continue;
                if (!states.states.count(q.quest_id)) states.states[q.quest_id] = "done";
            }
        }
    }

    const Activity activity = db.activity(args.doing);
    if (args.json) {
        // Read only for JSON, so the text report does not need the world file. An unreadable file
        // throws before any JSON is printed.
        const std::string world = read_world_text(args);
        std::cout << write_soul_json(soul, world, approach, activity, args.options, args.buffer,
                                     args.written_greetings, facts, memory, states)
                  << std::flush;
        return 0;
    }

    const Persona persona = make_persona(soul, approach, activity, args.written_greetings, facts, memory, states);
    print_text(soul, persona, states, facts, args);
    if (args.ask.empty()) return 0;
    return ask_section(args, soul, persona);
}

}  // namespace ostrevane
