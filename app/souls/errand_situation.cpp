/*
 * Routes a quest to the builder for its kind, supplies the phrasing helpers those builders share,
 * and words the errand for an item held by somebody else. A situation is filled in as it goes: the
 * block is what the soul is told, rows are answers the player can pick, opening commands need no
 * pick, and the question with on_yes covers an agreement made in free talk. The item errand has a
 * giver's and a holder's side, and on the giver's the order of the tests decides which facts win.
 */
#include "app/souls/errand_situation.h"

#include <utility>

#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// Takes the quest's own line where it has one and the default otherwise, for text and reply
// separately, so a quest may write one and leave the other. The returned reference points into the
// vector and may dangle after the next row is added; finish with it first.
ErrandChoice& add_row(std::vector<ErrandChoice>& rows, std::string_view intent, const std::string& text_line,
                      const std::string& reply_line, std::string_view command, std::string default_text,
                      std::string default_reply) {
    ErrandChoice& row = rows.emplace_back();
    row.intent = intent;
    row.text = text_line.empty() ? std::move(default_text) : text_line;
    row.reply = reply_line.empty() ? std::move(default_reply) : reply_line;
    row.command = command;
    return row;
}

// Appends to the block, so it has to run after the block has been assigned. A quest without an
// offer line leaves the text untouched.
void append_offer_line(ErrandSituation& situation, const Quest& quest) {
    if (!quest.offer.empty()) situation.block += " When it comes up, this is how you put it: " + quoted(quest.offer);
}

// Assigns the block, so anything put there earlier is lost. No spaces are added between the
// pieces: the callers end the first with a space, and begin the second with one and end it with
// "and ", ready for the reward clause.
void open_state(ErrandSituation& situation, const Quest& quest, const std::string& before,
                const std::string& if_offered, const std::string& after) {
    situation.block = before + reward_sentence(quest) + if_offered + reward_clause(quest) + after;
    append_offer_line(situation, quest);
}

// The promise must be a bare verb phrase without a closing mark, as it is set into a sentence: "go
// and pray at the chapel for you" becomes "Did this person just agree, offer or promise to go and
// pray at the chapel for you?"
void take_on_when_offered(ErrandSituation& situation, const std::string& promise, std::string direction) {
    situation.question = "Did this person just agree, offer or promise to " + promise + "?";
    situation.on_yes = "accept";
    situation.direction = std::move(direction);
}

// The wish starts with its verb, as in "want a prayer said for you", since "You also " is put
// straight before it.
std::string waiting_line(const std::string& wish) {
    return "You also " + wish + ", but one thing at a time; you do not bring it up.";
}

