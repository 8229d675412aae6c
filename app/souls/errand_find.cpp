/*
 * Builds the giver's sheet text for an errand to gather a number of things. Stages are tried from
 * finished back to not yet offered, and acceptance is split by whether the full count is in hand.
 * No answer rows are added at any stage: a full count completes the errand through an opening
 * command instead.
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// The giver wants a number of things brought that are to be had about the
// country; there is no target. Speaks only on the giver's sheet.
ErrandSituation find_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    if (q.role != kRoleGiver) return s;
    const std::string r = reward_phrase(q);
    // Count and name together, such as "12 poppies". The bare number stands in the giver's block,
    // which is why some of the texts below tell it not to say the number aloud.
    const std::string i = std::to_string(q.count) + " " + q.item_name;

    if (f.done) {
        const std::string p = q.reward_groschen > 0 ? "you paid them " + r + " for it." : "you gave them " + r + " for it.";
        s.block = "This person brought you the " + i + " you asked for, and " + p +
                  " That is settled between you, and you think the better of them for it.";
        return s;
    }
    // Must come before the plain accepted test, which would also match and would send the player
    // off for things already brought.
    if (f.accepted && has_items(q, f.have)) {
        // The player has nothing to choose once the lot is there, so the command goes with the
        // opening of the talk and not with a row.
        s.opening_commands.push_back("complete");
        const std::string pay = q.reward_groschen > 0 ? "pay them the " + r + " you promised."
                                                      : "give them what you said you would: " + r + ".";
        s.block = "This person has brought you the " + i + " you asked for, as they agreed to. Thank them, in your own "
                  "way, and " + pay + " Where they got them is not your business and you do not ask.";
        // Points into q to avoid a copy, and may be turned to the other text below.
        const std::string* thanks = &q.thanks;
        // Needs both a keepsake named in the quest and one brought. The sentence speaks of flowers
        // whatever item_name says, so a quest with a keepsake should be about flowers.
        if (!q.keepsake_name.empty() && f.keepsake) {
            s.block += " They have also brought the " + q.keepsake_name +
                       " that lay in the grass where the flowers grow, which you did not ask for and which moves you "
                       "more than the flowers do.";
            // An empty keepsake text leaves the ordinary thanks in place; if that is empty too,
            // the sample line below is left out.
            if (!q.thanks_keepsake.empty()) thanks = &q.thanks_keepsake;
        }
        if (!thanks->empty()) s.block += " Something like: " + quoted(*thanks);
        return s;
    }
    if (f.accepted) {
        s.block = "This person has already agreed to bring you " + i + " for " + r + ", and has not brought them yet.";
        // With 5 of 12 this adds that 5 are not enough and the 12 are wanted together. With none
        // in hand it is skipped, and the block says only that they have not been brought.
        if (f.have > 0)
            s.block += " They have " + std::to_string(f.have) + " on them, which is not all of it; you want the " +
                       std::to_string(q.count) +
                       " together, though you say 'the lot' or 'all of them', never the number.";
        s.block += " Ask how it goes if you like, but you give nothing until they are in your hands.";
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("want " + i + " brought to you");
        return s;
    }
    open_state(s, q, "You want " + i +
              " and cannot go for them yourself; nobody has agreed to bring them yet (you never say the number aloud: "
              "a good bunch, enough for what they are for). ",
                 " Nobody you know has them; they are to be had about the town and the country, and how this person "
              "comes by them is their affair. If they offer to, take them up on it and ");
    take_on_when_offered(s, "bring you " + i,
                         "[They have agreed to bring them. You are relieved, and you make sure they know it is " + r +
                         " when the " + i + " are in your hands.]");
    return s;
}

}  // namespace ostrevane
