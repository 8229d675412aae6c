/*
 * Checks what a soul is told and what the player may choose when they meet over an errand.
 * quest_situation_text takes the quest, its facts, the approach and the number of meetings, and
 * returns a block of text for the soul, rows for the player and a greeting for the visit. The
 * three parts follow separate rules, so most tests look at one of them across many states. The
 * facts drive nearly all choices, while the hour affects the fast travel rows and the meeting
 * count the greeting that offers the errand.
 */
#include "app/souls/quest_situation.h"

#include <gtest/gtest.h>

#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;
using Keys = std::vector<std::string>;

// The tests pass -1 where the hour is unknown or does not matter.
Approach at_hour(double hour) {
    Approach a;
    a.hour = hour;
    return a;
}

// Fills the lines the fast travel rows need, so that a missing row in a case comes from the
// quest's state and not from missing text.
Quest travelling(const char* kind) {
    Quest q = errand_quest(kind);
    q.fast_travel = "Take me there.";
    q.fast_travel_reply = "Off you go.";
    q.fast_travel_later = "Later.";
    q.fast_travel_later_reply = "As you like.";
    q.give_up_reply = "Pity.";
    return q;
}

// Starts with a space because it is joined straight onto the end of the block.
const char* const kCaution =
    " Of where they are to go, say no more than a word of direction, the street, or which way out of town; their map "
    "will mark the way once they have agreed. You do not know it in paces or doors, so do not invent them.";

TEST(QuestSituation, AbandonedIsOverForTheGiverOnly) {
    Quest q = errand_quest("beat");
    q.since = {{"", "He moved away."}};
    q.greet_owed = "Well?";
    // An abandoned errand is stored as done, and only the outcome word sets it apart from a
    // finished one.
    const QuestFacts f{.accepted = true, .done = true, .how = "abandoned"};
    const ErrandSituation over = quest_situation_text(q, f, at_hour(12), 1);
    EXPECT_EQ(over.block,
              "This person took on what you asked of them, and later came back only to tell you they were giving it up; "
              "they would not do it. That is over between you: you do not ask it of them again, you do not offer it, "
              "and you are short with them about it, though not unkind.");
    // The quest has a since line and a greeting for an errand still owed, yet neither may appear
    // once it was given up: the block above ends without "He moved away."
    EXPECT_TRUE(over.rows.empty());
    EXPECT_TRUE(over.visit_greeting.empty());

    // The same facts seen by the target give the usual account of a visit on Marta's behalf, again
    // without the since line.
    q.role = kRoleTarget;
    const ErrandSituation target = quest_situation_text(q, f, at_hour(12), 1);
    EXPECT_TRUE(begins_with(target.block, "This person came to you on Marta's behalf"));
    EXPECT_FALSE(holds(target.block, "Since then"));
}

TEST(QuestSituation, SinceLines) {
    Quest q = errand_quest("beat");
    // The line for the matching outcome is used first, and the one with an empty outcome serves
    // all others: "lied" gives X and "truth" gives Y.
    q.since = {{"lied", "X."}, {"", "Y."}};
    const auto block = [&](QuestFacts f) { return quest_situation_text(q, f, at_hour(-1), 0).block; };
    EXPECT_TRUE(ends_with(block(QuestFacts{.done = true, .how = "lied"}),
                          "you do not go over it again. Since then, and over anything else you have been told of your "
                          "situation: X."));
    EXPECT_TRUE(ends_with(block(QuestFacts{.done = true, .how = "truth"}), "situation: Y."));
    // Acceptance alone adds no since line; the errand has to be done.
    EXPECT_FALSE(holds(block(QuestFacts{.accepted = true}), "Since then"));
    q.since = {{"lied", "X."}};
    // With neither a matching nor a general line the sentence is left out whole, with no bare
    // "Since then".
    EXPECT_FALSE(holds(block(QuestFacts{.done = true, .how = "truth"}), "Since then"));

    // An empty block takes the since sentence alone; every role gets it.
    Quest find = errand_quest("find");
    find.role = kRoleTarget;
    find.since = {{"", "Z."}};
    EXPECT_EQ(quest_situation_text(find, QuestFacts{.done = true}, at_hour(-1), 0).block,
              "Since then, and over anything else you have been told of your situation: Z.");
}

