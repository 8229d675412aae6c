/*
 * Words the errand in which one soul sends somebody to look at another, from the quest and its
 * facts alone. The states are tested in a fixed order, first match wins: not the giver, done,
 * accepted, waiting, and last the open offer. Only the accepted state adds rows for the player
 * here, and only the open state adds the offer line and the ask that lets the errand be taken on.
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// The giver wants to know how things stand with the target, looked at and
// not spoken to.
ErrandSituation travel_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    // The soul looked at gets no target, reward or row, so the text cannot give the errand away.
    if (q.role != kRoleGiver) {
        s.block = "You know nothing of anyone being sent to look at you, and nothing in this conversation tells you.";
        return s;
    }
    const std::string r = reward_phrase(q);
    const std::string& t = q.target_name;

    // Tested before `accepted`, so a quest carrying both flags reads as settled.
    if (f.done) {
        s.block = "This person went and looked at " + t +
                  " for you and came back and told you what they saw, or would not; either way it is settled between "
                  "you, and you do not ask again.";
        return s;
    }
    if (f.accepted) {
        s.block = "This person agreed to go and see how things stand with " + t + " and come back and tell you, for " + r +
                  ". You have no way of knowing whether they have been; you take their word for what they saw, and give "
                  "nothing until they tell you. Ask if they have been yet, if you like.";
        // Without `seen` the lie is the only row; with it the rows run tell, lie, quiet.
        if (f.seen)
            add_row(s.rows, "tell", q.tell, q.thanks, "complete", "I went. " + t + " is where you said, and going about the day.",
                    "Is that so. Well, that is something to know. Here: " + r + ", as I said.");
        add_row(s.rows, "lie", q.lie, q.lie_reply, "lie", "I went. Things are bad with " + t + "; you were right to worry.",
                "I knew it. God help us. Here, " + r + "; you have earned it.");
        if (f.seen)
            add_row(s.rows, "quiet", q.quiet, q.quiet_reply, "quiet", "I went and I saw. What I saw is my business.",
                    "Then you have wasted your walk and my time. Nothing for nothing.");
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("want somebody to go and look at " + t + " for you");
        return s;
    }
    // Unlike the shared reward clause, there is no thanks-only wording here.
    const std::string a2 =
        q.reward_groschen > 0 ? "say there is money in it, without naming a sum." : "name what you can give.";
    // With a reward of 5 the text ends on money without a sum; with 0 it ends on naming what the
    // soul can give.
    s.block = "You want to know how things stand with " + t +
              " and cannot go and look yourself, or will not be seen to; nobody has agreed to go for you yet. " +
              reward_sentence(q) + " You do not want " + t +
              " spoken to, only looked at. If this person offers to go, take them up on it, say where " + t +
              " is to be found and " + a2;
    append_offer_line(s, q);
    // The promise finishes a question, so it is a bare verb phrase without a full stop.
    take_on_when_offered(s, "go and look at " + t + " for you and bring you word",
                         "[They have agreed to go. You tell them again where " + t + " is to be found, that they are not to speak to " +
                         t + ", and that it is " + r + " when they come back with word.]");
    return s;
}

}  // namespace ostrevane
