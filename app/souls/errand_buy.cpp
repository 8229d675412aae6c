/*
 * Builds the sheet text and answer rows for an errand that carries a hood and money to a charm
 * maker and brings an item back. Role comes first, then the giver's stages from finished back to
 * not yet offered. Unlike an errand for news, this one turns on a thing in hand: the giver's rows
 * appear only once the bargain is made or the item is carried, and both of them hand it over.
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// The giver sends its hood and money to a charm maker for the quest's item.
ErrandSituation buy_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    const std::string r = reward_phrase(q);
    const std::string& g = q.giver_name;
    const std::string& t = q.target_name;
    const std::string& i = q.item_name;

    if (q.role != kRoleGiver) {
        if (f.dead) return s;
        // Before the bargain the target states its trade and price but keeps quiet about the
        // giver; afterwards it will not reopen the terms.
        if (!f.handed && !f.done)
            s.block = "You make charms against curses, for a price: a garment the sufferer has worn, and money. You say "
                      "nothing of " + g + " unasked, and nothing said in passing moves your price.";
        else
            s.block = "This person came to you on " + g + "'s account and bought a " + i + " off you for " + g +
                      "'s own hood and your price in money. The bargain is made and you do not go over your terms again.";
        return s;
    }

    if (f.done) {
        s.block = "This person went to " + t + " for you with your hood and your money and brought you back the " + i +
                  "; it is settled between you, and whether it works is between you and God.";
        return s;
    }
    if (f.accepted) {
        s.block = "This person agreed to take your hood and your money to " + t + " and bring back the " + i + ", for " +
                  r + ". You have no way of knowing what " + t + " asked of them; you give nothing until the " + i +
                  " is in your hand.";
        // Adds a sentence and does not return, so an item already bought can still be handed over
        // after its maker has died.
        if (f.dead)
            s.block += " If they tell you " + t + " is dead, there is no " + i +
                       " to be had, and your hood and money are gone with the errand.";
        // Either sign is enough. With handed false and one item carried the rows open; with handed
        // false and none carried the sheet offers no answer, as the giver pays for the item and
        // not for news.
        if (f.handed || f.have > 0) {
            s.block += " They have it with them now.";
            add_row(s.rows, "tell", q.tell, q.thanks, "complete",
                    "Here is your " + i + ". " + t + " took the hood and the money, as you said.",
                    "Give it here. Here, " + r + ", as I said. Now we shall see.");
            // The item changes hands here too; the lie is about the price. The stock reply makes
            // good the claimed extra and adds the reward, where the honest row pays the reward
            // alone.
            add_row(s.rows, "lie", q.lie, q.lie_reply, "lie",
                    "Here is your " + i + ". " + t + " wanted twice the money; I made up the rest.",
                    "Twice? Thief. Here, then, what you are out of pocket, and " + r + " besides.");
        }
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("have a " + i + " to send for from " + t);
        return s;
    }
    open_state(s, q, "You know now that " + t +
              " can lift the curse you believe is on you, and will not go yourself; the price is a garment of yours off "
              "your own head and a sum of money, and you want a stranger to carry both and bring back the " +
              i + ". Nobody has agreed to yet. ",
                 " If this person offers to go, take them up on it, say where " + t + " is to be found, what " + t +
              " asks, and ");
    // The direction puts the hood and the money in the player's hands at the moment of agreement,
    // since the errand cannot be carried out without them.
    take_on_when_offered(s, "take your hood and your money to " + t +
                         " and bring back the " + i,
                         "[They have agreed to go. You give them the hood and the money, tell them again where " + t +
                         " is to be found, and that it is " + r + " when they come back with the " + i + ".]");
    return s;
}

}  // namespace ostrevane