TEST(QuestSituation, GiveUpAndFastTravelRows) {
    struct Case {
        const char* name;
        Quest quest;
        QuestFacts facts;
        double hour;
        Keys rows;
    };
    Quest window = travelling("travel");
    // The start of the window is included and its end is not, so 8.0 offers the rows and 12.5 does
    // not. The default window behaves the same way at its end, open at 18.9 and closed at 19.0.
    window.fast_travel_from = 8.0;
    window.fast_travel_until = 12.5;
    Quest missing = travelling("travel");
    // One missing line of the second row also removes the first, so the two offers appear together
    // or not at all.
    missing.fast_travel_later_reply.clear();
    // Each key is the row's name, then ">" and its command; the later row has nothing after the
    // sign because it sends no command. An unknown hour counts as outside the window. Carrying the
    // item removes fast travel but leaves giving up, while a row that completes the errand, or the
    // target's death, removes both. A waiting or done errand, or a soul that is not the giver,
    // shows no rows at all.
    const std::vector<Case> cases = {
        {"accepted, in the window", travelling("travel"), QuestFacts{.accepted = true}, 10.0,
         {"lie>lie", "give_up>abandon", "fast_travel>fast_travel"}},
        {"accepted, window closed", travelling("travel"), QuestFacts{.accepted = true}, 19.0,
         {"lie>lie", "give_up>abandon"}},
        {"accepted, hour unknown", travelling("travel"), QuestFacts{.accepted = true}, -1.0,
         {"lie>lie", "give_up>abandon"}},
        {"offered", travelling("travel"), QuestFacts{}, 18.9, {"fast_travel>fast_travel", "fast_travel_later>"}},
        {"moved window", window, QuestFacts{}, 8.0, {"fast_travel>fast_travel", "fast_travel_later>"}},
        {"moved window, closed", window, QuestFacts{}, 12.5, {}},
        {"a line missing", missing, QuestFacts{}, 12.0, {}},
        {"carrying the item", travelling("travel"), QuestFacts{.accepted = true, .have = 1}, 12.0,
         {"lie>lie", "give_up>abandon"}},
        {"settled by a complete row", travelling("travel"), QuestFacts{.accepted = true, .seen = true}, 12.0,
         {"tell>complete", "lie>lie", "quiet>quiet"}},
        {"dead", travelling("travel"), QuestFacts{.accepted = true, .dead = true}, 12.0, {"lie>lie"}},
        {"waiting", travelling("travel"), QuestFacts{.waiting = true}, 12.0, {}},
        {"done", travelling("travel"), QuestFacts{.accepted = true, .done = true}, 12.0, {}},
        {"settled by the opening", travelling("recover"), QuestFacts{.accepted = true, .have = 1}, 12.0, {}},
        {"not the giver", [] { Quest q = travelling("beat"); q.role = kRoleTarget; return q; }(),
         QuestFacts{.accepted = true}, 12.0, {}},
    };
    for (const Case& c : cases) {
        const ErrandSituation s = quest_situation_text(c.quest, c.facts, at_hour(c.hour), 0);
        EXPECT_EQ(row_keys(s), c.rows) << c.name;
    }

    const ErrandSituation offered = quest_situation_text(travelling("travel"), {}, at_hour(12), 0);
    ASSERT_EQ(offered.rows.size(), 2u);
    const ErrandChoice& go = offered.rows[0];
    EXPECT_EQ(go.text, "Take me there.");
    EXPECT_EQ(go.reply, "Off you go.");
    // Before acceptance, choosing to travel is also a yes to the errand, and it closes the talk.
    EXPECT_TRUE(go.after_yes && go.ends_talk);
    EXPECT_EQ(go.action, "fast_travel");
    const ErrandChoice& later = offered.rows[1];
    EXPECT_EQ(later.text, "Later.");
    // Putting the journey off still agrees to the errand, but there is no command to run; the
    // action stays the same as for leaving at once.
    EXPECT_TRUE(later.command.empty());
    EXPECT_TRUE(later.after_yes && later.ends_talk);
    EXPECT_EQ(later.action, "fast_travel");

    const ErrandSituation accepted = quest_situation_text(travelling("travel"), QuestFacts{.accepted = true}, at_hour(12), 0);
    // The rows now run lie, give up, fast travel, so index 2 is the journey. It no longer waits
    // for a yes, since the errand was already accepted.
    EXPECT_FALSE(accepted.rows[2].after_yes);
    // The player's sentence for giving up is fixed, while the reply comes from the quest.
    EXPECT_EQ(accepted.rows[1].text, "I give up. I can't do what you asked of me.");
    EXPECT_EQ(accepted.rows[1].reply, "Pity.");
}

TEST(QuestSituation, DirectionCautionOnTheGiverOnly) {
    // The caution is added at the very end, after the reward wording, and only while the errand is
    // still to be done; the done case below must not have it.
    const ErrandSituation open = quest_situation_text(errand_quest("travel"), {}, at_hour(-1), 0);
    EXPECT_TRUE(ends_with(open.block, std::string("say where Ondra is to be found and say there is money in it, "
                                                  "without naming a sum.") + kCaution));
    EXPECT_FALSE(holds(quest_situation_text(errand_quest("travel"), QuestFacts{.done = true}, at_hour(-1), 0).block,
                       "word of direction"));
    Quest beat = errand_quest("beat");
    beat.role = kRoleTarget;
    beat.target_name = "X";
    beat.giver_name = "Ondra is to be found";  // the phrase alone does not earn the caution off the giver's sheet
    EXPECT_FALSE(holds(quest_situation_text(beat, {}, at_hour(-1), 0).block, "word of direction"));
}

