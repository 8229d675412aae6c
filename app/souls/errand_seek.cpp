/*
 * Words the search for a lost animal, from the giver's plea to what is said after the find.
 * Whether a last-seen spot is known shapes the open and accepted texts, since a giver without one
 * must send the player to the neighbours. f.seen then matters twice: it unlocks the answers while
 * the errand is accepted, and it picks the warmer ending once it is done.
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// The giver's animal has not come home; somebody is to look for it where it
// was last seen, or ask round the neighbours. Speaks only on the giver's sheet.
ErrandSituation seek_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    if (q.role != kRoleGiver) return s;
    const std::string r = reward_phrase(q);
    const std::string n = q.item_name.empty() ? "animal" : q.item_name;
    const std::string& spot = q.spot_text;
    // Carries its own leading space and is empty when no spot is known, so it can follow the
    // animal's name directly: "your animal at the mill" or plain "your animal".
    const std::string at = spot.empty() ? "" : " at " + spot;

    // The happy ending needs all three: done, an empty how, and the animal seen. A done errand
    // that misses either of the others falls to the neutral text below, which does not say the
    // animal was found. This test must stay ahead of the plain f.done one, which would otherwise
    // swallow it.
    if (f.done && f.how.empty() && f.seen) {
        // Splits the time after the find in two: with f.gone the animals are already home, without
        // it the giver still means to fetch them. The news line is added only to the first, as it
        // tells how they are keeping.
        if (f.gone) {
            s.block = "This person found your " + n +
                      " for you, with what was found with it, and told you where; you went and fetched the lot home the "
                      "next morning, and they are all under your roof now and doing well. You will not part them from "
                      "each other until they are older, and you say so to anyone who suggests it. You do not raise the "
                      "errand, but if this person asks after them you tell them gladly how they are keeping, in a "
                      "sentence or two.";
            if (!q.news.empty()) s.block += " When they ask, this is how you put it: " + quoted(q.news);
        } else {
            s.block = "This person found your " + n +
                      " for you, with what was found with it, and told you where, and you gave them what you promised. "
                      "You have not fetched them home yet, but mean to, as soon as you can; if this person asks, say "
                      "so. You do not raise the errand yourself.";
        }
        return s;
    }
    if (f.done) {
        s.block = "This person went looking for your " + n + at +
                  " and came back and told you what they found, or would not; either way it is settled between you, "
                  "and you do not ask again.";
        return s;
    }
    if (f.accepted) {
        s.block = "This person agreed to look for your " + n + at + " and come back and tell you what they found, for " + r +
                  ". You have no way of knowing whether they have been";
        // Goes in before the semicolon that opens the next piece, so the sentence holds together
        // with or without it.
        if (spot.empty()) s.block += ", or where they looked, since you do not know where it went";
        s.block += "; you take their word for what they found, and give nothing until they tell you. Ask if they have "
                   "been yet, if you like.";
        // Until the animal has been seen the giver has a block but no rows, so there is nothing to
        // pick that would end the errand, not even a lie. Afterwards the player may tell or keep
        // quiet.
        if (f.seen) {
            add_row(s.rows, "tell", q.tell, q.thanks, "complete",
                    "I found your " + n + ". Alive and well" + (spot.empty() ? "" : ", at " + spot) + ".",
                    "God be thanked. Here: " + r + ", as I said.");
            add_row(s.rows, "quiet", q.quiet, q.quiet_reply, "quiet", "I went and I looked. What I found is my business.",
                    "Then you've had your walk and I've had nothing. Nothing for nothing.");
        }
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("want somebody to look for your " + n + at);
        return s;
    }
    // The block is put together by hand, not through open_state, because the two cases differ in
    // more than their opening; the second also adds a sentence after the reward clause. The offer
    // line and the question, which open_state and its callers add elsewhere, therefore follow
    // separately below.
    if (!spot.empty())
        s.block = "Your " + n + " has not come home, and was last seen at " + spot +
                  "; you want somebody to look for it there and bring you word, and cannot go yourself. Nobody has "
                  "agreed to yet. " + reward_sentence(q) +
                  " If this person offers, take them up on it, say plainly where it was last seen and " + reward_clause(q);
    else
        s.block = "Your " + n +
                  " has not come home, and you do not know where it went: you have asked round the neighbourhood and "
                  "been told nothing. You want somebody to ask the neighbours where you cannot, look for it, and bring "
                  "you word, and cannot go yourself. Nobody has agreed to yet. " +
                  reward_sentence(q) +
                  " If this person offers, take them up on it, say plainly that nobody will tell you where it went, send "
                  "them to ask round the neighbours, and " +
                  reward_clause(q) + " You name no place, because you do not know one.";
    append_offer_line(s, q);
    // The question uses the same optional place as the rest, while the direction is chosen again
    // by spot, so that a giver who knows no place is not told to repeat one.
    take_on_when_offered(
        s, "go and look for your " + n + at + " for you",
        !spot.empty() ? "[They have agreed to go. You tell them again where your " + n + " was last seen, and that it is " +
                            r + " when they come back with word.]"
                      : "[They have agreed to go. You tell them again that none of the neighbours would say where your " +
                            n + " went, that the neighbours may tell a stranger more, and that it is " + r +
                            " when they come back with word.]");
    return s;
}

}  // namespace ostrevane
