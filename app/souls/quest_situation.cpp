/*
 * Builds the situation a soul is told about its current quest by starting from what
 * errand_situation words for the quest's kind and adding what applies to every kind. A finished
 * quest first gets the line for how it ended; after that, only the giver's situation is replaced
 * or extended. The visit greeting is chosen last because it reads the opening commands and the
 * question that earlier steps have settled. An abandoned quest returns before that step, so the
 * giver's situation then holds nothing but its block.
 */
#include "app/souls/quest_situation.h"

#include <algorithm>

#include "app/souls/errand_situation.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

namespace {

// A quest counts as settled when it closes by itself as the talk opens or when one of the player's
// rows can close it.
bool settled(const ErrandSituation& s) {
    const auto& commands = s.opening_commands;
    if (std::find(commands.begin(), commands.end(), "complete") != commands.end()) return true;
    return std::any_of(s.rows.begin(), s.rows.end(), [](const ErrandChoice& row) { return row.command == "complete"; });
}

}  // namespace

ErrandSituation quest_situation_text(const Quest& quest, const QuestFacts& facts, const Approach& approach,
                                     int32_t meetings) {
    ErrandSituation s = errand_situation(quest, facts, approach, meetings);

    // An abandoned quest gets no since line; for the giver the whole situation is replaced further
    // down.
    if (!quest.quest_id.empty() && !facts.off && facts.done && facts.how != "abandoned") {
        const std::string since = quest.since_for(facts.how);
        if (!since.empty()) {
            if (!s.block.empty()) s.block += " ";
            s.block += "Since then, and over anything else you have been told of your situation: " + since;
        }
    }

    if (quest.role == kRoleGiver) {
        if (!quest.quest_id.empty() && !facts.off) {
            if (facts.done && facts.how == "abandoned") {
                // A fresh situation, not an edit of s: the rows, question and opening commands
                // already built would otherwise still put the errand to the player.
                ErrandSituation over;
                over.block = "This person took on what you asked of them, and later came back only to tell you they "
                             "were giving it up; they would not do it. That is over between you: you do not ask it of "
                             "them again, you do not offer it, and you are short with them about it, though not unkind.";
                return over;
            }
            // Worked out once for both tests below. The rows added there never carry "complete",
            // so the answer stays right.
            const bool is_settled = settled(s);
            if (facts.accepted && !facts.done && !facts.waiting && !facts.dead && !is_settled) {
                ErrandChoice& row = s.rows.emplace_back();
                row.intent = "give_up";
                row.text = "I give up. I can't do what you asked of me.";
                row.reply = quest.give_up_reply;
                row.command = "abandon";
            }
            // A count of -1, meaning not known, passes here just as 0 does. A quest not yet
            // accepted qualifies only while there is a question to say yes to.
            const bool qualifies = !facts.done && !facts.waiting && !facts.dead && !facts.handed && !facts.denounced &&
                                   facts.have <= 0 && !is_settled && (facts.accepted || !s.question.empty());
            if (qualifies && !quest.fast_travel.empty() && !quest.fast_travel_reply.empty() &&
                !quest.fast_travel_later.empty() && !quest.fast_travel_later_reply.empty()) {
                const double hour = approach.hour;
                // The window includes its start and excludes its end: from 6 until 20, hour 6.0
                // passes and 20.0 does not. The start must be below the end, or no hour can pass.
                if (hour != -1.0 && quest.fast_travel_from <= hour && hour < quest.fast_travel_until) {
                    ErrandChoice& go = s.rows.emplace_back();
                    go.intent = "fast_travel";
                    go.text = quest.fast_travel;
                    go.reply = quest.fast_travel_reply;
                    go.command = "fast_travel";
                    go.after_yes = !facts.accepted;
                    go.ends_talk = true;
                    go.action = "fast_travel";
                    // Only an offer still open gets this second row; once the quest is accepted
                    // the first one stands alone.
                    if (!facts.accepted) {
                        ErrandChoice& later = s.rows.emplace_back();
                        later.intent = "fast_travel_later";
                        later.text = quest.fast_travel_later;
                        later.reply = quest.fast_travel_later_reply;
                        later.after_yes = true;
                        later.ends_talk = true;
                        later.action = "fast_travel";
                    }
                }
            }
        }
        // The phrase is 15 characters long, so a shorter block cannot hold it. The test depends on
        // the block's exact wording, and rewording it where it is written would drop the caution.
        if (s.block.size() >= 15 && s.block.find(" is to be found") != std::string::npos)
            s.block += " Of where they are to go, say no more than a word of direction, the street, or which way out "
                       "of town; their map will mark the way once they have agreed. You do not know it in paces or "
                       "doors, so do not invent them.";
    }

    s.visit_greeting = visit_greeting_for(quest, facts, s, meetings);
    return s;
}

// The first test that holds wins, so the narrow cases must stay above the general greet_owed. An
// empty result leaves the greeting to make_persona.
std::string visit_greeting_for(const Quest& q, const QuestFacts& f, const ErrandSituation& s, int32_t meetings) {
    if (q.role != kRoleGiver) return {};
    if (q.unyielding && !q.helper_name.empty() && !q.greet_rebuffed.empty() && f.rebuffed && !f.named && f.accepted &&
        !f.done && f.have < 1)
        return q.greet_rebuffed;
    if (q.unyielding && !q.seen_with_name.empty() && f.rebuffed && !f.seen && f.accepted && !f.done && f.have < 1 &&
        !q.greet_rebuffed.empty())
        return q.greet_rebuffed;
    if (s.opening_commands.empty()) {
        if (q.kind == "ask" && !q.onward_soul.empty() && f.onward && !f.done)
            return q.greet_onward.empty() ? q.greet_owed : q.greet_onward;
        if (q.kind == "deliver" && f.handed && !f.done && !q.greet_handed.empty()) return q.greet_handed;
        if (q.letter_ready() && f.accepted && !f.handed && !f.done && f.wrote.empty() && !q.letter.greet_unwritten.empty())
            return q.letter.greet_unwritten;
        if (f.accepted && !f.done && !f.waiting) return q.greet_owed;
        // The offer greeting is for meetings 0 and 1; from 2 on the result is empty.
        if (!s.question.empty() && !f.accepted && meetings < 2) return q.greet_offer;
        return {};
    }
    // From here on at least one opening command is present, so the greeting answers what this
    // visit settles, not what is still owed.
    if (!f.accepted) return q.greet_settle_unasked;
    if (q.kind == "find" && !q.keepsake_name.empty() && f.keepsake && !q.thanks_keepsake.empty()) return q.thanks_keepsake;
    return q.thanks_for(f.how);
}

}  // namespace ostrevane
