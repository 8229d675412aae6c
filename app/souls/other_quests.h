#pragma once

// One sentence on a quest other than the soul's current one, so that the
// soul knows what else has passed or is pending between it and the player.

#include <string>
#include <vector>

#include "app/game/save_records.h"
#include "app/souls/persona.h"

namespace ostrevane {

// Empty when the quest has no id, is off, or its state is worth no sentence.
// `quests` and `facts` are all the soul's quests and their facts, side by side.
std::string other_quests_text(const Quest& quest, const QuestFacts& facts, const std::vector<Quest>& quests,
                              const std::vector<QuestFacts>& all_facts);

}  // namespace ostrevane
