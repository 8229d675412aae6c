#pragma once

// Where one quest of a soul stands with the player, told to the soul.

#include <cstdint>

#include "app/game/approach.h"
#include "app/game/save_records.h"
#include "app/souls/persona.h"

namespace ostrevane {

// Turns away the quests that get no text, hands each kind to its builder and
// tells the item errand (any kind no builder serves) itself. Only the item
// errand reads the approach's charisma and the meetings, for the apology.
ErrandSituation errand_situation(const Quest& quest, const QuestFacts& facts, const Approach& approach,
                                 int32_t meetings);

}  // namespace ostrevane