TEST(QuestSituation, VisitGreetings) {
    // Many greetings are filled in at once, so each case shows which line wins and not merely
    // which one exists.
    Quest q = errand_quest("recover");
    q.greet_owed = "Owed.";
    q.greet_offer = "Offer.";
    q.greet_settle_unasked = "Unasked.";
    q.thanks = "Thanks.";
    q.thanks_exposed = "Exposed.";
    q.greet_rebuffed = "Rebuffed.";
    q.helper_name = "Anka";
    q.unyielding = true;

    // This quest has an onward soul but no greeting for that stage, so it falls back to the owed
    // line; the copy below adds one.
    Quest ask = errand_quest("ask");
    ask.onward_soul = "radek";
    ask.greet_owed = "Owed.";
    Quest ask_onward = ask;
    ask_onward.greet_onward = "Onward.";

    Quest deliver = errand_quest("deliver");
    deliver.greet_handed = "Handed.";
    deliver.greet_owed = "Owed.";

    Quest letter = errand_quest("deliver");
    letter.item_class = "letter";
    // The letter's opening, closing and parts all have to be filled before it is treated as one to
    // be dictated, as letter_ready requires.
    letter.letter.dictate_begin = "a";
    letter.letter.dictate_done = "b";
    for (LetterPart& part : letter.letter.parts) {
        part.dictate = "c";
        part.write = {"d", "e"};
    }
    letter.letter.greet_unwritten = "Unwritten.";
    letter.greet_owed = "Owed.";

    Quest find = errand_quest("find");
    find.count = 2;
    // Having a keepsake line is not enough: with 2 of 2 brought, "Locket!" needs the keepsake
    // fact, and otherwise the plain thanks are used.
    find.keepsake_name = "locket";
    find.thanks_keepsake = "Locket!";
    find.thanks = "Thanks.";

    Quest target = q;
    target.role = kRoleTarget;

    struct Case {
        const char* name;
        Quest quest;
        QuestFacts facts;
        int meetings;
        const char* greeting;
    };
    // The offer is greeted only on the first meeting and gives nothing on the second. An item
    // brought without acceptance gets the unasked line, and after acceptance the thanks, chosen by
    // outcome. A rebuffed player hears "Rebuffed." until the named fact is set, then "Owed."
    // again. A letter moves from unwritten to owed as soon as wrote holds one digit. A done errand
    // and the target's role give no greeting.
    const std::vector<Case> cases = {
        {"rebuffed with a helper", q, QuestFacts{.accepted = true, .rebuffed = true}, 0, "Rebuffed."},
        {"rebuffed and named", q, QuestFacts{.accepted = true, .rebuffed = true, .named = true}, 0, "Owed."},
        {"offered on a first meeting", q, QuestFacts{}, 1, "Offer."},
        {"offered again", q, QuestFacts{}, 2, ""},
        {"brought unasked", q, QuestFacts{.have = 1}, 0, "Unasked."},
        {"brought as agreed", q, QuestFacts{.accepted = true, .have = 1}, 0, "Thanks."},
        {"brought, exposed", q, QuestFacts{.accepted = true, .have = 1, .how = "exposed"}, 0, "Exposed."},
        {"onward, no line of its own", ask, QuestFacts{.accepted = true, .onward = true}, 0, "Owed."},
        {"onward", ask_onward, QuestFacts{.accepted = true, .onward = true}, 0, "Onward."},
        {"handed delivery", deliver, QuestFacts{.accepted = true, .handed = true}, 0, "Handed."},
        {"letter unwritten", letter, QuestFacts{.accepted = true}, 0, "Unwritten."},
        {"letter written", letter, QuestFacts{.accepted = true, .wrote = "1"}, 0, "Owed."},
        {"keepsake", find, QuestFacts{.accepted = true, .have = 2, .keepsake = true}, 0, "Locket!"},
        {"no keepsake", find, QuestFacts{.accepted = true, .have = 2}, 0, "Thanks."},
        {"done", q, QuestFacts{.accepted = true, .done = true}, 0, ""},
        {"target", target, QuestFacts{.accepted = true}, 0, ""},
    };
    for (const Case& c : cases) {
        const ErrandSituation s = quest_situation_text(c.quest, c.facts, at_hour(-1), c.meetings);
        EXPECT_EQ(s.visit_greeting, c.greeting) << c.name;
    }

    // Here seen_with_name takes the part the helper had above, and it is the seen fact, not named,
    // that brings the greeting back to the owed line.
    Quest seen = errand_quest("recover");
    seen.unyielding = true;
    seen.seen_with_name = "Dorota";
    seen.greet_rebuffed = "Rebuffed.";
    seen.greet_owed = "Owed.";
    EXPECT_EQ(quest_situation_text(seen, QuestFacts{.accepted = true, .rebuffed = true}, at_hour(-1), 0).visit_greeting,
              "Rebuffed.");
    EXPECT_EQ(quest_situation_text(seen, QuestFacts{.accepted = true, .seen = true, .rebuffed = true}, at_hour(-1), 0)
                  .visit_greeting,
              "Owed.");
}

}  // namespace
}  // namespace ostrevane
