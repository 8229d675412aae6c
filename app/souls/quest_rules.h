#pragma once

// The rules that decide which quest a sheet talks about and read the player's
// progress on it, and the small pieces of wording the errand texts share.
// Everything here is a pure function of its arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/game/approach.h"
#include "app/game/save_records.h"
#include "app/souls/persona.h"

namespace ostrevane {

// The four ways of writing one part of a dictated letter; `none` only in a
// parsed key that is no letter key.
enum class LetterAction : int32_t { none = -1, write = 0, reconsider = 1, soften = 2, embellish = 3 };

struct LetterKey {
    int32_t part = 0;  // 1 to 3; 0 for no letter key
    LetterAction action = LetterAction::none;
};

// Index of the quest the sheet talks about. Quests and facts run side by
// side; a quest without facts is never chosen by preference. 0 for no quests.
std::size_t current_quest_index(const std::vector<Quest>& quests, const std::vector<QuestFacts>& facts);

// The player carries what the quest asks for; a have of -1 is never enough.
bool has_items(const Quest& quest, int32_t have);
bool quest_untouched(const Quest& quest, const QuestFacts& facts);
bool trusts_player(const Quest& quest, const Approach& approach, int32_t meetings);

// `alternatives` is '|'-separated; empty matches every how, and "truth"
// matches every how that does not keep the truth back.
bool how_matches(std::string_view how, std::string_view alternatives);

std::string reward_words(int32_t groschen);
std::string reward_phrase(const Quest& quest);
std::string reward_clause(const Quest& quest);
std::string reward_sentence(const Quest& quest);
std::string quoted(std::string_view text);
double difficulty_weight(const std::string& difficulty);
double charisma_needed(std::string_view difficulty);
bool hides_truth(std::string_view how);

// Row keys of the letter rows, such as "soften:2".
std::string letter_key(int32_t part, LetterAction action);
LetterKey parse_letter_key(std::string_view key);
bool draft_complete(const std::string& text, const std::string& reply);

// The first of `quests` whose id is `quest.requires_quest_id`; null for none.
const Quest* required_quest(const Quest& quest, const std::vector<Quest>& quests);

// "@quest " + id + " " + text; no line end.
std::string quest_tag_line(const std::string& quest_id, std::string_view text);

}  // namespace ostrevane
