/*
 * Flattens what the save's maps hold under one quest id into a single QuestFacts.
 * facts_from_states starts from default facts and lets each map overwrite its own part only where
 * it has an entry, while quest_off supplies the off flag. A missing state is itself information:
 * quest_off and quest_open both depend on the quest having no entry at all.
 */
#include "app/souls/quest_facts.h"

#include <string>

namespace ostrevane {

namespace {

template <typename Map>
auto find_id(const Map& map, std::string_view id) {
    return map.find(std::string(id));
}

// Letter order does not matter to the flags and a repeat changes nothing, except that each 'c'
// adds one to checked. Unknown characters are skipped. For example, "acW12c" sets named, raises
// checked by 2 and makes wrote "12".
void apply_letters(QuestFacts& f, std::string_view letters) {
    for (std::size_t i = 0; i < letters.size(); ++i) {
        switch (letters[i]) {
            case 'b': f.broker = true; break;
            case 'p': f.apologised = true; break;
            case 'r': f.refused = true; break;
            case 's': f.seen = true; break;
            case 'v': f.gone = true; break;
            case 'k': f.beaten = true; break;
            case 'x': f.dead = true; break;
            case 'y': f.prayed = true; break;
            case 'l': f.left = true; break;
            case 'i': f.letin = true; break;
            case 'd': f.denounced = true; break;
            case 'h': f.heard = true; break;
            case 'o': f.looted = true; break;
            case 'u': f.cursed = true; break;
            case 'g': f.directed = true; break;
            case 'm': f.ambushed = true; break;
            case 'w': f.onward = true; break;
            case 'e': f.keepsake = true; break;
            case 'n': f.rebuffed = true; break;
            case 'a': f.named = true; break;
            case 'q': f.keyed = true; break;
            case 'c': ++f.checked; break;
            default: break;
        }
    }
    // Takes the digits right after the first capital 'W': "W2W3" gives "2", and a bare "W" an
    // empty string. Small 'w' is the separate onward flag.
    const std::size_t w = letters.find('W');
    if (w != std::string_view::npos) {
        std::size_t end = w + 1;
        while (end < letters.size() && letters[end] >= '0' && letters[end] <= '9') ++end;
        f.wrote = std::string(letters.substr(w + 1, end - w - 1));
    }
}

}  // namespace

QuestFacts facts_from_states(const QuestStates& states, std::string_view quest_id, int32_t have) {
    QuestFacts f;
    f.off = quest_off(states, quest_id);
    if (auto it = find_id(states.states, quest_id); it != states.states.end()) {
        f.done = it->second == "done";
        f.handed = it->second == "handed";
        // Later stages imply acceptance: "handed" sets handed and accepted, but not done.
        f.accepted = f.done || f.handed || it->second == "accepted";
    }
    if (auto it = find_id(states.letters, quest_id); it != states.letters.end()) apply_letters(f, it->second);
    if (auto it = find_id(states.hows, quest_id); it != states.hows.end()) f.how = it->second;
    if (auto it = find_id(states.stamps, quest_id); it != states.stamps.end()) f.stamp = it->second;
    // A stored count wins even when it is 0; the caller's value only stands in for a missing
    // entry.
    if (auto it = find_id(states.have, quest_id); it != states.have.end()) f.have = it->second;
    else f.have = have;
    return f;
}

bool quest_done(const QuestStates& states, std::string_view quest_id) {
    auto it = find_id(states.states, quest_id);
    return it != states.states.end() && it->second == "done";
}

bool quest_off(const QuestStates& states, std::string_view quest_id) {
    // A state of any value outranks the switch, so a quest already taken is not off even if its id
    // is in the off set.
    return states.off.count(std::string(quest_id)) > 0 && find_id(states.states, quest_id) == states.states.end();
}

bool quest_open(const QuestStates& states, std::string_view quest_id) {
    // Without the empty check a blank id, having no state, could pass as open.
    return !quest_id.empty() && find_id(states.states, quest_id) == states.states.end() && !quest_off(states, quest_id);
}

}  // namespace ostrevane
