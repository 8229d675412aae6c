#pragma once

// The scripted material behind a soul's menu rows: the errand offer and its
// follow-ups, the help and about answers, the knowledge topics the player may
// ask about, the remarks, and the trust and gate that decide what is told.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/game/save_records.h"
#include "app/souls/persona.h"
#include "app/souls/persona_db.h"
#include "app/souls/trust.h"

namespace ostrevane {

// Quests and facts run side by side; rules that walk both stop at the shorter.
OfferLines make_offer_lines(std::string_view self_account, std::string_view about,
                            const std::vector<KnowledgeTopic>& topics, const std::vector<HelpAnswer>& help,
                            const Quest& current, const QuestFacts& facts, const QuestStates& states,
                            const std::vector<Quest>& quests, const std::vector<QuestFacts>& all_facts,
                            const std::vector<Remark>& remarks, const std::vector<NamedPerson>& circle);

// Row keys: "alms:" + gift, "ask:" + topic key, "say:" + remark key. The
// readers give a view into the key, empty for a key of another kind.
std::string alms_key(std::string_view gift);
std::string_view alms_gift(std::string_view key);
std::string ask_key(std::string_view topic_key);
std::string_view ask_topic(std::string_view key);
std::string say_key(std::string_view remark_key);
std::string_view say_text(std::string_view key);

// One of five stock answers to "I have a question.", by seed modulo 5.
std::string_view ask_reply(uint32_t seed);
// "Tell me about " + the label turned to the player's side + ".".
std::string topic_row_text(const TopicRow& topic);
std::string player_side_phrase(std::string_view label, std::string_view possessive);

Trust trust_level(const QuestStates& states, const QuestFacts& facts);

// Whether a text names the other party or the item of a quest handed or done.
bool mentions_settled_quest(const std::vector<std::pair<Quest, QuestFacts>>& quests,
                            const std::vector<std::string_view>& texts);

}  // namespace ostrevane
