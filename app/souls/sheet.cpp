/*
 * Assembles a persona from a soul, the approach and the quest states. make_persona first settles
 * the facts of the quests, picks the current one and words it, then adds what the soul says of the
 * others. The offer, the greeting and the sheet are all derived from those facts, so they must
 * come afterwards. sheet_quest_index repeats the opening steps for a caller that needs only the
 * choice. persona_of falls back to the stranger when there is no soul, and load_persona fetches
 * the soul and its activity from the database before handing over to it.
 */
#include "app/souls/sheet.h"

#include <algorithm>

#include "app/souls/dialogue_rows.h"
#include "app/souls/other_quests.h"
#include "app/souls/people.h"
#include "app/souls/quest_facts.h"
#include "app/souls/quest_rules.h"
#include "app/souls/quest_situation.h"
#include "app/souls/scene.h"
#include "app/souls/voice_choice.h"

namespace ostrevane {

namespace {

constexpr std::string_view kStranger =
    "You are a commoner going about your day. You do not know the person speaking to you, and have little to say "
    "about yourself.";

constexpr std::string_view kUnwritten =
    "That is all that is known of you. You have little to say about yourself, and nothing to say of any trade, "
    "errand or affair that is not named here: keep to small matters and to what is said to you.";

// Keeps the joined sheet and its labelled parts in step, since a section goes into both or into
// neither. Sections are parted by one blank line, and an empty one leaves no gap behind.
class SheetBuilder {
public:
    void add_section(std::string_view label, const std::string& text) {
        if (text.empty()) return;
        if (!sheet.empty()) sheet += "\n\n";
        sheet += text;
        parts.push_back(SheetPart{std::string(label), text});
    }

    std::string sheet;
    std::vector<SheetPart> parts;
};

// The given facts of the first quest laid over what the save's states say.
void merge_given(QuestFacts& into, const QuestFacts& given) {
    // The three progress flags are taken over as a set: a given accepted without done also clears
    // a done that came from the states. All three false counts as nothing given. A quest with
    // given progress is no longer off, whatever the states said.
    if (given.accepted || given.handed || given.done) {
        into.accepted = given.accepted;
        into.handed = given.handed;
        into.done = given.done;
        into.off = false;
    }
    // A negative count means none was given, while a given 0 does replace the count from the
    // states.
    if (given.have >= 0) into.have = given.have;
    // These flags can only be switched on. A false one says nothing, so what the states have set
    // stays set.
    for (bool QuestFacts::*flag :
         {&QuestFacts::broker, &QuestFacts::apologised, &QuestFacts::refused, &QuestFacts::seen, &QuestFacts::gone,
          &QuestFacts::beaten, &QuestFacts::dead, &QuestFacts::prayed, &QuestFacts::left, &QuestFacts::heard,
          &QuestFacts::looted, &QuestFacts::cursed, &QuestFacts::directed, &QuestFacts::ambushed,
          &QuestFacts::onward, &QuestFacts::keepsake, &QuestFacts::rebuffed, &QuestFacts::named,
          &QuestFacts::letin, &QuestFacts::keyed, &QuestFacts::denounced, &QuestFacts::unlearned}) {
        if (given.*flag) into.*flag = true;
    }
    into.checked = std::max(into.checked, given.checked);
    if (!given.how.empty()) into.how = given.how;
    if (!given.wrote.empty()) into.wrote = given.wrote;
}

// Relationships are grouped in the order they first turn up after sorting, so that order decides
// both the run of the sentence and who is named at all.
std::string kin_text(const std::vector<Relation>& all) {
    // The sorting and the cut are done on a copy; the soul's own list keeps its order and length.
    std::vector<Relation> kin = all;
    order_relations(kin);
    // The cut has to follow the ordering, so that those dropped are the ones ordered last.
    // Acquaintances count towards the six.
    if (kin.size() > 6) kin.resize(6);

    std::vector<std::string> acquaintances;
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const Relation& r : kin) {
        if (r.relationship.empty() || r.relationship == "acquaintance") {
            acquaintances.push_back(r.full_name);
            continue;
        }
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == r.relationship; });
        if (it == groups.end()) {
            groups.emplace_back(r.relationship, std::vector<std::string>{});
            // Adding a group may move the vector's storage, so the iterator is taken again instead
            // of reusing the one from the search.
            it = groups.end() - 1;
        }
        it->second.push_back(r.full_name);
    }

    std::vector<std::string> clauses;
    for (size_t i = 0; i < groups.size(); ++i) {
        const auto& [word, names] = groups[i];
        // Only the first clause has a verb, as in "Your brothers are" and two names; a later one
        // is just "your wife" and the name, leaning on that verb.
        std::string clause = i == 0 ? "Your " : "your ";
        clause += names.size() >= 2 ? kin_plural(word) : word;
        if (i == 0) clause += names.size() == 1 ? " is" : " are";
        clause += ' ';
        clause += join_words(names);
        clauses.push_back(std::move(clause));
    }
    std::string text;
    if (!clauses.empty()) text = join_words(clauses) + ".";
    if (!acquaintances.empty()) {
        if (!text.empty()) text += ' ';
        text += clauses.empty() ? "You know " : "You also know ";
        text += join_words(acquaintances) + ".";
    }
    return text;
}

}  // namespace

