#pragma once

// A soul as a conversation sees it: the character sheet sent after the world
// prefix, its labelled sections, its voice, greeting, errand and rows.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/game/approach.h"
#include "app/game/save_records.h"
#include "app/souls/persona.h"
#include "app/souls/persona_db.h"

namespace ostrevane {

// The soul the database knows, or the stranger; never fails for a missing
// soul. The animation fragment is worded through the database.
Persona load_persona(const PersonaDb& db, std::string_view soul_name, const Approach& approach,
                     std::string_view fragment, bool written_greetings, const QuestFacts& facts,
                     const std::string& memory, const QuestStates& states);
// The same for a soul read already (none: the stranger), with its activity.
Persona persona_of(const std::optional<Soul>& soul, const Approach& approach, const Activity& activity,
                   bool written_greetings, const QuestFacts& facts, const std::string& memory,
                   const QuestStates& states);

// Each quest's facts as the sheet weighs them: from the save's states, the
// given facts for the first quest, what waits on a quest before it and what
// that one's ending rules out.
std::vector<QuestFacts> sheet_quest_facts(const std::vector<Quest>& quests, const Approach& approach,
                                          const QuestFacts& given_facts, const QuestStates& states);
// The index in `soul.quests` of the quest make_persona talks about.
std::size_t sheet_quest_index(const Soul& soul, const Approach& approach, const QuestFacts& given_facts,
                              const QuestStates& states);

Persona make_persona(const Soul& soul, const Approach& approach, const Activity& activity, bool written_greetings,
                     const QuestFacts& facts, const std::string& memory, const QuestStates& states);

Persona stranger_persona();

// True when a position was given and it lies more than 300 units from every
// place of the soul's day.
bool far_from_routine(const Soul& soul, const Approach& approach);

// "wives" for "wife", else the word and "s".
std::string kin_plural(std::string_view relationship);

}  // namespace ostrevane
