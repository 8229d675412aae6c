/*
 * Builds the sheet text and answer rows for an errand to get the truth out of someone, for three
 * possible roles: giver, target and, on an onward quest, the one the truth is carried to. The two
 * other roles are settled first and get a block without rows. The giver's stages are then tried
 * from finished back to not yet offered. An onward quest has one stage more, between payment and
 * the end, when the truth is still to be carried.
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// The giver wants the truth of a tale got out of the target, and on an onward
// quest carried on to a third soul.
ErrandSituation ask_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    const std::string r = reward_phrase(q);
    const std::string& g = q.giver_name;
    const std::string& t = q.target_name;
    const std::string& o = q.onward_name;
    // Worked out once, since it steers the closing text, the extra stage, the pay sentence and the
    // command on the honest answer. These must agree, or the giver would ask for a carrying that
    // the quest does not have.
    const bool onward_quest = q.asks_onward();

    // Has to come before the target's branch, which takes in whatever role is not the giver's and
    // would hand this soul the target's secret.
    if (q.role == kRoleOnward) {
        // Only the end of the quest changes this soul's text. Until then it knows of no word
        // coming, even if the truth is already out and paid for.
        if (!f.done)
            s.block = "You expect nothing from " + g +
                      " and know of no word from him. If this person says they have something to tell you from him, "
                      "tell them to say it plainly, and no more; you are not one for talk with a stranger.";
        else
            s.block = "This person came to you with word from " + g + " of what " + t +
                      " had been keeping back, which you have heard and will deal with as you see fit; you do not "
                      "chew it over with them.";
        return s;
    }
    if (q.role != kRoleGiver) {
        if (f.dead) return s;
        // The truth counts as kept only while neither flag is set, and the block then tells the
        // target to hold to the old tale, so that plain talk does not draw it out.
        if (!f.handed && !f.done)
            s.block = "There is a matter " + g + " has asked you about, and what you told " + g +
                      ", and everyone else, is not the whole truth of it. You keep to the tale you told; if this "
                      "person brings it up, you give them the same tale, and nothing said in passing is going to get "
                      "the rest out of you.";
        else
            s.block = "This person came to you on " + g +
                      "'s account and got the truth out of you, one way or another: the thing you had told " + g +
                      " and everyone else was not the whole of it. It is said now, and you would sooner not go over "
                      "it again.";
        return s;
    }

    if (f.done) {
        // The player may have told the truth, lied or kept quiet by now, so both texts name the
        // outcomes loosely and close the matter without saying which it was.
        if (onward_quest)
            s.block = "This person went to " + t +
                      " for you, came back and told you what they got out of them, and carried it on to " + o +
                      " as you asked, or told you something else, or would not say; either way it is settled between "
                      "you, and you do not ask again.";
        else
            s.block = "This person went to " + t +
                      " for you and came back and told you what they got out of them, or would not; either way it is "
                      "settled between you, and you do not ask again.";
        return s;
    }
    // Stands between done and accepted for a reason. If accepted were tried first, the rows below
    // would be offered again and the giver could pay twice. No rows are added here, and the block
    // says that nothing more is owed.
    if (onward_quest && f.onward) {
        s.block = "This person got the truth out of " + t + " and told it you. You have given them what you promised "
                  "for it, " + r + ", and asked one thing more: to carry what they learned to " + o +
                  ", since you will not go yourself. You have no way of knowing whether it has been said yet; ask "
                  "whether they have been to " + o + ", and say again where " + o +
                  " is to be found if they seem unsure. Nothing more is owed, and you do not pay twice.";
        return s;
    }
    if (f.accepted) {
        s.block = "This person agreed to go to " + t + " and get the truth of the matter out of them for you, for " + r +
                  ". You have no way of knowing whether they have been, or what they were told; you take their word "
                  "for it, and give nothing until they tell you. Ask if they have been yet, if you like.";
        // Returns before the onward sentence is added, so a giver whose target is dead is never
        // told to ask for the truth to be carried further.
        if (f.dead) {
            s.block += " If they tell you " + t +
                       " is dead, the truth has gone with them, and that is far worse than not knowing.";
            add_row(s.rows, "confess", q.confess, q.dead_reply, "confess",
                    t + " is dead. Whatever they knew went with them.",
                    "Dead? Then I will never know. God forgive me for asking. Leave me be.");
            return s;
        }
        // Tells the giver that payment and the new request come together in its written answer, so
        // that it does not make the request early in its own talk.
        if (onward_quest)
            s.block += " When they tell you the truth, you pay, and in the same breath ask them to carry it to " + o +
                       ", since you will not go yourself; that is in your written answer.";
        if (f.handed) {
            // The stock reply has to match the command chosen in the row: the onward form pays and
            // asks for the carrying, the plain form pays and ends there.
            const std::string reply =
                onward_quest ? "So that is how it was. Here, " + r + ", as I said. One thing more: carry it to " + o +
                                   ", for I will not go myself."
                             : "So that is how it was. Well. I would rather know. Here, " + r + ", as I said.";
            // The honest answer ends an ordinary quest with "complete". On an onward quest it
            // sends "onward" instead, because the third soul has still to hear it.
            add_row(s.rows, "tell", q.tell, q.thanks, onward_quest ? "onward" : "complete",
                    "I got it out of " + t + ". Here is the truth of it.", reply);
        }
        // Open whether or not the target has talked, since a player can claim there was nothing to
        // learn without having gone. Before handed this is the only row; after it, it stands
        // between tell and quiet.
        add_row(s.rows, "lie", q.lie, q.lie_reply, "lie",
                "I spoke to " + t + ". It is as they told you; there is no more to it.",
                "Then I have been fretting over nothing. Here, " + r + "; you have earned it.");
        if (f.handed)
            add_row(s.rows, "quiet", q.quiet, q.quiet_reply, "quiet", t + " told me. What I was told is going no further.",
                    "Then you have wasted your walk and my time. Nothing for nothing.");
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("want the truth of a matter got out of " + t);
        return s;
    }
    open_state(s, q, "There is a thing " + t +
              " has told you, and told everyone, and you do not believe it is the whole of it; you want the truth of "
              "the matter got out of " +
              t + ", and cannot or will not press for it yourself. Nobody has agreed to yet. ",
                 " You know only the tale you were told; do not invent what the truth might be. If this person offers to "
              "go, take them up on it, say where " +
              t + " is to be found, what you were told and why it does not sit right, and ");
    // The first phrase starts at the bare verb so that it can be set into a sentence. The
    // bracketed text is a stage direction for the moment of agreement, and it names the reward
    // outright.
    take_on_when_offered(s, "go to " + t + " and get the truth of it for you",
                         "[They have agreed to go. You tell them again where " + t +
                         " is to be found, what you were told, and that it is " + r + " when they come back with the truth.]");
    return s;
}

}  // namespace ostrevane