std::string kin_plural(std::string_view relationship) {
    if (relationship == "wife") return "wives";
    return std::string(relationship) + "s";
}

bool far_from_routine(const Soul& soul, const Approach& approach) {
    // An unknown position, or a soul with no places listed, counts as not far. Callers that must
    // tell unknown from near have to test for it themselves.
    if (approach.at_x == -1.0 || approach.at_y == -1.0 || soul.routine_points.empty()) return false;
    for (const auto& [x, y] : soul.routine_points) {
        const double dx = x - approach.at_x;
        const double dy = y - approach.at_y;
        // Compares squares to avoid the root; 90000 is 300 squared. A point 180 by 240 units away
        // gives 32400 + 57600 = 90000, which still counts as near.
        if (dx * dx + dy * dy <= 90000.0) return false;
    }
    return true;
}

Persona stranger_persona() {
    Persona p;
    p.name = "Stranger";
    p.sheet = std::string(kStranger);
    p.parts.push_back(SheetPart{"who", std::string(kStranger)});
    return p;
}

// Runs in two passes because a quest may wait on one that stands later in the list. The first pass
// must have filled the facts of all of them before the second reads any.
std::vector<QuestFacts> sheet_quest_facts(const std::vector<Quest>& quests, const Approach& approach,
                                          const QuestFacts& given_facts, const QuestStates& states) {
    std::vector<QuestFacts> facts;
    for (size_t i = 0; i < quests.size(); ++i) {
        // The approach carries a single count, which belongs to the first quest; the others get
        // -1, the mark for no count.
        QuestFacts f = facts_from_states(states, quests[i].quest_id, i == 0 ? approach.have : -1);
        if (i == 0) merge_given(f, given_facts);
        if (quests[i].is_pray() && approach.pray == 0) f.unlearned = true;
        facts.push_back(std::move(f));
    }
    for (size_t i = 0; i < quests.size(); ++i) {
        const std::string& after = quests[i].after_quest_id;
        if (after.empty()) continue;
        // The earlier quest need not be one of this soul's, so the states answer first. When it is
        // in the list its facts take precedence, because those also include the given ones.
        bool done = quest_done(states, after);
        std::string how = facts_from_states(states, after, -1).how;
        for (size_t j = 0; j < quests.size(); ++j) {
            if (quests[j].quest_id == after) {
                done = facts[j].done;
                how = facts[j].how;
                break;
            }
        }
        // An unfinished earlier quest makes this one wait. A finished one ends the waiting, but
        // switches this quest off if its ending does not match after_how. An off that was already
        // set is kept.
        facts[i].waiting = !done;
        if (!facts[i].off) facts[i].off = done && !how_matches(how, quests[i].after_how);
    }
    return facts;
}

// The answer is 0 for a soul without quests too, so check that the list is not empty before
// indexing with it.
std::size_t sheet_quest_index(const Soul& soul, const Approach& approach, const QuestFacts& given_facts,
                              const QuestStates& given_states) {
    if (soul.quests.empty()) return 0;
    QuestStates states = given_states;
    for (const HeldItem& held : approach.holding) states.have[held.item] = held.count;
    return current_quest_index(soul.quests, sheet_quest_facts(soul.quests, approach, given_facts, states));
}

