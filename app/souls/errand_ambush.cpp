/*
 * Builds what one soul's sheet says about an errand to learn the way to a curse-lifter, and what
 * the player may answer, from the quest's fixed data and the flags of how far it has gone. The
 * role picks the side first. Then the flags are tried from the last stage back to the first, and
 * the first match returns, so the order of the tests decides which text wins. The target's side
 * fills the block alone; the giver's side adds answer rows once the errand is accepted.
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// The giver believes a curse is on it; the target knows the way to one who
// lifts curses, and may first send the player wrong.
ErrandSituation ambush_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    const std::string r = reward_phrase(q);
    const std::string& g = q.giver_name;
    const std::string& t = q.target_name;

    // A role other than the giver's is taken for the target; this errand has no third soul.
    if (q.role != kRoleGiver) {
        // A dead target gets an empty situation. This has to come before the flag tests, or the
        // dead would still be given something to say.
        if (f.dead) return s;
        // With directed and handed both set, this branch must win, or the target would go on
        // pointing to the false paper after giving up the true way.
        if (f.handed || f.done)
            s.block = "This person came to you on " + g +
                      "'s account for the way to one who lifts curses; you sent them wrong the first time, to where "
                      "friends of yours were waiting, and when they came back on their feet you gave them the true "
                      "way. You are frightened of them and would sooner not go over it.";
        else if (f.directed)
            s.block = "This person came to you on " + g +
                      "'s account for the way to one who lifts curses, and you wrote them a way down, not the true "
                      "one. You know where it sends them and who waits there; you give nothing of that away, and if "
                      "they ask again you tell them to go where the paper says.";
        else
            s.block = "You know of one who lifts curses, and you know the way to them; " + g +
                      " may have heard as much. You say nothing of it unasked, and nothing said in passing gets it out "
                      "of you.";
        return s;
    }

    // Tested before accepted: with both set, the giver gets the closing text and no rows, so the
    // reward cannot be claimed a second time here.
    if (f.done) {
        s.block = "This person went to " + t +
                  " for you and came back with the name of one who can lift what is on you, or would not say; either "
                  "way it is settled between you, and you do not ask again.";
        return s;
    }
    if (f.accepted) {
        // The flags know more than the giver does, so the block says outright that it cannot tell
        // what happened. The tavern is fixed text, so the target has to be one who is found there.
        s.block = "This person agreed to go to " + t +
                  " at the Hole in the Wall and get out of them the way to one who can lift the curse you believe is "
                  "on you, for " +
                  r +
                  ". You have no way of knowing whether they have been, or what they were told; you take their word "
                  "for it, and give nothing until they tell you. Ask if they have been yet, if you like.";
        if (f.dead) {
            s.block += " If they tell you " + t + " is dead, the way has gone with them.";
            // Confessing is the sole row when the target is dead. The return below keeps the
            // others out even if handed was set before the death.
            add_row(s.rows, "confess", q.confess, q.dead_reply, "confess",
                    t + " is dead. Whatever they knew of your curse-lifter went with them.",
                    "Dead? Then there is no help for me. Leave me be.");
            return s;
        }
        // Only handed opens this row. A player with directed alone holds the false way and is left
        // with the lie below; with handed the rows run tell, lie, quiet.
        if (f.handed)
            add_row(s.rows, "tell", q.tell, q.thanks, "complete", "I got it out of " + t + ". I know who it is now, and where.",
                    "Then there is hope yet. Here, " + r + ", as I said.");
        add_row(s.rows, "lie", q.lie, q.lie_reply, "lie",
                "I spoke to " + t + ". There is no such person; it was drink talking.",
                "No one? Then God help me. Here, " + r + "; you went, at least.");
        if (f.handed)
            add_row(s.rows, "quiet", q.quiet, q.quiet_reply, "quiet", t + " told me. I am keeping it to myself.",
                    "Keeping it? Then you have wasted your walk and my hope. Nothing for nothing.");
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("want the way to one who lifts curses got out of " + t);
        return s;
    }
    // The second text breaks off at "and ", which leaves the end of the sentence to open_state.
    open_state(s, q, "You believe a curse is on you, and have heard that " + t +
              ", who drinks at the Hole in the Wall, knows of one who can lift it; you will not be seen in that house "
              "yourself. Nobody has agreed to go yet. ", " You know only that " + t +
              " is said to know; do not invent who the curse-lifter might be. If this person offers to go, take them "
              "up on it, say where " +
              t + " is to be found, what has befallen you, and ");
    take_on_when_offered(s, "go to " + t +
                         " and find out the way to one who can lift the curse",
                         "[They have agreed to go. You tell them again where " + t +
                         " is to be found, what has befallen you, and that it is " + r + " when they come back with the name.]");
    return s;
}

}  // namespace ostrevane
