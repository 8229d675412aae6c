/*
 * Builds sheet text and answer rows for three kinds of carrying: a spoken word, a thing taken
 * back, and a letter, which may first have to be written down. The entry point sends a delivery
 * without an item class to the word's own builder and handles the other two together, with phrases
 * chosen once and set into shared sentences. Both builders settle the target's side first, then
 * try the giver's stages from finished back to not yet offered. A dictated letter has a stage of
 * its own after acceptance, before there is anything to carry.
 */
#include "app/souls/errand_texts.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// A word the giver dares not say itself, carried to the target.
ErrandSituation word_situation(const Quest& q, const QuestFacts& f) {
    ErrandSituation s;
    const std::string r = reward_phrase(q);
    const std::string& g = q.giver_name;
    const std::string& t = q.target_name;
    // Only a reward in kind is spoken of once the word is taken on.
    const bool in_kind = !q.reward_text.empty();

    // The target's text changes once the word is handed over or the quest is done; before that it
    // expects nothing and only asks for plain speech.
    if (q.role != kRoleGiver) {
        if (!f.handed && !f.done)
            s.block = "You expect nothing from " + g +
                      " and know of no word from him. If this person says they have something to tell you from him, "
                      "tell them to say it plainly, and no more; you are not one for talk with a stranger.";
        else
            s.block = "This person came to you with word from " + g +
                      ", which you have heard and will deal with as you see fit; you do not chew it over with them.";
        return s;
    }

    if (f.done) {
        s.block = "This person carried your word to " + t + " for you, or told you they had, and that is settled between you";
        // Closes the sentence left open above. With a reward text it names what was given; with
        // money alone, or nothing, it adds just the full stop.
        s.block += in_kind ? "; " + r + " was what you had for it." : ".";
        return s;
    }
    if (f.accepted) {
        s.block = "This person agreed to go to " + t + " and tell him what you dare not";
        s.block += in_kind ? ", for " + r + "." : ".";
        s.block += " You have no way of knowing whether it has been said; you take their word for it when they tell you. "
                   "Ask how it went if you like.";
        // These rows stand only while the word is undelivered, so a claim to have said it goes out
        // as "lie" and a refusal as "keep". After handed the block stands without rows.
        if (!f.handed) {
            add_row(s.rows, "report", q.report, q.thanks, "lie", t + " has heard it from me.",
                    "Has he. Then it is out of my hands, and good riddance.");
            add_row(s.rows, "keep", q.keep, q.kept_reply, "keep", "I have not told him, and I am not going to.",
                    "Then it stays where it is. I asked; that is all I can do.");
        }
        return s;
    }
    if (f.waiting) {
        s.block = waiting_line("have something you want carried to " + t);
        return s;
    }
    std::string w;
    // Money comes first. With 3 groschen and a reward text both set, the first wording is used;
    // with 0 groschen and a reward text, the second; with neither, the giver has only thanks to
    // offer.
    if (q.reward_groschen >= 1) w = "You would give " + r + " to whoever does.";
    else if (in_kind) w = "You have no money to give for it, but whoever does would have " + r + ".";
    else w = "You have nothing to give for it but your thanks.";
    // Assigns the block where later steps append, so it must stay ahead of append_offer_line.
    s.block = "There is something you want " + t + " told and dare not tell him yourself; nobody has agreed to carry it "
              "yet. " + w + " If this person offers to, take them up on it and tell them exactly what " + t +
              " is to hear and from whom.";
    append_offer_line(s, q);
    take_on_when_offered(s, "go to " + t + " and tell him for you",
                         "[They have agreed to carry it. You tell them again what " + t + " is to hear, and from whom" +
                         (in_kind ? ", and that " + r + " is theirs for it.]" : ".]"));
    return s;
}

