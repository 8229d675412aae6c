#pragma once

// The quest console: list the dealt quests, put Zezaz beside a quest's party
// and switch quests on or off in the mod. It only composes text and Lua; the
// caller prints the text and sends the Lua as a hook file.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/souls/persona_db.h"

namespace ostrevane {

// What one console line yields.
struct ConsoleAnswer {
    std::string text;                // for the person typing; may hold several lines
    std::optional<std::string> lua;  // for the mod, only when the game is asked to act
    std::string why;                 // what the Lua does, for the hook log; empty without Lua
};

// One per game-mode run. No lock: callers hold game mode's loop mutex.
class QuestConsole {
public:
    // Reads the quest list once; quest numbers stay stable for the run. The
    // database must outlive the console.
    explicit QuestConsole(const PersonaDb& db);

    // The mod's report of the switched-off quest ids; replaces any earlier one.
    void set_off(std::set<std::string> ids);
    // True once a report arrived and it holds the id.
    bool is_off(std::string_view quest_id) const;

    const PersonaDb* db;                        // not owned
    std::vector<QuestListEntry> quests;         // quest N is quests[N - 1]
    std::optional<std::set<std::string>> off;   // no value until the first report
};

// Runs one console line ("/quests ...", "/goto ...", "/enable ...", ...).
// Bad input is answered in the text; nothing throws.
ConsoleAnswer quest_command(QuestConsole& console, std::string_view line);

// True when the first character that is not white space is '/'.
bool is_console_command(std::string_view line);

// The Lua sent to the game's own console for an answer: the text as
// Ostrevane.Log lines, then the answer's Lua with its value shown on screen.
std::string console_lua(const ConsoleAnswer& answer);

std::string quest_help_text();
std::string quest_list_text(const QuestConsole& console, std::string_view filter);
// words: the line's words, the command word first.
ConsoleAnswer quest_switch_lua(QuestConsole& console, const std::vector<std::string>& words,
                               bool on);
ConsoleAnswer goto_lua(QuestConsole& console, const std::vector<std::string>& words);
std::string teleport_lua(std::string_view soul_name, std::string_view display_name,
                         const std::vector<RoutineSpot>& spots);
// The 0-based positions linked to the quest at position through after-quest
// ids, either way, transitively; ascending, the position itself included.
std::vector<std::size_t> story_of(const QuestConsole& console, std::size_t position);
std::string name_with_trade(std::string_view name, std::string_view trade);
std::vector<std::string> split_words(std::string_view line);

}  // namespace ostrevane
