#pragma once

// The errand text of each quest kind: the situation paragraph for the soul's
// sheet and the rows the present state opens. Every builder is pure; the
// gates of errand_situation (no id, role none, off, waiting on a soul that is
// not the giver) have already turned away the quests that get no text.

#include <string>
#include <string_view>
#include <vector>

#include "app/game/save_records.h"
#include "app/souls/persona.h"

namespace ostrevane {

ErrandSituation ambush_situation(const Quest& quest, const QuestFacts& facts);
ErrandSituation ask_situation(const Quest& quest, const QuestFacts& facts);
ErrandSituation beat_situation(const Quest& quest, const QuestFacts& facts);
ErrandSituation buy_situation(const Quest& quest, const QuestFacts& facts);
ErrandSituation deliver_situation(const Quest& quest, const QuestFacts& facts);
ErrandSituation word_situation(const Quest& quest, const QuestFacts& facts);
ErrandSituation find_situation(const Quest& quest, const QuestFacts& facts);
ErrandSituation mind_situation(const Quest& quest, const QuestFacts& facts);
ErrandSituation pray_situation(const Quest& quest, const QuestFacts& facts);
ErrandSituation seek_situation(const Quest& quest, const QuestFacts& facts);
// Kinds "leave" and "return".
ErrandSituation put_back_situation(const Quest& quest, const QuestFacts& facts);
ErrandSituation travel_situation(const Quest& quest, const QuestFacts& facts);

// Appends a row whose text and reply are the quest's own lines, or the
// defaults where a line is empty; every other member keeps its default.
// Returns the row so that a builder can add a check or another weight.
ErrandChoice& add_row(std::vector<ErrandChoice>& rows, std::string_view intent, const std::string& text_line,
                      const std::string& reply_line, std::string_view command, std::string default_text,
                      std::string default_reply);

// The open state's closing: the soul's own wording of the offer, when given.
void append_offer_line(ErrandSituation& situation, const Quest& quest);

// The open state's block: `before`, the reward on offer, `if_offered` (what to
// do once the player offers, up to the reward), the reward clause, `after`,
// and the soul's own wording of the offer.
void open_state(ErrandSituation& situation, const Quest& quest, const std::string& before,
                const std::string& if_offered, const std::string& after = "");

// The open state's ask: the question "Did this person just agree, offer or
// promise to <promise>?", whose yes accepts the errand, and the direction the
// soul follows once it has been taken on.
void take_on_when_offered(ErrandSituation& situation, const std::string& promise, std::string direction);

// "You also <wish>, but one thing at a time; you do not bring it up.": the
// errand waits while another is open between them.
std::string waiting_line(const std::string& wish);

}  // namespace ostrevane
