#pragma once

// The sheet's telling of a soul's current quest: the kind's own errand text
// with what holds for every kind laid over it.

#include <cstdint>
#include <string>

#include "app/game/approach.h"
#include "app/game/save_records.h"
#include "app/souls/persona.h"

namespace ostrevane {

// Adds the since line, the end of an abandoned errand, the give-up and
// fast-travel rows, the caution about directions, and the visit greeting.
// Only the approach's hour is read here.
ErrandSituation quest_situation_text(const Quest& quest, const QuestFacts& facts, const Approach& approach,
                                     int32_t meetings);

// The line the giver greets the player with for this state; empty for a soul
// that is not the giver.
std::string visit_greeting_for(const Quest& quest, const QuestFacts& facts, const ErrandSituation& situation,
                               int32_t meetings);

}  // namespace ostrevane
