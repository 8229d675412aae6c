#pragma once

// The per-quest facts the sheet reads, out of the save's quest states.

#include <cstdint>
#include <string_view>

#include "app/game/save_records.h"

namespace ostrevane {

// `have` is used when the states hold no item count for the quest (-1 for
// unknown). `waiting` and `unlearned` are never set here.
QuestFacts facts_from_states(const QuestStates& states, std::string_view quest_id, int32_t have);

bool quest_done(const QuestStates& states, std::string_view quest_id);
// Switched off and never given a state.
bool quest_off(const QuestStates& states, std::string_view quest_id);
// A real id with no state that is not off.
bool quest_open(const QuestStates& states, std::string_view quest_id);

}  // namespace ostrevane
