/*
 * Words a looking-in errand for either side of it and, for the giver, decides which answers the
 * player may pick. Any role but the giver's gets background text and no rows. The giver's side
 * tests done, accepted, waiting and open in that order and returns at the first that holds. Rows
 * appear only once the errand is accepted; the open state instead sets up a question whose yes
 * leads to "accept".
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

#include <algorithm>

namespace ostrevane {

// The giver wants the target looked in on a number of times; the game
// counts the visits.
ErrandSituation mind_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    const std::string r = reward_phrase(q);
    const std::string& g = q.giver_name;
    const std::string& t = q.target_name;
    // A count of zero or less is taken as one visit, so the wording and the comparison with
    // f.checked below agree: 0 gives "1 visit" and "once", 3 gives "3 visits" and "3 times".
    const int32_t n = std::max<int32_t>(q.count, 1);
    const std::string visits = std::to_string(n) + (n == 1 ? " visit" : " visits");
    std::string times;
    if (n == 1) times = "once";
    else if (n == 2) times = "twice";
    else times = std::to_string(n) + " times";
    const std::string made = f.checked == 1 ? "once" : std::to_string(f.checked) + " times";

    if (q.role != kRoleGiver) {
        // Must come before the test on f.checked, or a dead target with earlier visits counted
        // would still get a block.
        if (f.dead) return s;
        if (f.checked > 0)
            s.block = "This person has looked in on you " + made + " on " + g + "'s account, asking how you keep. You are "
                      "touched that " + g + " troubles, and a little tired of being fussed over.";
        else
            s.block = "You know nothing of anyone being sent to look in on you, and nothing in this conversation tells you.";
        return s;
    }

    if (f.done) {
        s.block = "This person looked in on " + t +
                  " for you, or told you they had, and that is settled between you; you are grateful, and you do not "
                  "ask again.";
        return s;
    }
    if (f.accepted) {
        s.block = "This person agreed to look in on " + t + " for you, " + times + ", some hours apart, and tell you how " +
                  t + " is keeping, for " + r +
                  ". You have no way of knowing whether they have; you take their word for it, and give nothing until "
                  "they tell you. Ask how " + t + " is, if you like.";
        if (f.dead) {
            s.block += " If they tell you " + t + " is dead, it is the thing you were afraid of.";
            // Death replaces the report: the return below leaves this as the sole row, however
            // many visits were counted, so neither "complete" nor "lie" can be picked here.
            add_row(s.rows, "confess", q.confess, q.dead_reply, "confess", t + " is dead. I am sorry.",
                    "Dead. God rest him. I knew it, I knew it. Go on, leave me be.");
            return s;
        }
        if (f.checked >= 1 && f.checked < n)
            s.block += " So far they say they have been " + made + ", which is not all of it.";
        // The player's words are the same either way; only the command differs. With a count of 3,
        // two visits still claim "3 times" but carry "lie", and the third turns the row into
        // "complete".
        add_row(s.rows, "report", q.report, q.thanks, f.checked >= n ? "complete" : "lie",
                "I have looked in on " + t + " " + times + ", as you asked. Keeping well enough.",
                "Thank God for that. You have taken a weight off me. Here, " + r + ", as I said.");
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("want somebody to look in on " + t + " for you");
        return s;
    }
    open_state(s, q, "You are worried for " + t + " and want somebody to look in on him " + times +
              ", some hours apart, and tell you how he is keeping; you cannot keep doing it yourself. Nobody has agreed "
              "to yet. ", " If this person offers to, take them up on it, say where " + t +
              " is to be found and ");
    take_on_when_offered(s, "look in on " + t + " for you and tell you how he is",
                         "[They have agreed to. You tell them again where " + t + " is to be found, that it is " + visits +
                         " you want, hours apart, and that it is " + r + " when they come back with word.]");
    return s;
}

}  // namespace ostrevane