namespace {

// The giver wants its item back from the target.
ErrandSituation item_for_giver(const Quest& q, const QuestFacts& f, const Approach& approach, int32_t meetings) {
    ErrandSituation s;
    const std::string n = "your " + q.item_name;
    const std::string& t = q.target_name;
    const std::string& sw = q.seen_with_name;
    const std::string& h = q.helper_name;
    const std::string r = reward_phrase(q);
    const std::string& k = q.thanks_for(f.how);
    // Compares addresses, not wording: it holds only when thanks_for handed back the
    // thanks_exposed member itself. It relies on a reference coming back and on k staying a
    // reference; make k a copy and this would be false for every quest.
    const bool exposed = &k == &q.thanks_exposed;
    const std::string w = " Whatever hold they found over " + t +
                          " has bought you more than the thing itself, as your written thanks say; you do not "
                          "ask what the hold was.";

    // Comes first so that a closed errand is never reopened by other facts still set. Two values
    // of how mean the item did not come back and nothing was given; any other value, an empty one
    // included, is told as a plain success.
    if (f.done) {
        if (f.how == "denounced") {
            s.block = "This person went after " + n + " and came back without it: they found " + t +
                      " out in something shameful, and rather than trade on it they told the parish. You never got "
                      "the thing back and gave nothing, but whatever " +
                      t +
                      " meant to do with it is finished, since nobody will take his word now. You are safe, and you "
                      "know who to thank for it, even if it was not the way you asked.";
        } else if (f.how == "lied") {
            s.block = "This person went to " + t + " for " + n +
                      " and came back saying he never had it. You believed them, and gave nothing; the thing is lost "
                      "to you, and you do not hold it against them.";
        } else {
            // Below one groschen the reward is something other than money, so it is "gave" and not
            // "paid".
            const std::string p =
                q.reward_groschen < 1 ? "you gave them " + r + " for it." : "you paid them " + r + " for it.";
            s.block = "This person got " + n + " back from " + t + " for you and " + p +
                      " That is settled between you, and you think the better of them for it.";
        }
        return s;
    }

    // With both lie lines written, holding the item does not hand it over by itself. The block
    // says it has not been brought "as far as you know", and the player chooses between giving it
    // up and lying. If either line is missing, or the errand was never accepted, the branch after
    // this one completes it on opening.
    if (f.have >= 1 && f.accepted && !q.lie_have.empty() && !q.lie_have_reply.empty()) {
        s.block = "This person has already agreed to get " + n + " back from " + t + " for " + r +
                  ", and has not brought it yet, as far as you know. Ask how it goes if you like, but you give "
                  "nothing until it is in your hands.";
        if (exposed) s.block += w;
        add_row(s.rows, "give", q.give, k, "complete", "Here is your " + q.item_name + ".",
                "You have it! Thank you. Here is what I promised: " + r + ".");
        // The default texts can be empty because neither is ever used: the prefix keeps the text
        // from being empty, and the condition above has already checked the reply.
        ErrandChoice& lie = add_row(s.rows, "lie_have", "(Lie) " + q.lie_have, q.lie_have_reply, "lie", "", "");
        // Set through the reference from add_row while no further row has been added. The row's
        // reply is for a lie that is believed, and caught_reply for one that is not.
        lie.check = "speech";
        lie.weight = difficulty_weight(q.difficulty);
        lie.caught_reply = q.lie_have_caught.empty()
                               ? "Never had it? Then what is that under your coat? Give it here, or get out of my "
                                 "sight."
                               : q.lie_have_caught;
        return s;
    }

    if (f.have >= 1) {
        // An item brought unasked has no acceptance behind it, so "accept" is queued ahead of
        // "complete". For an accepted errand "complete" goes alone.
        if (!f.accepted) s.opening_commands.push_back("accept");
        s.opening_commands.push_back("complete");
        const std::string a = f.accepted ? ", as they agreed to." : "; they must have got it off him unasked.";
        std::string p;
        // Three wordings of the reward: something other than money is given as promised, money for
        // an accepted errand is "the reward you promised", and money for an unasked one is what
        // the item "is worth to you", since nothing had been agreed.
        if (q.reward_groschen < 1) p = "give them what you said you would: " + r + ".";
        else if (f.accepted) p = "pay them the " + r + " you promised.";
        else p = "pay them the " + r + " it is worth to you.";
        s.block = "This person has brought " + n + " back from " + t + a + " Thank them, in your own way, and " + p;
        if (q.dispute && f.apologised)
            s.block += " It cost you your pride with " + t + ", and you would sooner that were not mentioned.";
        if (exposed) s.block += w;
        if (!k.empty()) s.block += " Something like: " + quoted(k);
        return s;
    }

    // Sits below the branches for an item in hand, so a player who already has it can still
    // deliver it while this errand waits its turn.
    if (!f.accepted && f.waiting) {
        s.block = "You also want " + n + " back from " + t +
                  ", but one thing at a time; you will not ask it of anyone until the first errand is done, and you "
                  "do not bring it up.";
        return s;
    }

    if (!f.accepted) {
        std::string b;
        // Money first, then a reward in words, then thanks alone. With 5 groschen the reward text
        // plays no part in the choice; with 0 it decides between the last two.
        if (q.reward_groschen > 0) b = "you would give " + r + " to whoever does.";
        else if (!q.reward_text.empty()) b = "you have no money to give for it, but whoever does would have " + r + ".";
        else b = "you have no money to give for it, only your thanks.";
        std::string y;
        // The earlier item is mentioned only when the quest both follows another and belongs to a
        // chain; one without the other adds nothing.
        if (!q.after_quest_id.empty() && !q.chain_id.empty())
            y = " They already got your " + q.prev_item_name + " back for you, which is why you would ask them this.";
        s.block = "Nobody has yet agreed to get " + n + " back from " + t + "; " + b + y +
                  " If this person offers to, take them up on it and " + reward_clause(q);
        if (q.dispute)
            s.block += " " + t +
                       " has a grievance against you over it, which you do not accept; if it comes up, you give your "
                       "own side and no more.";
        append_offer_line(s, q);
        take_on_when_offered(s, "get " + n + " back from " + t + " for you",
                             "[They have agreed to fetch it. You are relieved, and you make sure they know it is " + r +
                             " when it is back in your hands.]");
        return s;
    }

    // Taken and not yet brought.
    s.block = "This person has already agreed to get " + n + " back from " + t + " for " + r +
              ", and has not brought it yet. Ask how it goes if you like, but you give nothing until it is in your "
              "hands.";
    // Replaces the block where the branches after it append, because "has not brought it yet"
    // would clash with an item that is not coming back. Being first in the chain, it also wins
    // over the helper and the secret when several of the facts hold.
    if (q.seen_unyielding() && f.denounced) {
        s.block = "This person went after " + n + " for you and has come back without it. They found " + t +
                  " out in the night where he should never have been, in " + sw +
                  "'s bed, and rather than trade their silence for the thing they mean to tell the parish, or have "
                  "already. You do not know this until they tell you. Hear it: the paper is not coming back, and you "
                  "must decide what you make of that. Whatever " +
                  t +
                  " meant to do with it is finished, since nobody will take the word of a priest found in a woman's "
                  "bed, and you are safe without it; but it was not what you asked for, and you have nothing to "
                  "give for it.";
        // Looks for the first told variant marked "denounced". Finding none leaves the pointer
        // null, and the empty string passed in its place makes add_row fall back on its defaults.
        const ToldVariant* denounced = nullptr;
        for (const ToldVariant& v : q.told_variants) {
            if (v.how == "denounced") {
                denounced = &v;
                break;
            }
        }
        // Static, so both arms of the choices below are lvalues of the same type and the function
        // keeps one empty string for them.
        static const std::string none;
        // Carries "complete" although the item stays with the target: the errand ends here without
        // it, and this row is the only one offered.
        add_row(s.rows, "report_denounced", denounced ? denounced->told : none,
                denounced ? denounced->told_reply : none, "complete",
                "I found " + t + " where he should not be, and I am not keeping it quiet. Your paper stays with him.",
                "Then it stays with him, and let him try to use it now. God forgive us both.");
    } else if (q.helper_ready() && f.rebuffed) {
        // Matches the tense to f.named and must fit between "and you " and the helper's name:
        // "have told them so, and named" afterwards, "tell them so, and name" before.
        const std::string v = f.named ? "have told them so, and named " : "tell them so, and name ";
        s.block += " They have been to " + t + " about it, and " + t +
                   " took offence and would not hear of it; you expected no better. You want " + n +
                   " out of his chest regardless, and you " + v + h +
                   ", the servant girl who keeps the house he lodges in and is about outside it by day: a word from "
                   "her would get them in, and she has her price. You do not say the word steal, and you do not want "
                   "to hear how it is done, nor whether " +
                   h + " has been any help; that is between them and her.";
        // The row is there only until the helper has been named. Its default reply is empty, so a
        // quest without a named_reply gives an empty answer.
        if (!f.named) {
            s.block += " You have just put it to them again, and wait on their answer.";
            add_row(s.rows, "accept_again", q.named_row, q.named_reply, "named",
                    "His chest, then. I'll find this " + h + ".", "");
        }
    } else if (!q.seen_unyielding()) {
        // Text is added here only for a dispute in which f.broker is set. Any other accepted
        // errand of this sort keeps the plain block and has no rows.
        if (q.dispute && f.broker) {
            if (!f.apologised) {
                const std::string d =
                    f.refused ? "; they put it to you once already and you would not give it. If they put it to you "
                                "again, you have your answer ready."
                              : ". If they put it to you, you have your answer ready.";
                s.block += " They have been to " + t + " about it, and " + t +
                           " wants something from you before he will part with it" + d;
                if (!q.apologise.empty()) {
                    // The outcome is settled while the situation is built, before the player picks
                    // anything: reply and command both come from this one result, so they cannot
                    // disagree. The apology goes into its own fields and not into rows, and a
                    // quest with no apologise line leaves them unset.
                    const bool lands = trusts_player(q, approach, meetings);
                    s.apologise_row = q.apologise;
                    s.apologise_reply = lands ? q.apologise_yes : q.apologise_no;
                    s.apologise_command = lands ? "apologise" : "refuse_apology";
                }
            } else {
                s.block += " They have been to " + t + " about it, and " + t +
                           " wanted something said first; you swallowed your pride and said it, and they carry your "
                           "word to him. Do not go back on it, and do not dwell on it.";
            }
        }
    } else {
        // f.rebuffed can still be true here, when helper_ready() is false, and then it only
        // lengthens the sentence. The text before it stops short of a full stop so that this piece
        // can follow.
        const std::string fpart =
            f.rebuffed ? ", and they have been to him and found that out; you expected no better" : "";
        s.block += " You know " + t + " will never give it up for the asking" + fpart + ". What you also know is that " +
                   t +
                   " hides where he spends his nights, and a man with a secret of his own can be made to give up "
                   "somebody else's. You do not know what the secret is";
        // Finishes the sentence left open just above, so exactly one of the two endings has to be
        // added.
        if (f.seen)
            s.block += ", but they have found it out: they saw him in the night in " + sw +
                       "'s bed, where he should not be. You do not want it told to you, only the thing back; whatever "
                       "hold they have over him is theirs to use.";
        else
            s.block += ", only that there is one, and you tell them to find out where he sleeps.";
    }
    return s;
}

// The soul holds the giver's item.
ErrandSituation item_for_holder(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    const std::string& g = q.giver_name;
    const std::string gi = g + "'s " + q.item_name;
    // Any one of the three is enough to show the item has left the holder, and the return keeps
    // the excuses below from being told about a thing already given up.
    if (f.handed || f.done || f.have > 0) {
        s.block = "You gave " + gi + " up to this person, who came for it on " + g +
                  "'s behalf. It is out of your hands now and you would sooner not talk about it.";
        return s;
    }
    // Filling item_of changes how the holder came by the thing: brought and kept, as against
    // borrowed and not returned.
    const std::string j = !q.item_of.empty()
                              ? ", which was brought to you and which you kept, and you mean to keep it; you have a "
                                "use for it."
                              : ", borrowed and never given back, and you keep finding reasons not to.";
    s.block = "You have " + gi + j +
              " If this person brings it up, make your excuses and keep it; nothing said in passing is going to part "
              "you from it.";
    // This and the two tests after it are independent and add to the same block, so a holder can
    // be offended, frightened and aggrieved at once. None of them adds a row.
    if (q.unyielding) {
        const std::string m = f.rebuffed ? ", and this person has asked already and been told; if they try again "
                                           "you are shorter with them still."
                                         : "; you take it as an accusation, and say so, coldly.";
        s.block += " Being asked for it at all offends you" + m +
                   " No argument, threat or offer of money moves you, and you would sooner end the conversation than "
                   "hear one out.";
    }
    if (q.seen_unyielding()) {
        if (f.seen)
            s.block += " This person found you in the night where you should never have been, in " +
                       q.seen_with_name +
                       "'s bed, and you know it. You are frightened of what they could do with that, and it shows: "
                       "you bluster, you lower your voice, you ask what they want. You do not deny it, and you do not "
                       "give the thing up here; that is said between you where the game has its own words for it.";
        else
            s.block += " You have a secret of your own: your nights are not spent where a man of your standing's "
                       "should be, and nobody knows it. You never speak of where you sleep, and a question about it "
                       "makes you short.";
    }
    if (q.dispute)
        s.block += " Between you and " + g + " there is a grievance over it, and you hold that " + g +
                   " is in the wrong.";
    return s;
}

}  // namespace