// Works on copies of the approach, the quests and the states, because each may be completed before
// use: a missing activity comes from the activity argument, and the soul's single quest stands in
// for an empty list.
Persona make_persona(const Soul& soul, const Approach& given_approach, const Activity& activity,
                     bool written_greetings, const QuestFacts& given_facts, const std::string& memory,
                     const QuestStates& given_states) {
    Persona persona;
    Approach approach = given_approach;
    if (approach.activity.empty()) approach.activity = activity.activity;

    std::vector<Quest> quests = soul.quests;
    if (quests.empty() && !soul.quest.quest_id.empty()) quests.push_back(soul.quest);

    QuestStates states = given_states;
    // Counts of items the approach says are held replace those in the states. This must come
    // before the facts and the offer, which are both worked out from the states.
    for (const HeldItem& held : approach.holding) states.have[held.item] = held.count;

    std::vector<QuestFacts> facts;
    Quest current;
    QuestFacts current_facts;
    size_t current_index = 0;
    if (!quests.empty()) {
        facts = sheet_quest_facts(quests, approach, given_facts, states);
        current_index = current_quest_index(quests, facts);
        current = quests[current_index];
        // Worded before done is set below, since the giver's text and rows depend on whether the
        // quest is still open.
        persona.errand = quest_situation_text(current, facts[current_index], approach, states.met);
        persona.quest = current;
        // An errand that settles as the conversation opens counts as done for
        // what the soul offers.
        const auto& opening = persona.errand.opening_commands;
        if (std::find(opening.begin(), opening.end(), "complete") != opening.end()) facts[current_index].done = true;
        // Copied only after done may have been set, so the offer and the greeting both see the
        // quest as settled.
        current_facts = facts[current_index];

        for (size_t i = 0; i < quests.size(); ++i) {
            if (i == current_index) continue;
            // Within a chain, the quest just before the current one is passed over, and the block
            // says nothing separate about it.
            if (!current.chain_id.empty() && quests[i].quest_id == current.after_quest_id) continue;
            const std::string other = other_quests_text(quests[i], facts[i], quests, facts);
            if (other.empty()) continue;
            if (!persona.errand.block.empty()) persona.errand.block += ' ';
            persona.errand.block += other;
        }
    }

    std::vector<Remark> remarks = soul.remarks;
    // Remarks tied to the place are dropped only when the soul is known to be away from it; with
    // no position given they stay.
    if (far_from_routine(soul, approach)) std::erase_if(remarks, [](const Remark& r) { return r.here; });
    keep_remarks_for(remarks, approach.activity);

    persona.offer = make_offer_lines(soul.self_account, soul.about, soul.knowledge, soul.help, current,
                                     current_facts, states, quests, facts, remarks, soul.circle);

    persona.name = soul.full_name.empty() ? "Stranger" : soul.full_name;
    persona.voice = voice_for_persona(soul.gender, soul.age_label, soul.soul_name);
    persona.voice_code = voice_code_for(static_cast<uint32_t>(soul.voice_id));

    SheetBuilder b;
    std::string trade = !soul.trade.empty() ? soul.trade : soul.occupation;
    const std::string trade_phrase = trade.empty() ? "a commoner" : "a " + trade;
    b.add_section("who", "You are " + persona.name + ", " + trade_phrase +
                             (soul.settlement.empty() ? "" : " in " + soul.settlement) + ".");

    if (written_greetings) {
        // A soul that has met the player but has no greeting for that falls back to the one for
        // strangers.
        persona.greeting = approach.met && !soul.greeting_met.empty() ? soul.greeting_met : soul.greeting_stranger;
        if (!persona.errand.visit_greeting.empty()) {
            persona.greeting = persona.errand.visit_greeting;
            // A giver whose quest is over, with no greeting of its own for this visit, says none
            // of the stock ones either. After an abandoned quest the ordinary greeting stays.
            persona.greeting_exact = true;
        } else if (current.role == kRoleGiver && !current.quest_id.empty() && !current_facts.off &&
                   current_facts.done && current_facts.how != "abandoned") {
            persona.greeting.clear();
        }
    }

    persona.met = approach.met;
    // Takes the local approach, whose activity may have been filled in above; that is how an
    // activity of "sleeping" puts the soul to sleep in the scene.
    const std::string scene = scene_text(approach, activity.clause);
    persona.clause = activity.clause;

    // The card takes precedence over the bio, and the bio over the separate pieces. Kin are listed
    // beside a card or the pieces, but not beside a bio.
    if (!soul.card.empty()) {
        b.add_section("card", soul.card);
        b.add_section("kin", kin_text(soul.relations));
    } else if (!soul.bio.empty()) {
        b.add_section("bio", soul.bio);
    } else {
        b.add_section("kin", kin_text(soul.relations));
        if (!soul.hook.empty()) {
            std::string hook = soul.hook;
            if (!soul.desire.empty()) hook += " " + persona.name + " wants " + soul.desire;
            b.add_section("hook", hook);
        }
        b.add_section("unwritten", std::string(kUnwritten));
    }
    b.add_section("memory", memory);
    b.add_section("quest", persona.errand.block);
    b.add_section("approach", scene);
    persona.sheet = std::move(b.sheet);
    persona.parts = std::move(b.parts);
    return persona;
}

Persona load_persona(const PersonaDb& db, std::string_view soul_name, const Approach& approach,
                     std::string_view fragment, bool written_greetings, const QuestFacts& facts,
                     const std::string& memory, const QuestStates& states) {
    return persona_of(db.load(soul_name), approach, db.activity(fragment), written_greetings, facts, memory, states);
}

Persona persona_of(const std::optional<Soul>& soul, const Approach& approach, const Activity& activity,
                   bool written_greetings, const QuestFacts& facts, const std::string& memory,
                   const QuestStates& states) {
    if (soul) return make_persona(*soul, approach, activity, written_greetings, facts, memory, states);
    // Fills in the activity as make_persona does, so a stranger can be asleep in the scene as
    // well.
    Approach copy = approach;
    if (copy.activity.empty()) copy.activity = activity.activity;
    Persona persona = stranger_persona();
    if (!memory.empty()) {
        persona.sheet += "\n\n" + memory;
        persona.parts.push_back(SheetPart{"memory", memory});
    }
    persona.sheet += "\n\n" + scene_text(copy, activity.clause);
    persona.clause = activity.clause;
    return persona;
}

}  // namespace ostrevane