// A thing taken back to its owner, or the giver's letter, perhaps first
// written down at the giver's dictation.
ErrandSituation deliver_situation(const Quest& q, const QuestFacts& f) {
    // Must come first: the phrases below are built for an object or a letter, and a spoken word
    // has neither.
    if (q.is_deliver() && q.item_class.empty()) return word_situation(q, f);

    ErrandSituation s;
    const std::string r = reward_phrase(q);
    const std::string& g = q.giver_name;
    const std::string& t = q.target_name;
    const std::string& i = q.item_name;
    const bool thing = q.is_thing();
    // A thing is never dictated, even when the quest also has a letter ready. The flag decides the
    // phrase p, the extra stage after acceptance and the offer's wording.
    const bool dictated = !thing && q.letter_ready();
    // n names what is carried and p the whole deed, so that one sentence can serve the different
    // kinds. For a thing called "ring", n is "the ring" and p is "take the ring back to " with the
    // target's name; p starts at the verb to follow "agreed to" and similar openings.
    const std::string n = thing ? "the " + i : "your letter";
    std::string p;
    if (thing) p = "take " + n + " back to " + t;
    else if (dictated) p = "write your letter down and carry it to " + t;
    else p = "carry your letter to " + t;

    if (q.role != kRoleGiver) {
        // Until the delivery the target must not seem to expect it: the owner of a thing knows
        // only that it is gone, and the receiver of a letter knows of none.
        if (!f.handed && !f.done) {
            if (thing)
                s.block = "Your " + i + " is gone, and you know nothing of this person having it. If they say they have "
                          "it, tell them to hand it over, and no more; you are not one for talk with a stranger.";
            else
                s.block = "You know of no letter from " + g + " and expect none. If this person says they have one for "
                          "you, tell them to hand it over, and no more; you are not one for talk with a stranger.";
        } else {
            if (thing)
                s.block = "This person brought your " + i + " back to you, and you have it. How they came by it is "
                          "settled between you, however it was settled, and you do not go over it again.";
            else
                s.block = "This person brought you a letter from " + g + ", which you have. What it says is between you "
                          "and " + g + ", and you do not read it out to them.";
        }
        return s;
    }

    if (f.done) {
        if (thing)
            s.block = "This person took " + n + " back to " + t +
                      " for you, or told you they had, and that is settled between you";
        else
            s.block = "This person carried your letter to " + t +
                      " for you, or told you they had, and that is settled between you";
        // Finishes the sentence both branches leave open. Below 1 groschen the reward is something
        // given, from 1 upwards it is something paid.
        s.block += q.reward_groschen < 1 ? "; you gave them " + r + " for it." : "; you paid them " + r + " for it.";
        return s;
    }
    // Has to be tried before the general accepted stage, which would ask after a letter that does
    // not exist yet. Once wrote is filled or handed is set, this no longer matches and the stage
    // below takes over.
    if (f.accepted && dictated && f.wrote.empty() && !f.handed) {
        s.block = "This person agreed to write your letter to " + t + " down at your dictation and carry it to him for " +
                  r +
                  ", and it is not written yet: you have not got past sitting them down. You give it to them a "
                  "sentence or two at a time, in your own words, and they may counsel you on each; you do not let them "
                  "put words in your mouth, though you may be talked round. You give no directions to " +
                  t + " until it is written and sealed; there is nothing to carry yet. Nothing is owed until it is in " +
                  t + "'s hand.";
        // The row's command is empty, so choosing it settles nothing; it opens the dictation with
        // the starting words, a blank line and the first part. parts[0] needs at least one part,
        // and the check that stands before it here is letter_ready, through dictated.
        add_row(s.rows, "dictate", q.letter.dictate, "", "", "Let's get your letter written. Tell me what to put.",
                q.letter.dictate_begin + "\n\n" + q.letter.parts[0].dictate);
        return s;
    }
    if (f.accepted) {
        s.block = "This person agreed to " + p + " for " + r +
                  ". You have no way of knowing whether it has reached him; you take their word for it when they tell "
                  "you, and give nothing until they do. Ask how it goes if you like.";
        // A dictated letter gets here with something written, or already handed over, so the giver
        // may now remember its wording and the seal.
        if (dictated)
            s.block += " They wrote it at your dictation, and sealed it with your thumb in the wax; you know what it "
                       "says, as near as you remember saying it.";
        // A plain statement that the errand is done, used where the quest has no report of its
        // own. For a thing called "ring" it reads "The ring is with " and the target's name.
        const std::string d = (thing ? "The " + i + " is" : std::string("Your letter is")) + " with " + t + ".";
        const std::string report_reply = "Is it. Good. Here is what I said: " + r + ".";
        if (!f.handed) {
            // The false report is held back while stamp is from 0 up to but not including 2.0. So
            // -1 offers it, 0 and 1.5 do not, and 2.0 offers it again. The keep row below is not
            // bound by this, so an answer remains throughout.
            if (f.stamp < 0 || f.stamp >= 2.0) {
                // Cannot come out empty, because d stands in, so the "(Lie) " mark is never left
                // without words after it and the row needs no stock text.
                const std::string& report = q.report.empty() ? d : q.report;
                // The reference is filled in before the next add_row. Keep it so: a container that
                // grows may move its elements and leave the reference dangling.
                ErrandChoice& row = add_row(s.rows, "report", "(Lie) " + report, q.thanks, "lie", "", report_reply);
                // Unlike the other rows here, this one can fail: it carries a speech check
                // weighted by the quest's difficulty, and a reply for being caught.
                row.check = "speech";
                row.weight = difficulty_weight(q.difficulty);
                row.caught_reply = q.lie_caught.empty()
                                       ? "You have never been near " + t +
                                             ". It is written all over you. Go, and come back when you have."
                                       : q.lie_caught;
            }
            // Someone with none of it left can only say it is lost; with one or more in hand the
            // row is an open refusal. The command is "keep" either way.
            add_row(s.rows, "keep", q.keep, q.kept_reply, "keep",
                    f.have < 1 ? "I have lost " + n + "." : "I have not taken it to him, and I am not going to.",
                    "Then give it back, or get out of my sight. I will find someone else.");
        } else {
            // Copies, not references, because a variant for the way the delivery went may replace
            // them.
            std::string told = q.told;
            std::string told_reply = q.told_reply;
            for (const ToldVariant& v : q.told_variants) {
                if (v.how != f.how) continue;
                // Each half is replaced on its own: a variant with words but no reply keeps the
                // quest's general reply. The loop does not stop at a match, so of two variants
                // with the same how, the later filled text wins.
                if (!v.told.empty()) told = v.told;
                if (!v.told_reply.empty()) told_reply = v.told_reply;
            }
            const std::string& report = q.report.empty() ? d : q.report;
            const std::string& reply = q.thanks.empty() ? report_reply : q.thanks;
            // Passes the told pair with the report pair as the plainer wording beside it. Delivery
            // has truly happened, so the command is "complete".
            add_row(s.rows, "report", told, told_reply, "complete", report, reply);
            // These two rows are passed no stock wording, so both the words and the reply must be
            // there before a row is added. They too send "complete": the lie is in how the tale is
            // told, not in whether the delivery was made.
            if (!q.lie_soft.empty() && !q.lie_soft_reply.empty())
                add_row(s.rows, "lie_soft", "(Lie) " + q.lie_soft, q.lie_soft_reply, "complete", "", "");
            if (!q.lie_big.empty() && !q.lie_big_reply.empty())
                add_row(s.rows, "lie_big", "(Lie) " + q.lie_big, q.lie_big_reply, "complete", "", "");
        }
        return s;
    }
    if (f.waiting) {
        if (thing)
            s.block = waiting_line("have " + n + " to send back to " + t);
        else
            s.block = waiting_line("have a letter you want carried to " + t);
        return s;
    }
    if (thing)
        s.block = "You have " + n + ", which belongs to " + t +
                  ", and want it taken back and put in his hand by somebody else; nobody has agreed to yet. ";
    else if (dictated)
        s.block = "You cannot write, and you have a letter for " + t +
                  " that you want written down at your dictation and then carried and put in his hand; nobody has "
                  "agreed to yet. ";
    else
        s.block = "You have written a letter to " + t + " and want it carried and put in his hand; nobody has agreed to yet. ";
    // From here the offer is put together in order, each piece continuing the last. For a letter
    // already written and no money it ends "take them up on it, hand it over and name what you can
    // give."
    s.block += reward_sentence(q);
    s.block += " If this person offers to, take them up on it, ";
    // Left out for a dictated letter, as there is nothing to hand over before it is written.
    if (!dictated) s.block += "hand it over and ";
    // The giver keeps a money sum back at this stage; the direction below, meant for after the
    // agreement, is where r is named.
    s.block += q.reward_groschen < 1 ? "name what you can give." : "say there is money in it, without naming a sum.";
    s.block += thing ? " You say how you came by it only as much as you would to a stranger."
                     : " You say what it is about only as much as you would to a stranger.";
    append_offer_line(s, q);
    // Differs by what happens at the moment of agreement: a thing or a finished letter is handed
    // over at once, while a dictated one only gets the player to the desk. Its direction holds
    // back both the dictating and the way to the target, in step with the dictation stage above.
    std::string direction;
    if (thing)
        direction = "[They have agreed to take it. You hand them " + n + ", wrapped, and make sure they know it is " + r +
                    " when they come back.]";
    else if (dictated)
        direction = "[They have agreed to write it down and carry it. You sit them at the desk with the ink and the "
                    "quill, and make sure they know it is " + r +
                    " when they come back; you do not begin dictating yet, and you give no directions to " + t +
                    ": there is nothing to carry until it is written.]";
    else
        direction = "[They have agreed to carry it. You hand them the folded letter, sealed, and make sure they know it "
                    "is " + r + " when they come back.]";
    // direction is moved from here, so do not read it afterwards.
    take_on_when_offered(s, p + " for you", std::move(direction));
    return s;
}

}  // namespace ostrevane
