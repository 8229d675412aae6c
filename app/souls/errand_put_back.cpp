/*
 * Words two related errands with one set of branches: a single flag, taken from the quest's kind,
 * picks between paired phrases throughout. The phrases are assembled first and then reused by the
 * accepted, waiting and open states, so a change to one shows in several texts. Once the errand is
 * accepted, f.left decides which answers the player has.
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// Kinds "return" (things put back where they were taken from) and "leave"
// (a thing left at a place at midnight). Speaks only on the giver's sheet.
ErrandSituation put_back_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    if (q.role != kRoleGiver) return s;
    const bool ret = q.is_return();
    const std::string r = reward_phrase(q);
    // The fallback follows the kind's grammar, since the "return" texts speak of "them" and the
    // "leave" texts of "it".
    const std::string n = !q.item_name.empty() ? q.item_name : (ret ? "things" : "thing");
    const std::string p = q.spot_text.empty() ? "the place you named" : q.spot_text;
    // A bare verb phrase, because it is set after "agreed to" and "want somebody to" alike. With
    // no item or spot named, a return reads "put your things back where you took them from, at the
    // place you named".
    const std::string d = ret ? "put your " + n + " back where you took them from, at " + p
                              : "carry your " + n + " to " + p + " and leave it there in the dead of night";

    if (f.done) {
        s.block = "This person went to " + p +
                  " for you and came back and told you how it went, or would not; either way it is settled between you, "
                  "and you do not ask again.";
        return s;
    }
    if (f.accepted) {
        s.block = "This person has your " + n + " and agreed to " + d + ", for " + r +
                  ". You have no way of knowing whether they have been; you take their word for what they did and what "
                  "they heard, and give nothing until they tell you. Ask if they have been yet, if you like.";
        // The truthful row needs f.left; without it the lie below is the only answer on offer.
        // Rows keep the order they are added in, so with f.left set they run tell, lie, quiet.
        if (f.left)
            add_row(s.rows, "tell", q.tell, q.thanks, "complete",
                    ret ? "It's done. They're back where they lay, by the coffin."
                        : "It's done. I left it there at the hour, and something cried out in the dark after.",
                    ret ? "God be thanked. Here: " + r + ", as I said."
                        : "Then they took it. Here: " + r + ", as I said, and not a word to anyone.");
        // Added whether or not f.left is set, so a player who did the errand can still give the
        // false account, and it still carries "lie".
        add_row(s.rows, "lie", q.lie, q.lie_reply, "lie",
                ret ? "It's done. They're back where they lay." : "It's done. I left it there, and all was quiet.",
                ret ? "God be thanked. Here, " + r + ", and we'll say no more of it."
                    : "Quiet. Well. Quiet may be their way. Here, " + r + "; you've earned it.");
        if (f.left)
            add_row(s.rows, "quiet", q.quiet, q.quiet_reply, "quiet", "I went. What I did there and what I heard is my business.",
                    "Then you've had your walk and I've had nothing. Nothing for nothing.");
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("want somebody to " + d);
        return s;
    }
    const std::string w = ret ? "will not go down there again yourself" : "cannot go yourself, or dare not";
    // Spliced between "where it is" and "and", so it brings its own commas at both ends.
    const std::string h = ret ? ", and the way down," : ", and that it must be at midnight,";
    open_state(s, q, "You want somebody to " + d + ", and " + w + "; nobody has agreed to yet. ",
                 " If this person offers, take them up on it, say plainly where it is" + h + " and ");
    take_on_when_offered(s, "take your " + n + " to " + p + " for you",
                         "[They have agreed to go. You give them the " + n + ", tell them again where " + p + " is" +
                         (ret ? "" : " and that it must be done at midnight") + ", and that it is " + r +
                         " when they come back with word.]");
    return s;
}

}  // namespace ostrevane