ErrandSituation errand_situation(const Quest& quest, const QuestFacts& facts, const Approach& approach,
                                 int32_t meetings) {
    // An empty quest, a soul with no part in it, and a quest switched off all give an empty
    // situation, before any builder is asked.
    if (quest.quest_id.empty()) return {};
    if (quest.role == kRoleNone || facts.off) return {};
    // A waiting quest is told to its giver alone, who has a line for keeping quiet about it; the
    // other side hears nothing until its turn comes. The builders rely on this and do not test
    // waiting for other roles.
    if (facts.waiting && quest.role != kRoleGiver) return {};
    if (quest.is_deliver()) return deliver_situation(quest, facts);
    if (quest.is_find()) return find_situation(quest, facts);
    if (quest.is_travel()) return travel_situation(quest, facts);
    if (quest.is_beat()) return beat_situation(quest, facts);
    if (quest.is_pray()) return pray_situation(quest, facts);
    if (quest.is_leave_or_return()) return put_back_situation(quest, facts);
    if (quest.is_seek()) return seek_situation(quest, facts);
    if (quest.is_mind()) return mind_situation(quest, facts);
    if (quest.is_ask()) return ask_situation(quest, facts);
    if (quest.is_ambush()) return ambush_situation(quest, facts);
    if (quest.is_buy()) return buy_situation(quest, facts);
    // Only the giver's side is singled out. Since kRoleNone was turned away above, whatever role
    // is left is treated as the holder.
    if (quest.role == kRoleGiver) return item_for_giver(quest, facts, approach, meetings);
    return item_for_holder(quest, facts);
}

}  // namespace ostrevane
