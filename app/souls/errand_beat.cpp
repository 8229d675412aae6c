/*
 * Builds the sheet text and answer rows for an errand to make someone answer for a wrong, where
 * talk and blows are both possible ends. The target's side gives a block alone, and the giver's
 * side tries the stages from finished back to not yet offered. While the errand is accepted the
 * giver's sheet holds exactly one row, picked by whether the target is dead, has agreed, is
 * untouched or was beaten. The wording speaks of the target as "he" throughout.
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// The giver wants the target made to make amends; the player may beat him
// all the same.
ErrandSituation beat_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    const std::string r = reward_phrase(q);
    const std::string& g = q.giver_name;
    const std::string& t = q.target_name;

    if (q.role != kRoleGiver) {
        if (f.dead) return s;
        // Beaten is tried before handed here, the reverse of the giver's side. With both set, the
        // target remembers the blows and keeps its distance, while the giver's sheet still carries
        // the report that he agreed.
        if (f.beaten)
            s.block = "This person came to you on " + g +
                      "'s account, and when it came to it they beat you. You want no more of them; you are short with "
                      "them and keep your distance.";
        else if (!f.handed && !f.done)
            s.block = "Between you and " + g + " there is bad blood, and you hold that you did " + g +
                      " no wrong worth the name. If it comes up, you give your own side and make light of it; nothing "
                      "said in passing is going to make you sorry.";
        else
            s.block = "This person came to you on " + g + "'s behalf and you agreed, one way or another, to make things "
                      "right with " + g + ". You would sooner not go over it.";
        return s;
    }

    // Worded to fit a true report and a false one alike, since the giver had no way of telling
    // them apart.
    if (f.done) {
        s.block = "This person dealt with " + t +
                  " for you, or told you they had, and that is settled between you; you do not go over it again.";
        return s;
    }
    if (f.accepted) {
        s.block = "This person agreed to go and put it to " + t +
                  " on your account, that he is to make it right with you, for " + r +
                  ". You have no way of knowing whether they have, or how it went; you take their word for it, and "
                  "give nothing until they tell you. Ask how it went if you like.";
        // Shared by the honest and the false report below, so the player's words and the giver's
        // answer give nothing away; only the command differs.
        const std::string report_text = "I have spoken to " + t + ". He has agreed to make it right with you.";
        const std::string report_reply = "Has he. Well. That is what I wanted. Here, " + r + ", as I said.";
        // The order of this chain matters. Death comes first, so a target who agreed or was beaten
        // and then died leaves only the confession. Agreement comes next, ahead of blows.
        if (f.dead) {
            s.block += " If they tell you " + t + " is dead, that is far more than you asked for and you want no part of it.";
            add_row(s.rows, "confess", q.confess, q.dead_reply, "confess", t + " is dead.",
                    "Dead? I asked for an apology, not a killing. Keep away from me, and keep my name out of it.");
        } else if (f.handed) {
            add_row(s.rows, "report", q.report, q.thanks, "complete", report_text, report_reply);
        } else if (!f.beaten) {
            // Neither agreement nor blows: the same claim is made with nothing behind it, so it
            // goes out as "lie" where the row above sends "complete".
            add_row(s.rows, "report", q.report, q.thanks, "lie", report_text, report_reply);
        } else {
            // The giver asked for amends and not for blows, so the block prepares it to take the
            // news and still pay. The row below also sends "complete", which makes a beating a
            // full end to the errand.
            s.block += " You did not ask for the man to be hurt; if they tell you he was, you take it as you would, and "
                       "pay, since he has answered for it one way or another.";
            add_row(s.rows, "fought", q.fought, q.fought_reply, "complete",
                    "He would not hear of it, so I knocked him down. " + t + " will think twice before he crosses you again.",
                    "You did what? Well. He had it coming, I suppose, and he will not forget it. Here, " + r +
                        ", and say nothing of this to anyone.");
        }
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("want " + t + " made to make things right with you");
        return s;
    }
    // Says what amends would look like but leaves the means to the player, which keeps both ends
    // open without the giver asking for violence.
    open_state(s, q, "You have been wronged by " + t +
              " and want him made to answer for it and make it right, to say sorry, to pay what he owes, to take back "
              "what he said, and cannot or will not go and put it to him yourself; nobody has agreed to yet. ",
                 " You are not asking for him to be beaten; you want him to make amends, and how a stranger gets him to is "
              "the stranger's business. If this person offers to go, take them up on it, say where " +
              t + " is to be found, what would make it right, and ");
    take_on_when_offered(s, "go and make " + t +
                         " answer to you, or make it right with you",
                         "[They have agreed to go. You tell them again where " + t +
                         " is to be found, what would make it right, and that it is " + r + " when he has agreed to it.]");
    return s;
}

}  // namespace ostrevane
