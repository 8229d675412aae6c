/*
 * Turns a soul's quests, knowledge and remarks into the rows and replies of its dialogue menu.
 * make_offer_lines does this in a fixed order: it pairs quests with their facts, fills the errand
 * rows, picks a help answer, settles trust and the gate, and then filters topics and remarks.
 * Trust has to come before the topics because it decides which of them are told. The small key
 * functions write and read prefixed row keys, and nothing here keeps state between calls.
 */
#include "app/souls/dialogue_rows.h"

#include <algorithm>
#include <array>

#include "app/common/text.h"
#include "app/souls/people.h"
#include "app/souls/quest_facts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

namespace {

using QuestPair = std::pair<Quest, QuestFacts>;

// Something must follow the prefix: "ask:" alone gives an empty view, just like a key of another
// kind. The view points into the key's own storage and must not outlive it.
std::string_view after_prefix(std::string_view key, std::string_view prefix) {
    if (key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix) return key.substr(prefix.size());
    return {};
}

// Kinds are tried from the top, and a kind not named here gets the last line, about getting the
// item back. A missing spot has its own wording: "return" without one says "back to the place".
std::string accept_row_for(const Quest& q) {
    const std::string& spot = q.spot_text;
    if (q.kind == "deliver") {
        if (q.item_class.empty()) return "I'll go to " + q.target_name + " and tell him for you.";
        if (q.letter_ready()) return "I'll write your " + q.item_name + " down for you and take it to " + q.target_name + ".";
        return "I'll take your " + q.item_name + " to " + q.target_name + ".";
    }
    if (q.kind == "find") return "I'll get you the " + q.item_name + " you want.";
    if (q.kind == "travel") return "I'll go and look in on " + q.target_name + " for you.";
    if (q.kind == "beat") return "I'll go and have a word with " + q.target_name + " for you, and see he makes it right.";
    if (q.kind == "pray") return "I'll go and say a prayer for you" + (spot.empty() ? "" : " at " + spot) + ".";
    if (q.kind == "leave" || q.kind == "return") {
        return "I'll take your " + q.item_name + (q.kind == "return" ? " back to " : " to ") +
               (spot.empty() ? std::string("the place") : spot) + " for you.";
    }
    if (q.kind == "seek") {
        return "I'll go and look for your " + q.item_name + (spot.empty() ? ", and ask the neighbours" : " at " + spot) + ".";
    }
    if (q.kind == "mind") return "I'll look in on " + q.target_name + " for you, and keep looking in.";
    if (q.kind == "ask") return "I'll go to " + q.target_name + " and get the truth of it for you.";
    return "I'll get your " + q.item_name + " back from " + q.target_name + ".";
}

// The paired facts win over the saved states, which are read only for a quest that is not among
// the pairs.
QuestFacts facts_of(std::string_view quest_id, const std::vector<QuestPair>& pairs, const QuestStates& states) {
    for (const QuestPair& p : pairs) {
        if (p.first.quest_id == quest_id) return p.second;
    }
    return facts_from_states(states, quest_id, -1);
}

}  // namespace

std::string alms_key(std::string_view gift) { return "alms:" + std::string(gift); }

// Only these three gifts are read back; a key such as "alms:gold" gives an empty view although
// alms_key can write it.
std::string_view alms_gift(std::string_view key) {
    const std::string_view gift = after_prefix(key, "alms:");
    if (gift == "money" || gift == "food" || gift == "clothes") return gift;
    return {};
}

std::string ask_key(std::string_view topic_key) { return "ask:" + std::string(topic_key); }
std::string_view ask_topic(std::string_view key) { return after_prefix(key, "ask:"); }
std::string say_key(std::string_view remark_key) { return "say:" + std::string(remark_key); }
std::string_view say_text(std::string_view key) { return after_prefix(key, "say:"); }

std::string_view ask_reply(uint32_t seed) {
    static constexpr std::array<std::string_view, 5> kLines{
        "Ask, then.",
        "What is it you want to know?",
        "Ask, then, though I know little but my own story.",
        "Depends what about. Ask.",
        "Ask away. I'll tell you what I can.",
    };
    return kLines[seed % kLines.size()];
}

