/*
 * Words a prayer errand for its giver according to how far it has got, the first matching state
 * deciding the whole text. The accepted state carries a single row by which the player claims to
 * have prayed. Only the final open state asks whether the player has agreed, so the errand can be
 * taken on from there and from no other state here.
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// The giver wants a prayer said for it at a holy place; the game reports
// whether the player prayed there. Speaks only on the giver's sheet.
ErrandSituation pray_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    if (q.role != kRoleGiver) return s;
    const std::string r = reward_phrase(q);
    const std::string p = q.spot_text.empty() ? "the place you named" : q.spot_text;

    if (f.done) {
        s.block = "This person went and said a prayer for you at " + p +
                  ", or told you they had, and that is settled between you; you are grateful, and you do not ask again.";
        return s;
    }
    if (f.accepted) {
        s.block = "This person agreed to go to " + p + " and pray there for you, for " + r +
                  ". You have no way of knowing whether they have; you take their word for it, and give nothing until "
                  "they tell you. Ask if they have been yet, if you like.";
        // The claim and the default thanks read the same whether or not f.prayed is set, so the
        // giver's text gives nothing away; the truth travels in the command alone.
        add_row(s.rows, "report", q.report, q.thanks, f.prayed ? "complete" : "lie",
                "I went to " + p + " and said your prayer.", "God bless you for it. Here, " + r + ", as I said.");
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("want a prayer said for you at " + p);
        return s;
    }
    // Tested after done and accepted, so an errand already taken on keeps its own text. Returning
    // here leaves the question and on_yes unset, and the player cannot be signed up by offering.
    if (f.unlearned) {
        s.block = "You want a prayer said for you at " + p +
                  ", and cannot go yourself, but this is not somebody you would trust with a prayer, they do not strike "
                  "you as a praying sort, so you keep it to yourself and do not ask.";
        return s;
    }
    open_state(s, q, "You want a prayer said for you at " + p +
              ", and cannot go yourself; nobody has agreed to go for you yet. ",
                 " If this person offers to, take them up on it, say plainly where it is and ");
    take_on_when_offered(s, "go and pray at " + p + " for you",
                         "[They have agreed to go. You tell them again where " + p + " is, what they are to pray for, and that it is " +
                         r + " when they come back.]");
    return s;
}

}  // namespace ostrevane
