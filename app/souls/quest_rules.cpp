/*
 * Chooses the quest to talk about and turns quest data into decisions and short wording.
 * current_quest_index runs tests of falling priority over the quests and their facts, leaning on
 * has_items and quest_untouched. how_matches relies on hides_truth, trusts_player on
 * charisma_needed, and the reward sentences on one shared order of money, then gift, then thanks.
 * letter_key and parse_letter_key are a pair and must agree on their words.
 */
#include "app/souls/quest_rules.h"

#include <algorithm>
#include <array>
#include <functional>

#include "app/common/text.h"

namespace ostrevane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// These kinds involve no item count: has_items is false for them and quest_untouched ignores what
// is carried. A new kind left off this list falls under the item rules instead.
bool Quest::is_errand() const {
    return kind == "travel" || kind == "beat" || kind == "pray" || kind == "mind" || kind == "ask" ||
           kind == "leave" || kind == "return" || kind == "ambush" || kind == "seek";
}

bool Quest::letter_ready() const {
    if (kind != "deliver" || item_class.empty()) return false;
    if (letter.dictate_begin.empty() || letter.dictate_done.empty()) return false;
    // One blank text in one part holds back the whole letter. Of the drafts, only the plain
    // `write` one is looked at here.
    return std::all_of(letter.parts.begin(), letter.parts.end(), [](const LetterPart& part) {
        return !part.dictate.empty() && !part.write.text.empty() && !part.write.reply.empty();
    });
}

// Returns a reference into this quest, so it must not outlive it.
const std::string& Quest::thanks_for(std::string_view how) const {
    if (!thanks_exposed.empty() && (how == "exposed" || how == "exposed_paid")) return thanks_exposed;
    return thanks;
}

std::string Quest::since_for(std::string_view how) const {
    for (const auto& [key, text] : since) {
        // A matching key with blank text does not end the search; it falls back to the entry with
        // the empty key, and to an empty string if there is none.
        if (key == how && !text.empty()) return text;
    }
    const std::string* general = nullptr;
    for (const auto& [key, text] : since) {
        if (key.empty()) general = &text;
    }
    return general ? *general : std::string();
}

// Each pass scans the whole list before the next begins, so priority beats position: with an
// accepted target quest at 0 and a giver quest whose items are carried at 1, the first pass
// returns 1.
std::size_t current_quest_index(const std::vector<Quest>& quests, const std::vector<QuestFacts>& facts) {
    const std::size_t n = std::min(quests.size(), facts.size());
    using Test = std::function<bool(const Quest&, const QuestFacts&)>;
    const std::array<Test, 7> passes = {
        [](const Quest& q, const QuestFacts& f) {
            // A find quest must be accepted before its items count; for the other item kinds,
            // carrying the thing is enough.
            return q.role == kRoleGiver && !f.done && !f.off && !(q.is_find() && !f.accepted) &&
                   has_items(q, f.have);
        },
        [](const Quest& q, const QuestFacts& f) { return q.role == kRoleGiver && f.accepted && !f.done; },
        [](const Quest& q, const QuestFacts& f) { return q.role == kRoleGiver && quest_untouched(q, f); },
        [](const Quest& q, const QuestFacts& f) {
            return q.role == kRoleTarget && !q.is_travel() && f.accepted && !f.handed && !f.done;
        },
        [](const Quest& q, const QuestFacts& f) {
            // Accepted quests were caught by the pass before, so this one in effect picks those
            // not yet taken up.
            return q.role == kRoleTarget && !q.is_travel() && !f.handed && !f.done && !f.waiting && !f.off;
        },
        [](const Quest& q, const QuestFacts& f) { return q.role == kRoleOnward && f.onward && !f.done; },
        [](const Quest& q, const QuestFacts&) { return !(q.role == kRoleTarget && q.is_travel()); },
    };
    for (const auto& pass : passes) {
        for (std::size_t i = 0; i < n; ++i) {
            if (pass(quests[i], facts[i])) return i;
        }
    }
    // Also the result when there are no quests, so a caller must check for an empty list before
    // indexing.
    return 0;
}

bool has_items(const Quest& quest, int32_t have) {
    if (quest.is_errand() || quest.is_deliver()) return false;
    if (quest.is_find()) return have >= quest.count;
    return have > 0;
}

bool quest_untouched(const Quest& quest, const QuestFacts& facts) {
    const bool untouched = !facts.accepted && !facts.done && !facts.waiting && !facts.off && !facts.unlearned;
    if (quest.is_find() || quest.is_errand() || quest.is_thing()) return untouched;
    // For the remaining kinds, such as a delivery, holding one item already means the quest has
    // begun. An unknown count of -1 still passes.
    return untouched && facts.have < 1;
}

bool trusts_player(const Quest& quest, const Approach& approach, int32_t meetings) {
    if (meetings >= 3) return true;
    // Exactly -1.0 is let through here because it would fail each threshold below. Otherwise a
    // hard quest with charisma 0.5 is refused at two meetings (0.5 < 0.6) and granted at the
    // third.
    if (approach.charisma == -1.0) return true;
    return approach.charisma >= charisma_needed(quest.difficulty);
}