// Only the first word is changed. With "your", "His brother" becomes "your brother" and "Mending
// nets" becomes "mending nets", while "Anna" keeps its capital.
std::string player_side_phrase(std::string_view label, std::string_view possessive) {
    std::string phrase(label);
    const size_t blank = label.find(' ');
    const std::string first = lowercase(label.substr(0, blank));
    static constexpr std::array<std::string_view, 13> kFunctionWords{
        "the", "a", "an", "his", "her", "my", "our", "their", "your", "that", "this", "what", "how"};
    const bool function_word = std::find(kFunctionWords.begin(), kFunctionWords.end(), first) != kFunctionWords.end();
    // The length test keeps four-letter words out, so "King" is not taken for a verb form and
    // stays capitalised.
    const bool doing = first.size() > 4 && first.substr(first.size() - 3) == "ing";
    if ((function_word || doing) && !phrase.empty() && phrase[0] >= 'A' && phrase[0] <= 'Z') {
        phrase[0] = static_cast<char>(phrase[0] - 'A' + 'a');
    }
    if (first == "his" || first == "her") {
        // The rest of the label still starts with its blank, so none is added. A label of one word
        // becomes the possessive alone.
        phrase = std::string(possessive) + (blank == std::string_view::npos ? "" : std::string(label.substr(blank)));
    }
    return phrase;
}

std::string topic_row_text(const TopicRow& topic) {
    return "Tell me about " + player_side_phrase(topic.label, "your") + ".";
}

// The first rule that fits decides. A finished quest gives 2 from the third meeting on and 1
// before that, while a saved trust of 0.5 gives 2 at any number of meetings.
Trust trust_level(const QuestStates& states, const QuestFacts& facts) {
    if (facts.done && states.met >= 3) return 2;
    if (states.trust >= 0.5) return 2;
    if (states.met >= 2) return 1;
    if (facts.done) return 1;
    return 0;
}

bool mentions_settled_quest(const std::vector<QuestPair>& quests, const std::vector<std::string_view>& texts) {
    std::vector<std::string> lowered;
    for (std::string_view t : texts) lowered.push_back(lowercase(t));
    for (const QuestPair& p : quests) {
        if (!p.second.handed && !p.second.done) continue;
        const Quest& q = p.first;
        // The other party is the giver, unless this soul is the giver itself; then it is the
        // target.
        const std::string party = lowercase(q.role != kRoleGiver ? q.giver_name : q.target_name);
        const std::string item = lowercase(q.item_name);
        for (const std::string& text : lowered) {
            // Empty names must be skipped, because searching for an empty string succeeds in every
            // text and would settle everything.
            if (!party.empty() && text.find(party) != std::string::npos) return true;
            if (!item.empty() && text.find(item) != std::string::npos) return true;
        }
    }
    return false;
}

