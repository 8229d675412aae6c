#pragma once

// The people a soul knows by name, and the orders in which a soul's people,
// remarks and the dealt quests are kept. Letter tests are ASCII byte tests.

#include <string>
#include <string_view>
#include <vector>

#include "app/souls/persona.h"
#include "app/souls/persona_db.h"

namespace ostrevane {

// Letters and hyphens make words; a lone "s" left of a possessive is dropped.
std::vector<std::string> name_words(std::string_view text);
// The first word that is not a title; the first word when all are titles.
std::string given_name(std::string_view name);
// "name:" and the given name, lower-cased.
std::string name_key(std::string_view name);
// Whether a topic label names somebody rather than a thing or a doing.
bool names_someone(std::string_view label);
// The person a topic label is about: a listed person named in it, else the
// "name:" key when the label names somebody, else empty.
std::string person_key_for(std::string_view label, const std::vector<NamedPerson>& people);
// The keys of the listed people whose names stand in the line as whole words.
std::vector<std::string> souls_named_in(std::string_view line, const std::vector<NamedPerson>& people);

// Stable, by kin_rank.
void order_relations(std::vector<Relation>& relations);
// Drops the remarks tied to another doing than the player finds the soul at.
void keep_remarks_for(std::vector<Remark>& remarks, std::string_view activity);
// Each quest under the first quest of its chain, grouped by that quest's
// village and giver; sets every entry's depth.
void order_quest_list(std::vector<QuestListEntry>& entries);

}  // namespace ostrevane
