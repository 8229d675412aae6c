/*
 * Builds one sentence, addressed to the soul, from its role in a quest and the facts recorded for
 * it. The quest's kind picks a branch, the role picks a side within it, and the first fact test
 * that holds supplies the wording; with no such fact the result is mostly an empty string. The
 * exception is a soul that still holds the item somebody wants fetched: holding_sentence speaks
 * for it, and is the one path that looks into the soul's other quests and their facts. Nothing is
 * kept between calls.
 */
#include "app/souls/other_quests.h"

#include "app/souls/quest_rules.h"

namespace ostrevane {

namespace {

// Stands in where a sentence cannot do without a place, as with leaving, returning and praying.
// The seek branch drops the place altogether instead.
std::string place_or_named(const Quest& q) { return q.spot_text.empty() ? "the place you named" : q.spot_text; }

// The soul holds the giver's item, perhaps until its own comes home.
std::string holding_sentence(const Quest& q, const std::vector<Quest>& quests, const std::vector<QuestFacts>& facts) {
    // With nothing in item_of and no required quest, the parts join up as "You also have Anna's
    // kettle, borrowed and never given back, and you keep finding reasons not to."
    std::string out = "You also have " + q.giver_name + "'s " + q.item_name;
    out += q.item_of.empty() ? ", borrowed and never given back" : ", brought to you and kept";
    const Quest* required = required_quest(q, quests);
    if (!required) return out + ", and you keep finding reasons not to.";
    bool done = false;
    // Facts are matched to quests by position, so the required quest is looked up again by id to
    // learn its index. A facts list too short to reach that index counts as not done, and the soul
    // goes on refusing.
    for (std::size_t i = 0; i < quests.size(); ++i) {
        if (quests[i].quest_id == required->quest_id) {
            done = i < facts.size() && facts[i].done;
            break;
        }
    }
    // The required quest's item is the soul's own, so its state decides the tone: once it is home
    // the soul will yield if asked, before that it holds out.
    if (done)
        return out + ", and now that your own " + required->item_name +
               " is home you have no more excuse to keep it; if they ask, you will give it up.";
    return out + ", and you will not part with it until your own " + required->item_name + " is back from " +
           required->target_name + ".";
}

}  // namespace

std::string other_quests_text(const Quest& q, const QuestFacts& f, const std::vector<Quest>& quests,
                              const std::vector<QuestFacts>& all_facts) {
    if (q.quest_id.empty() || f.off) return {};
    const bool giver = q.role == kRoleGiver;
    const std::string& g = q.giver_name;
    const std::string& t = q.target_name;
    const std::string& i = q.item_name;

    // Only the giver has a sentence here; for another role the result is empty. Done is tested
    // before accepted, here and in the giver branches below, so a quest with both facts set is
    // told as settled and not as still pending.
    if (q.is_travel()) {
        if (!giver) return {};
        if (f.done) return "This person also went and looked at " + t + " for you, which is settled.";
        if (f.accepted)
            return "They have also agreed to go and see how things stand with " + t + ", and have not yet brought you word.";
        return {};
    }
    if (q.is_beat()) {
        if (giver) {
            if (f.done) return "This person also dealt with " + t + " for you, which is settled.";
            if (f.accepted)
                return "They have also agreed to go and make " + t +
                       " make things right with you, and have not yet told you how it went.";
            return {};
        }
        // Hangs on the beating alone and does not wait for done, so the beaten soul can know of it
        // before the quest is settled.
        if (f.beaten) return "This person also beat you, on " + g + "'s account.";
        return {};
    }
    if (q.is_leave_or_return()) {
        if (!giver) return {};
        const std::string p = place_or_named(q);
        if (f.done) return "This person also took your " + i + " to " + p + " for you, which is settled.";
        if (f.accepted)
            return "They also have your " + i + " and have agreed to take it to " + p +
                   ", and have not yet told you they have.";
        return {};
    }
    if (q.is_seek()) {
        if (!giver) return {};
        // Carries its own leading " at ", so that without a spot the sentence closes up: "your
        // ring at the mill" or just "your ring".
        const std::string a = q.spot_text.empty() ? "" : " at " + q.spot_text;
        if (f.done) return "This person also went looking for your " + i + a + " for you, which is settled.";
        if (f.accepted) return "They have also agreed to look for your " + i + a + ", and have not yet brought you word.";
        return {};
    }
    if (q.is_pray()) {
        if (!giver) return {};
        if (f.done) return "This person also said a prayer for you, which is settled.";
        if (f.accepted)
            return "They have also agreed to go and pray for you at " + place_or_named(q) +
                   ", and have not yet told you they have.";
        return {};
    }
    if (q.is_ambush()) {
        if (giver) {
            if (f.done) return "This person also went to " + t + " for you, which is settled.";
            if (f.accepted)
                return "They have also agreed to get the way to one who lifts curses out of " + t +
                       " for you, and have not yet brought you word.";
            return {};
        }
        // Must come before the directed test below: when both facts hold, this sentence already
        // tells of the wrong way given first, and the shorter one would hide that the true way
        // followed.
        if (f.handed || f.done)
            return "This person also got the way to the one who lifts curses out of you, on " + g +
                   "'s account, after you had sent them wrong once.";
        if (f.directed) return "You also wrote this person a way down, on " + g + "'s account, and it was not the true one.";
        return {};
    }
    if (q.is_ask()) {
        if (giver) {
            if (f.done) return "This person also went to " + t + " for you, which is settled.";
            // Sits between done and accepted because the matter is half closed: the giver has
            // paid, but the word is still on its way to the onward soul. Tested after accepted, it
            // would be told as if no truth had been won yet.
            if (q.asks_onward() && f.onward)
                return "They also got the truth out of " + t + " for you and are carrying it on to " + q.onward_name +
                       " as you asked; you have paid them already.";
            if (f.accepted)
                return "They have also agreed to get the truth of a matter out of " + t +
                       " for you, and have not yet brought you word.";
            return {};
        }
        // The onward soul learns of the matter only when it is done; until then it gets no
        // sentence, even if the player is already carrying the word.
        if (q.role == kRoleOnward) {
            if (f.done) return "This person also brought you word from " + g + " of what " + t + " had been keeping back.";
            return {};
        }
        // The role is named outright here, so a soul with no part in the quest gets nothing,
        // unlike branches that treat whoever is not the giver as the other side.
        if (q.role == kRoleTarget && (f.handed || f.done))
            return "This person also got the truth of a matter out of you, on " + g + "'s account.";
        return {};
    }
    if (q.is_buy()) {
        if (giver) {
            if (f.done) return "This person also brought you the " + i + " from " + t + ", which is settled.";
            // Either fact is enough: the goods were handed over, or the player has at least one on
            // them.
            if (f.handed || f.have > 0) return "They have the " + i + " from " + t + " on them too.";
            if (f.accepted)
                return "They also have your hood and your money, and have agreed to bring back the " + i + " from " + t + ".";
            return {};
        }
        if (f.handed || f.done) return "This person also bought a " + i + " off you, on " + g + "'s account.";
        return {};
    }
    if (q.is_mind()) {
        if (giver) {
            if (f.done) return "This person also looked in on " + t + " for you, which is settled.";
            if (f.accepted) return "They have also agreed to look in on " + t + " for you, and have not yet brought you word.";
            return {};
        }
        // Counts visits made and ignores done, so the sentence stays the same after the giver's
        // side is settled.
        if (f.checked > 0) return "This person also looks in on you, on " + g + "'s account.";
        return {};
    }
    if (q.is_find()) {
        if (!giver) return {};
        // The count is always written as a figure before the item name: 5 and "nettles" give "5
        // nettles".
        const std::string n = std::to_string(q.count) + " " + i;
        if (f.done) return "This person also brought you " + n + ", which is settled.";
        if (f.accepted) return "They have also agreed to bring you " + n + ", and have not brought them yet.";
        return {};
    }
    // Takes in whatever kind no test above or is_deliver recognises, so fetching is the default
    // and a new kind without its own branch would be told as a fetch.
    if (!q.is_deliver()) {
        const std::string y = "your " + i;
        if (giver) {
            // Must precede the plain done test, which would otherwise tell the giver that the lost
            // item had come back.
            if (f.done && f.how == "lied")
                return "This person also went to " + t + " for " + y +
                       " and came back saying he never had it; you believed them, and the thing is lost to you.";
            if (f.done) return "This person also got " + y + " back from " + t + " for you, which is settled.";
            if (f.have > 0) return "They have " + y + " on them too, which " + t + " had.";
            if (f.accepted) return "They have also agreed to get " + y + " back from " + t + ", and have not brought it yet.";
            return {};
        }
        // Comes before the handed test, so a waiting quest with item_of set stays silent whatever
        // its other facts say.
        if (!q.item_of.empty() && f.waiting) return {};
        if (f.handed || f.done || f.have > 0)
            return "You gave " + g + "'s " + i + " up to this person, who came for it on " + g + "'s behalf.";
        // Reached without asking whether the quest was accepted: the soul knows it has the item
        // even when nobody has sent the player for it.
        return holding_sentence(q, quests, all_facts);
    }
    // Deliver.
    const bool thing = q.is_thing();
    if (giver) {
        // A thing brings its own article, "the ring", while "word" and "letter" take "your" from
        // the sentence. That is why things have separate wordings below; sharing them would give
        // "your the ring".
        const std::string w = q.is_word() ? "word" : (thing ? "the " + i : "letter");
        if (f.done && thing) return "This person also took " + w + " back to " + t + " for you, which is settled.";
        if (f.done) return "This person also carried your " + w + " to " + t + " for you, which is settled.";
        if (f.accepted && thing)
            return "They have also agreed to take " + w + " back to " + t + ", and have not yet told you it is there.";
        if (f.accepted)
            return "They have also agreed to carry your " + w + " to " + t + ", and have not yet told you it is there.";
        return {};
    }
    // On the receiving side the thing is the soul's own and comes back to it, whereas word or a
    // letter comes from the giver.
    if ((f.handed || f.done) && thing) return "This person also brought your " + i + " back to you.";
    if (f.handed || f.done)
        return "This person also brought you " + std::string(q.is_word() ? "word" : "a letter") + " from " + g + ".";
    return {};
}

}  // namespace ostrevane