// Tries the pieces from left to right. For "caught|truth", "paid" fails the first piece and
// matches the second, since it hides nothing; "lied" fails both.
bool how_matches(std::string_view how, std::string_view alternatives) {
    if (alternatives.empty()) return true;
    while (true) {
        const std::size_t bar = alternatives.find('|');
        const std::string_view piece = alternatives.substr(0, bar);
        if (piece == how) return true;
        if (piece == "truth" && !hides_truth(how)) return true;
        // Must come before the removal: npos + 1 wraps to 0, so nothing would be removed and the
        // loop would not end.
        if (bar == std::string_view::npos) return false;
        alternatives.remove_prefix(bar + 1);
    }
}

// Upper bounds are inclusive and the tests rely on their order: 5 is "a few groschen", 6 "a
// handful", 39 "a fair purse" and 40 "a good purse of silver".
std::string reward_words(int32_t groschen) {
    if (groschen < 1) return "nothing";
    if (groschen <= 5) return "a few groschen";
    if (groschen <= 14) return "a handful of groschen";
    if (groschen <= 39) return "a fair purse of groschen";
    return "a good purse of silver";
}

// Money hides any reward text when both are set. reward_clause and reward_sentence test in the
// same order and must keep doing so, or they would promise different things.
std::string reward_phrase(const Quest& quest) {
    if (quest.reward_groschen > 0) return reward_words(quest.reward_groschen);
    if (!quest.reward_text.empty()) return quest.reward_text;
    return "your thanks";
}

std::string reward_clause(const Quest& quest) {
    if (quest.reward_groschen > 0) return "say there is money in it, without naming a sum.";
    if (!quest.reward_text.empty()) return "name what you can give.";
    return "be plain that thanks is all you have.";
}

std::string reward_sentence(const Quest& quest) {
    const std::string r = reward_phrase(quest);
    if (quest.reward_groschen >= 1) return "You would give " + r + " to whoever does.";
    if (!quest.reward_text.empty()) return "You have no money to give for it, but whoever does would have " + r + ".";
    return "You have no money to give for it, only your thanks.";
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

double difficulty_weight(const std::string& difficulty) {
    if (difficulty == "hard") return 1.5;
    if (difficulty == "easy") return 1.0;
    // An empty or unknown difficulty gets the middle weight, as it gets the middle threshold in
    // charisma_needed.
    return 1.25;
}

double charisma_needed(std::string_view difficulty) {
    if (difficulty == "easy") return 0.2;
    if (difficulty == "hard") return 0.6;
    return 0.4;
}

bool hides_truth(std::string_view how) {
    // The size must match the list: a larger one would pad it with empty views, and an empty how
    // would then count as hiding the truth.
    static constexpr std::array<std::string_view, 10> hiding = {
        "lied", "quiet", "kept", "dead", "pinned", "covered", "fibbed", "evaded", "caught", "abandoned"};
    return std::find(hiding.begin(), hiding.end(), how) != hiding.end();
}

std::string letter_key(int32_t part, LetterAction action) {
    std::string word;
    switch (action) {
        case LetterAction::reconsider: word = "reconsider"; break;
        case LetterAction::soften: word = "soften"; break;
        case LetterAction::embellish: word = "embellish"; break;
        // Covers `none` as well as `write`. The part is not checked here, though parse_letter_key
        // accepts only 1 to 3.
        default: word = "write"; break;
    }
    return word + ":" + std::to_string(part);
}

LetterKey parse_letter_key(std::string_view key) {
    const std::size_t colon = key.find(':');
    // Refuses a key with no colon or with nothing after it, such as "write:". Each refusal returns
    // the default key, part 0 with `none`.
    if (key.empty() || colon == std::string_view::npos || colon + 1 == key.size()) return {};
    const std::string_view word = key.substr(0, colon);
    LetterAction action;
    if (word == "write") action = LetterAction::write;
    else if (word == "reconsider") action = LetterAction::reconsider;
    else if (word == "soften") action = LetterAction::soften;
    else if (word == "embellish") action = LetterAction::embellish;
    else return {};
    const std::string_view digits = key.substr(colon + 1);
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) return {};
    // Leading zeros are digits too; only the value decides.
    const std::size_t first = digits.find_first_not_of('0');
    // Exactly one digit may remain after the zeros, so a long number cannot overflow: "write:003"
    // leaves 3 - 2 = 1 digit and gives part 3, "write:12" leaves two and is refused, and "write:0"
    // has none.
    if (first == std::string_view::npos || digits.size() - first != 1) return {};
    const int32_t part = digits[first] - '0';
    if (part < 1 || part > 3) return {};
    return {part, action};
}

bool draft_complete(const std::string& text, const std::string& reply) { return !text.empty() && !reply.empty(); }

// The result points into `quests` and is valid only while that vector is unchanged. Null also
// covers a required id that is not in the list.
const Quest* required_quest(const Quest& quest, const std::vector<Quest>& quests) {
    if (quest.requires_quest_id.empty()) return nullptr;
    for (const Quest& other : quests) {
        if (other.quest_id == quest.requires_quest_id) return &other;
    }
    return nullptr;
}

std::string quest_tag_line(const std::string& quest_id, std::string_view text) {
    std::string out = "@quest " + quest_id + " ";
    out += text;
    return out;
}

}  // namespace ostrevane