OfferLines make_offer_lines(std::string_view self_account, std::string_view about,
                            const std::vector<KnowledgeTopic>& topics, const std::vector<HelpAnswer>& help,
                            const Quest& current, const QuestFacts& facts, const QuestStates& states,
                            const std::vector<Quest>& quests, const std::vector<QuestFacts>& all_facts,
                            const std::vector<Remark>& remarks, const std::vector<NamedPerson>& circle) {
    OfferLines out;

    std::vector<QuestPair> pairs;
    // The current quest goes in first, and its copy in the list is skipped below, so the facts
    // passed with it are the ones used. Later loops that stop at the first match rely on this
    // order.
    if (!current.quest_id.empty()) pairs.emplace_back(current, facts);
    for (size_t i = 0; i < std::min(quests.size(), all_facts.size()); ++i) {
        if (quests[i].quest_id.empty() || quests[i].quest_id == current.quest_id) continue;
        pairs.emplace_back(quests[i], all_facts[i]);
    }

    const bool gives = !current.quest_id.empty() && current.role == kRoleGiver;
    const bool offered = gives && quest_untouched(current, facts);
    if (offered) {
        out.offer = current.offer;
        out.help_row = current.opener;
        out.accept_row = accept_row_for(current);
        out.accept_reply = !current.agreed.empty() ? current.agreed : current.offer_2;
        // A follow-up row is filled only together with its reply, so no row is offered that has no
        // answer.
        if (!current.more.empty() && !current.more_reply.empty()) {
            out.more_row = current.more;
            out.more_reply = current.more_reply;
        }
        if (!current.more_2.empty() && !current.more_2_reply.empty()) {
            out.more_2_row = current.more_2;
            out.more_2_reply = current.more_2_reply;
        }
    }

    if (gives) {
        // Prying needs a delivery with a real item that is still to be handed over, on an errand
        // just offered or already accepted, and all three texts.
        if (current.kind == "deliver" && !current.item_class.empty() && !facts.handed && !facts.done &&
            !facts.waiting && !facts.off && (offered || facts.accepted) && !current.pry.empty() &&
            !current.pry_yes.empty() && !current.pry_no.empty()) {
            out.pry_row = current.pry;
            out.pry_yes = current.pry_yes;
            out.pry_no = current.pry_no;
            // An empty or unknown difficulty gets the middle weight of 1.25.
            out.pry_weight = current.difficulty == "hard" ? 1.5 : current.difficulty == "easy" ? 1.0 : 1.25;
        }
        if (facts.accepted && !facts.done && !facts.waiting) {
            out.remind = !current.offer.empty() ? current.offer : current.offer_2;
        }
    }

    // General help is given only when no errand of this soul's own is pending. The check for an
    // empty list also protects the modulo below from a zero divisor.
    if ((!gives || facts.done || facts.waiting) && !help.empty()) {
        const size_t n = help.size();
        // Each meeting starts one answer further on: with three answers, the first meeting starts
        // at 0 and the fifth at 4 % 3 = 1. The max keeps a count of zero from turning into a huge
        // unsigned number.
        const size_t start = static_cast<size_t>(std::max(states.met - 1, 0)) % n;
        for (size_t k = 0; k < n; ++k) {
            const HelpAnswer& answer = help[(start + k) % n];
            if (answer.text.empty()) continue;
            // An answer about a quest that is no longer open is passed over. The loop goes round
            // the list once at most, so help may stay unset.
            if (!answer.refers_to_quest_id.empty() && !quest_open(states, answer.refers_to_quest_id)) continue;
            out.help = answer.text;
            out.help_is_errand = !answer.refers_to_quest_id.empty();
            break;
        }
    }
    if (offered) out.help_is_errand = true;

    // The self account is told at the first meeting and the about text from the second on.
    if (states.met > 1) {
        out.about = std::string(about);
        out.about_told = !self_account.empty();
    } else {
        out.about = std::string(self_account);
    }

    bool given_done = facts.done;
    for (const QuestPair& p : pairs) {
        if (p.first.role == kRoleGiver && p.second.done) given_done = true;
    }
    // A copy, because any given quest that is done counts towards trust, not just the current one.
    QuestFacts trust_facts = facts;
    trust_facts.done = given_done;
    out.trust = trust_level(states, trust_facts);
    // The gate is 0 with no given quest to wait for or once one is done, 1 while the quest is
    // untouched, 2 once accepted and 3 in any other state. The first quest that qualifies decides.
    out.kb_gate = 0;
    if (!given_done) {
        for (const QuestPair& p : pairs) {
            if (p.first.role != kRoleGiver || p.second.off || p.second.unlearned) continue;
            if (p.second.accepted) out.kb_gate = 2;
            else if (quest_untouched(p.first, p.second)) out.kb_gate = 1;
            else out.kb_gate = 3;
            break;
        }
    }

    out.people = circle;

    size_t clues = 0;
    for (const KnowledgeTopic& topic : topics) {
        if (topic.text.empty()) continue;
        if (mentions_settled_quest(pairs, {topic.topic_key, topic.label})) continue;
        bool clue = false;
        if (!topic.clue_quest.empty()) {
            const QuestFacts f = facts_of(topic.clue_quest, pairs, states);
            // A topic is a clue only while its quest is accepted and not done; after that it must
            // pass the ordinary checks again.
            clue = f.accepted && !f.done;
        }
        // Clues skip both checks here, so a soul with low trust still tells what an accepted quest
        // needs.
        if (!clue) {
            if (!topic.after_quest.empty()) {
                const QuestFacts f = facts_of(topic.after_quest, pairs, states);
                if (!(f.done && how_matches(f.how, topic.after_how))) continue;
            }
            if (!trust_allows(out.trust, topic.trust)) {
                // Set only when trust holds a topic back, not when its quest is unfinished or
                // settled.
                out.withheld = true;
                continue;
            }
        }
        TopicRow row{topic.topic_key, topic.label, topic.text, person_key_for(topic.label, circle),
                     clue ? topic.clue_quest : std::string()};
        // Searching backwards from position 0 is a test for the prefix. Such a person joins the
        // list once, even when several topics share the key.
        if (row.person.rfind("name:", 0) == 0) {
            const bool known = std::any_of(out.people.begin(), out.people.end(),
                                           [&](const NamedPerson& p) { return p.key == row.person; });
            if (!known) {
                // Takes the first word and cuts it at an apostrophe: "Anna's brother" gives
                // "Anna".
                std::string first = topic.label.substr(0, topic.label.find(' '));
                first = first.substr(0, first.find('\''));
                out.people.push_back(NamedPerson{row.person, first});
            }
        }
        if (clue) {
            // The count of clues is also the place to insert, so clues come first and both groups
            // keep their order: A, clue B, C, clue D becomes B, D, A, C. The row is moved from
            // here, so its fields must be read before this.
            out.topics.insert(out.topics.begin() + static_cast<std::ptrdiff_t>(clues), std::move(row));
            ++clues;
        } else {
            out.topics.push_back(std::move(row));
        }
    }

    // Remarks are not subject to trust; they drop out only when incomplete or when they name a
    // settled quest's party or item.
    for (const Remark& remark : remarks) {
        if (remark.row.empty() || remark.text.empty()) continue;
        if (mentions_settled_quest(pairs, {remark.row, remark.text})) continue;
        out.remarks.push_back(remark);
    }
    return out;
}

}  // namespace ostrevane
