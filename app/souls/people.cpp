/*
 * Works out whom a piece of text is about, and puts a soul's lists in order. On the name side
 * name_words does the splitting, given_name picks from its words and name_key turns the pick into
 * a key; person_key_for tries the listed people first and falls back on that key. souls_named_in
 * searches the raw line instead, so it can also find names of several words. The list functions
 * change the caller's vector in place, and no state is kept between calls.
 */
#include "app/souls/people.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "app/common/text.h"

namespace ostrevane {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

constexpr std::array<std::string_view, 11> kTitles{"Father", "Brother", "Sister", "Sir",  "Master", "Mistress",
                                                   "Old",    "Young",   "Dame",   "Lord", "Lady"};

constexpr std::array<std::string_view, 13> kFunctionWords{"the",   "a",     "an",   "his",  "her",  "my", "our",
                                                          "their", "your",  "that", "this", "what", "how"};

bool is_title(std::string_view word) {
    return std::find(kTitles.begin(), kTitles.end(), word) != kTitles.end();
}

}  // namespace

std::vector<std::string> name_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (is_letter(c) || c == '-') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    // The apostrophe ends a word, so "Anna's ring" arrives here as "Anna", "s" and "ring".
    std::erase(words, std::string("s"));
    return words;
}

std::string given_name(std::string_view name) {
    const std::vector<std::string> words = name_words(name);
    for (const std::string& w : words) {
        // Titles match by exact case: "Father Godwin" gives "Godwin".
        if (!is_title(w)) return w;
    }
    return words.empty() ? std::string() : words.front();
}

std::string name_key(std::string_view name) { return "name:" + lowercase(given_name(name)); }

bool names_someone(std::string_view label) {
    if (label.empty()) return false;
    // Runs before the function words are refused, so "The miller's wife" names somebody while "The
    // mill" does not.
    if (label.size() > 2 && is_upper(label[0])) {
        for (size_t i = 1; i + 1 < label.size(); ++i) {
            if (label[i] == '\'' && label[i + 1] == 's') return true;
        }
    }
    const std::string_view first = label.substr(0, label.find(' '));
    if (first.empty() || !is_upper(first[0])) return false;
    const std::string word = lowercase(first);
    if (std::find(kFunctionWords.begin(), kFunctionWords.end(), word) != kFunctionWords.end()) return false;
    // The length test lets "King" through; "Hunting" is refused as a doing.
    if (word.size() > 4 && word.ends_with("ing")) return false;
    return true;
}

std::string person_key_for(std::string_view label, const std::vector<NamedPerson>& people) {
    for (const std::string& word : name_words(label)) {
        if (!is_upper(word[0])) continue;
        // A listed name is compared with one word at a time, so a name containing a space cannot
        // match here. The earliest matching word in the label wins, whatever the order of the
        // list.
        for (const NamedPerson& p : people) {
            if (!p.name.empty() && p.name == word) return p.key;
        }
    }
    if (names_someone(label)) return name_key(label);
    return {};
}

std::vector<std::string> souls_named_in(std::string_view line, const std::vector<NamedPerson>& people) {
    std::vector<std::string> keys;
    for (const NamedPerson& p : people) {
        // An empty name would be found in every line. Names that share a key yield it once, and
        // keys come out in list order, not in the order of the line.
        if (p.name.empty() || std::find(keys.begin(), keys.end(), p.key) != keys.end()) continue;
        // A refused match must not end the search: in "Hanson met Hans" the hit at 0 runs on into
        // "o", and the one at 11 counts.
        for (size_t at = line.find(p.name); at != std::string_view::npos; at = line.find(p.name, at + 1)) {
            const size_t end = at + p.name.size();
            const bool starts = at == 0 || !(is_letter(line[at - 1]) || is_digit(line[at - 1]));
            const bool ends = end >= line.size() || !(is_letter(line[end]) || is_digit(line[end]));
            if (starts && ends) {
                keys.push_back(p.key);
                break;
            }
        }
    }
    return keys;
}

void order_relations(std::vector<Relation>& relations) {
    std::stable_sort(relations.begin(), relations.end(), [](const Relation& a, const Relation& b) {
        return kin_rank(a.relationship) < kin_rank(b.relationship);
    });
}

// A remark with no place is kept whatever the activity.
void keep_remarks_for(std::vector<Remark>& remarks, std::string_view activity) {
    std::erase_if(remarks, [&](const Remark& r) { return !r.place.empty() && r.place != activity; });
}

void order_quest_list(std::vector<QuestListEntry>& entries) {
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < entries.size(); ++i) index[entries[i].quest_id] = i;

    struct Keyed {
        bool no_settlement;
        std::string settlement, giver, name, root_id;
        int32_t depth;
        std::string own_id;
        QuestListEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (QuestListEntry& e : entries) {
        size_t at = index[e.quest_id];
        int32_t depth = 0;
        // The cap ends the walk when quests name each other in a circle. A quest whose predecessor
        // is not in the list is its own root, at depth 0.
        while (depth < 16) {
            const std::string& after = entries[at].after_quest_id;
            if (after.empty()) break;
            auto it = index.find(after);
            if (it == index.end()) break;
            at = it->second;
            ++depth;
        }
        const QuestListEntry& root = entries[at];
        e.depth = depth;
        keyed.push_back(Keyed{root.giver_settlement.empty(), root.giver_settlement, root.giver_name, root.name,
                              root.quest_id, depth, e.quest_id, QuestListEntry{}});
    }
    // Entries may be moved only now: the walk above reads the ids and root fields of other
    // entries, which an earlier move would have emptied.
    for (size_t i = 0; i < entries.size(); ++i) keyed[i].entry = std::move(entries[i]);
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // False sorts before true, so roots without a settlement come last. Within one root depth
        // decides: for A, then B after A, then C after B, the depths 0, 1 and 2 keep the chain in
        // order, and equal depths fall back on the quest's own id.
        return std::tie(a.no_settlement, a.settlement, a.giver, a.name, a.root_id, a.depth, a.own_id) <
               std::tie(b.no_settlement, b.settlement, b.giver, b.name, b.root_id, b.depth, b.own_id);
    });
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

}  // namespace ostrevane
