#pragma once

// What the game's save keeps of each soul, as the mod dumps it into the log,
// and the lookups built from it. Plain values; every reader is pure.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrevane {

// The player's progress on one quest. The single letters are the quest's flag
// letters in the save's state line.
struct QuestFacts {
    bool accepted = false;    // a
    bool handed = false;      // h
    bool done = false;        // d
    int32_t have = -1;        // items of the quest carried; -1 not known
    bool broker = false;      // b
    bool apologised = false;  // p
    bool refused = false;     // r
    bool seen = false;        // s
    bool gone = false;        // v
    bool beaten = false;      // k
    bool dead = false;        // x
    bool prayed = false;      // y
    int32_t checked = 0;      // c, counted
    bool left = false;        // l
    bool heard = false;       // h
    bool looted = false;      // o
    bool cursed = false;      // u
    bool directed = false;    // g
    bool ambushed = false;    // m
    bool onward = false;      // w
    bool keepsake = false;    // e
    bool rebuffed = false;    // n
    bool named = false;       // a
    bool letin = false;       // i
    bool keyed = false;       // q
    bool denounced = false;   // d
    std::string wrote;        // digits after W: a written answer
    bool waiting = false;     // follows a quest not done yet (set by the sheet)
    bool off = false;         // switched off or ruled out (set by the sheet)
    std::string how;          // how the quest went: "truth", "abandoned", ...
    double stamp = -1.0;      // the number after the tilde; -1.0 when none
    bool unlearned = false;   // a pray quest whose perk the player lacks
};

// One remembered piece of a soul: kinds "sum" (a folded paragraph), "gap"
// (start of a meeting; key=value text with `hour`), "p" (the player's line)
// and "n" (the soul's line). Times are seconds on one clock.
struct MemoryNote {
    std::string kind;
    double time = -1.0;
    std::string text;
};

// What the save holds of one soul.
struct SoulRecord {
    std::string npc;
    int32_t met = 0;       // meetings, the present one included
    double first = -1.0;
    double last = -1.0;
    int32_t rev = 0;       // revision of the soul's memory in the save
    int32_t entries = 0;   // memory notes the save will send
    std::string quest;     // the quest the facts speak of
    QuestFacts facts;
    std::vector<std::pair<std::string, std::string>> quest_states;   // (quest id, "accepted"/"handed"/"done")
    std::vector<std::pair<std::string, std::string>> quest_letters;  // (quest id, flag letters)
    std::vector<std::pair<std::string, std::string>> quest_hows;     // (quest id, how)
    std::vector<std::pair<std::string, double>> quest_stamps;        // (quest id, number after the tilde)
    std::vector<std::string> off;                                    // quest ids switched off
    std::vector<std::pair<std::string, double>> stats;               // "stat:" keys, in line order
    std::vector<MemoryNote> notes;
    std::vector<std::string> known;
    bool memory_complete = false;
};

// One parsed memory line.
struct MemoryEntry {
    std::string npc;
    int32_t index = 0;
    int32_t count = 0;
    bool end = false;
    std::string kind;
    double time = -1.0;
    std::string text;
};

// One parsed known line.
struct KnownEntry {
    std::string npc;
    std::vector<std::string> keys;
};

// A soul's quests by id; later entries of the record win.
struct QuestStates {
    int32_t met = 0;
    std::map<std::string, std::string> states;   // "accepted", "handed" or "done"
    std::map<std::string, std::string> letters;
    std::map<std::string, std::string> hows;
    std::map<std::string, double> stamps;
    std::set<std::string> off;
    std::map<std::string, int32_t> have;         // filled by the sheet from the holdings
    double trust = -1.0;                         // -1.0 when the save gave none
};

// Readers of the three save lines; nothing for a line of another kind or one
// without its soul id (or, for memory, its kind).
std::optional<SoulRecord> parse_state_line(std::string_view line);
std::optional<MemoryEntry> parse_memory_line(std::string_view line);
std::optional<KnownEntry> parse_known_line(std::string_view line);

// Builds one record from a text of save lines; a state line starts it over.
SoulRecord soul_record_from_text(std::string_view text);

struct SplitPairs {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    std::string_view tail;  // everything after the stop key; empty when it was not met
};
// Views into `payload`, which must outlive the result.
SplitPairs split_pairs(std::string_view payload, std::string_view stop);

double read_double(std::string_view value);  // -1.0 for empty, "nil" or no number
int32_t read_int(std::string_view value);    // leading digits; 0 for none or out of range
std::string unescape_text(std::string_view value);

QuestStates quest_states_of(const SoulRecord& record);

}  // namespace ostrevane
