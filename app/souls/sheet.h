#pragma once

// A soul as a conversation sees it: the character sheet sent after the world
// prefix, its labelled sections, its voice, greeting, errand and rows.

#include <string>
#include <string_view>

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

Persona make_persona(const Soul& soul, const Approach& approach, const Activity& activity, bool written_greetings,
                     const QuestFacts& facts, const std::string& memory, const QuestStates& states);

Persona stranger_persona();

// True when a position was given and it lies more than 300 units from every
// place of the soul's day.
bool far_from_routine(const Soul& soul, const Approach& approach);

// "wives" for "wife", else the word and "s".
std::string kin_plural(std::string_view relationship);

}  // namespace ostrevane
