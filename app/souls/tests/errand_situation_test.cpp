/*
 * Tests errand_situation, which decides whether a quest gets any text, picks a builder by the
 * quest's kind, and otherwise words the errand of getting an item back from its holder. Most tests
 * start from item_quest, change a few fields, and call it through the situation helper with the
 * facts of one state. The expectations cover the giver's side first, including lies, apologies and
 * a holder who will not yield, and then the holder's own view.
 */
#include "app/souls/errand_situation.h"

#include <gtest/gtest.h>

#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;
using Keys = std::vector<std::string>;

// The role is a parameter because the same ring is told from two sides: the giver who wants it
// back and the target who holds it. The kind "recover" gets the item wording, and tests of other
// kinds overwrite it.
Quest item_quest(QuestRole role) {
    Quest q;
    q.quest_id = "q1";
    q.kind = "recover";
    q.role = role;
    q.giver_name = "Marta";
    q.target_name = "Ondra";
    q.item_name = "ring";
    q.reward_groschen = 20;  // a fair purse of groschen
    return q;
}

// The defaults suit tests that do not care about persuasion: with charisma at -1.0 and no
// meetings, even a "hard" apology lands, as the apology test shows.
ErrandSituation situation(const Quest& q, const QuestFacts& f, double charisma = -1.0, int meetings = 0) {
    Approach a;
    a.charisma = charisma;
    return errand_situation(q, f, a, meetings);
}

TEST(ErrandGates, QuestsThatGetNoText) {
    // This quest does get text when nothing blocks it, as the last check of this test proves, so
    // the empty results come from the missing id, the missing role or the off fact and not from
    // its kind.
    Quest beat = item_quest(kRoleGiver);
    beat.kind = "beat";
    Quest no_id = beat;
    no_id.quest_id.clear();
    Quest no_role = beat;
    no_role.role = kRoleNone;
    // is_empty looks at the rows, question, direction and commands as well as the block, so a
    // gated quest may not leave a stray choice behind.
    EXPECT_TRUE(is_empty(situation(no_id, {})));
    EXPECT_TRUE(is_empty(situation(no_role, {})));
    EXPECT_TRUE(is_empty(situation(beat, QuestFacts{.off = true})));
    // Waiting silences the target entirely, while the two checks below show the giver still
    // mentioning the wish with "You also want".
    EXPECT_TRUE(is_empty(situation(item_quest(kRoleTarget), QuestFacts{.waiting = true})));
    EXPECT_TRUE(begins_with(situation(item_quest(kRoleGiver), QuestFacts{.waiting = true}).block, "You also want your ring"));
    EXPECT_TRUE(begins_with(situation(beat, QuestFacts{.waiting = true}).block, "You also want Ondra made"));
}

TEST(ErrandGates, DispatchByExactKind) {
    Quest q = item_quest(kRoleGiver);
    // "Buy" is here to show that kinds match by exact case: it misses "buy" and gets the item
    // wording, the same opening an ordinary ring quest has.
    const std::pair<const char*, const char*> kinds[] = {
        {"return", "You want somebody to put your ring back"},
        {"leave", "You want somebody to carry your ring to"},
        {"seek", "Your ring has not come home"},
        {"ambush", "You believe a curse is on you"},
        {"buy", "You know now that Ondra can lift"},
        {"Buy", "Nobody has yet agreed to get your ring back"},
        {"travel", "You want to know how things stand"},
    };
    // One quest is reused and just its kind changes, so a different opening can come from nothing
    // else.
    for (const auto& [kind, start] : kinds) {
        q.kind = kind;
        EXPECT_TRUE(begins_with(situation(q, {}).block, start)) << kind << ": " << situation(q, {}).block;
    }
}

TEST(ItemErrand, GiverStates) {
    // Having a lie line changes what happens when the ring is in the person's hands: the giver
    // must wait to hear what they say, so this quest is kept apart from the plain ones.
    Quest lies = item_quest(kRoleGiver);
    lies.lie_have = "I never found it.";
    lies.lie_have_reply = "Pity.";
    lies.difficulty = "hard";
    lies.thanks = "Bless you.";

    struct Case {
        const char* name;
        Quest quest;
        QuestFacts facts;
        const char* block_start;
        // Expected "intent>command" pairs in order, while the next field holds the
        // opening_commands; a case where the ring has been brought uses one or the other, not
        // both.
        Keys rows;
        std::vector<std::string> commands;
        bool question;
    };
    // With the ring in hand and no lie lines, the errand completes through opening_commands, and
    // "accept" comes first if it was never agreed to. With a lie line and an agreement, the
    // commands stay empty, the block says the ring has not come "as far as you know", and two rows
    // let the person hand it over or deny having it. A finished errand is worded by how:
    // "denounced" and "lied" came back without the ring, and no outcome means it was paid for.
    const std::vector<Case> cases = {
        {"done denounced", item_quest(kRoleGiver), QuestFacts{.done = true, .how = "denounced"},
         "This person went after your ring and came back without it: they found Ondra out", {}, {}, false},
        {"done lied", item_quest(kRoleGiver), QuestFacts{.done = true, .how = "lied"},
         "This person went to Ondra for your ring and came back saying he never had it.", {}, {}, false},
        {"done paid", item_quest(kRoleGiver), QuestFacts{.done = true},
         "This person got your ring back from Ondra for you and you paid them a fair purse of groschen for it.", {}, {},
         false},
        {"have, may still lie", lies, QuestFacts{.accepted = true, .have = 1},
         "This person has already agreed to get your ring back from Ondra for a fair purse of groschen, and has not "
         "brought it yet, as far as you know.",
         {"give>complete", "lie_have>lie"}, {}, false},
        {"have unasked", item_quest(kRoleGiver), QuestFacts{.have = 1},
         "This person has brought your ring back from Ondra; they must have got it off him unasked. Thank them, in "
         "your own way, and pay them the a fair purse of groschen it is worth to you.",
         {}, {"accept", "complete"}, false},
        {"have as agreed, no lie lines", item_quest(kRoleGiver), QuestFacts{.accepted = true, .have = 2},
         "This person has brought your ring back from Ondra, as they agreed to.", {}, {"complete"}, false},
        {"open", item_quest(kRoleGiver), QuestFacts{}, "Nobody has yet agreed to get your ring back from Ondra; you would give a fair purse of groschen to whoever does. If this person offers to, take them up on it and say there is money in it, without naming a sum.", {}, {}, true},
        {"taken, not brought", item_quest(kRoleGiver), QuestFacts{.accepted = true},
         "This person has already agreed to get your ring back from Ondra for a fair purse of groschen, and has not "
         "brought it yet. Ask how it goes if you like, but you give nothing until it is in your hands.",
         {}, {}, false},
    };
    for (const Case& c : cases) {
        const ErrandSituation s = situation(c.quest, c.facts);
        EXPECT_TRUE(begins_with(s.block, c.block_start)) << c.name << ": " << s.block;
        EXPECT_EQ(row_keys(s), c.rows) << c.name;
        // Order matters in this comparison: an errand done unasked has to be accepted before it is
        // completed.
        EXPECT_EQ(s.opening_commands, c.commands) << c.name;
        EXPECT_EQ(!s.question.empty(), c.question) << c.name;
    }

    // The done outcomes that gave nothing never speak of the reward.
    EXPECT_FALSE(holds(situation(item_quest(kRoleGiver), QuestFacts{.done = true, .how = "lied"}).block, "purse"));
    EXPECT_FALSE(holds(situation(item_quest(kRoleGiver), QuestFacts{.done = true, .how = "denounced"}).block, "purse"));
}

TEST(ItemErrand, LieRowCarriesTheCheck) {
    // Three quest fields feed the lie row: the denial, its reply and the difficulty. Everything
    // else on the rows is the builder's own wording.
    Quest q = item_quest(kRoleGiver);
    q.lie_have = "I never found it.";
    q.lie_have_reply = "Pity.";
    q.difficulty = "hard";
    const ErrandSituation s = situation(q, QuestFacts{.accepted = true, .have = 1});
    // An assertion that stops the test, since the checks below index both rows.
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[0].text, "Here is your ring.");
    EXPECT_EQ(s.rows[0].reply, "You have it! Thank you. Here is what I promised: a fair purse of groschen.");
    // The builder puts "(Lie) " in front of the quest's line, while the reply is passed on
    // unchanged.
    EXPECT_EQ(s.rows[1].text, "(Lie) I never found it.");
    EXPECT_EQ(s.rows[1].reply, "Pity.");
    EXPECT_EQ(s.rows[1].check, "speech");
    // Here "hard" gives the speech check a weight of 1.5.
    EXPECT_DOUBLE_EQ(s.rows[1].weight, 1.5);
    EXPECT_EQ(s.rows[1].caught_reply,
              "Never had it? Then what is that under your coat? Give it here, or get out of my sight.");
    // The ring is in hand, yet nothing may complete by itself; the outcome waits for one of the
    // two rows.
    EXPECT_TRUE(s.opening_commands.empty());
}

TEST(ItemErrand, BroughtWithExposedThanks) {
    Quest q = item_quest(kRoleGiver);
    q.thanks = "Thanks.";
    q.thanks_exposed = "You showed him up!";
    q.dispute = true;
    // No lie line is set, so having the ring counts as having brought it. Because how is
    // "exposed", the block quotes thanks_exposed and not the ordinary thanks, and the dispute
    // together with the apology adds the sentence about lost pride.
    const ErrandSituation s = situation(q, QuestFacts{.accepted = true, .have = 1, .apologised = true, .how = "exposed"});
    EXPECT_EQ(s.block,
              "This person has brought your ring back from Ondra, as they agreed to. Thank them, in your own way, and "
              "pay them the a fair purse of groschen you promised. It cost you your pride with Ondra, and you would "
              "sooner that were not mentioned. Whatever hold they found over Ondra has bought you more than the thing "
              "itself, as your written thanks say; you do not ask what the hold was. Something like: \"You showed him "
              "up!\"");
    // There is no "accept" here because the errand had already been agreed to.
    EXPECT_EQ(s.opening_commands, (std::vector<std::string>{"complete"}));
}

TEST(ItemErrand, OpenInAChainWithDisputeAndOffer) {
    Quest q = item_quest(kRoleGiver);
    // With no reward the block offers thanks in place of a purse, and the direction below has to
    // follow suit.
    q.reward_groschen = 0;
    q.chain_id = "c";
    q.after_quest_id = "q0";
    // The earlier item is named so that the giver can explain why they ask this person again.
    q.prev_item_name = "knife";
    q.dispute = true;
    q.offer = "Bring it.";
    const ErrandSituation s = situation(q, {});
    // Compared whole to fix the order of the optional sentences: reward, earlier favour, terms,
    // grievance, and the quoted offer last.
    EXPECT_EQ(s.block,
              "Nobody has yet agreed to get your ring back from Ondra; you have no money to give for it, only your "
              "thanks. They already got your knife back for you, which is why you would ask them this. If this person "
              "offers to, take them up on it and be plain that thanks is all you have. Ondra has a grievance against "
              "you over it, which you do not accept; if it comes up, you give your own side and no more. When it "
              "comes up, this is how you put it: \"Bring it.\"");
    EXPECT_EQ(s.question, "Did this person just agree, offer or promise to get your ring back from Ondra for you?");
    EXPECT_EQ(s.on_yes, "accept");
    EXPECT_EQ(s.direction,
              "[They have agreed to fetch it. You are relieved, and you make sure they know it is your thanks when it "
              "is back in your hands.]");
    // Clearing the chain id alone is enough to drop the earlier favour, even though the knife is
    // still named.
    q.chain_id.clear();
    EXPECT_FALSE(holds(situation(q, {}).block, "They already got"));
}

// Checks which reply and command an apology gets; the apology's own text must be the same whether
// it lands or not.
TEST(ItemErrand, ApologyLandsByTrust) {
    Quest q = item_quest(kRoleGiver);
    q.dispute = true;
    q.apologise = "I am sorry.";
    q.apologise_yes = "Accepted.";
    q.apologise_no = "Not from you.";
    const QuestFacts f{.accepted = true, .broker = true};
    struct Case {
        const char* difficulty;
        double charisma;
        int meetings;
        bool lands;
    };
    // Just one of these is refused: "hard" with charisma 0.5 and no meetings. Three meetings carry
    // a "hard" one even at charisma 0.0, an easy or unset difficulty passes at 0.5 without any,
    // and charisma -1.0 lets a "hard" one through.
    const Case cases[] = {
        {"hard", 0.0, 3, true}, {"easy", 0.5, 0, true}, {"", 0.5, 0, true},
        {"hard", 0.5, 0, false}, {"hard", -1.0, 0, true},
    };
    for (const Case& c : cases) {
        q.difficulty = c.difficulty;
        const ErrandSituation s = situation(q, f, c.charisma, c.meetings);
        EXPECT_EQ(s.apologise_row, "I am sorry.");
        // The reply and the command are chosen by the same outcome, so a kind answer must never
        // come with refuse_apology, nor a harsh one with apologise.
        EXPECT_EQ(s.apologise_reply, c.lands ? "Accepted." : "Not from you.") << c.difficulty << c.charisma;
        EXPECT_EQ(s.apologise_command, c.lands ? "apologise" : "refuse_apology");
    }
    EXPECT_TRUE(holds(situation(q, f).block, "wants something from you before he will part with it. If they put it"));
    // A refusal already given does not end the matter; the block just recalls that it was put to
    // the giver before.
    EXPECT_TRUE(holds(situation(q, QuestFacts{.accepted = true, .broker = true, .refused = true}).block,
                      "they put it to you once already"));

    // Without an apology line all three apology fields must be empty, although the yes and no
    // replies are still set on the quest.
    q.apologise.clear();
    const ErrandSituation none = situation(q, f);
    EXPECT_TRUE(none.apologise_row.empty() && none.apologise_reply.empty() && none.apologise_command.empty());
    // The block's sentence about swallowed pride depends on the apologised fact and appears even
    // with no apology line on the quest.
    EXPECT_TRUE(holds(situation(q, QuestFacts{.accepted = true, .broker = true, .apologised = true}).block,
                      "you swallowed your pride and said it"));
}

TEST(ItemErrand, UnyieldingTarget) {
    Quest q = item_quest(kRoleGiver);
    q.unyielding = true;
    // The holder's secret involves this person. The name stays out until the seen fact is set;
    // before that the giver knows just that there is a secret and says to find out where he
    // sleeps.
    q.seen_with_name = "Dorota";
    const ErrandSituation hunt = situation(q, QuestFacts{.accepted = true});
    EXPECT_TRUE(holds(hunt.block, "You know Ondra will never give it up for the asking. What you also know"));
    EXPECT_TRUE(ends_with(hunt.block, ", only that there is one, and you tell them to find out where he sleeps."));
    // The rebuff is worked into the same sentence about asking in vain, so seen and rebuffed can
    // both be told in one block.
    EXPECT_TRUE(holds(situation(q, QuestFacts{.accepted = true, .seen = true, .rebuffed = true}).block,
                      "for the asking, and they have been to him and found that out; you expected no better. "));
    EXPECT_TRUE(holds(situation(q, QuestFacts{.accepted = true, .seen = true}).block, "in Dorota's bed, where he should not be."));

    Quest told = q;
    // A variant matching the outcome supplies the row's text. The quest gives no other wording for
    // this report, so the reply checked below is the builder's.
    told.told_variants = {{"denounced", "He is finished.", ""}};
    const ErrandSituation denounced = situation(told, QuestFacts{.accepted = true, .denounced = true});
    EXPECT_TRUE(begins_with(denounced.block, "This person went after your ring for you and has come back without it."));
    // Denouncing the holder ends the errand: the row's command is complete even though the ring
    // was not brought back.
    ASSERT_EQ(row_keys(denounced), (Keys{"report_denounced>complete"}));
    EXPECT_EQ(denounced.rows[0].text, "He is finished.");
    EXPECT_EQ(denounced.rows[0].reply, "Then it stays with him, and let him try to use it now. God forgive us both.");

    // The second way around an unyielding holder goes through a helper instead of a secret, so
    // this quest starts afresh without the other name.
    Quest helped = item_quest(kRoleGiver);
    helped.unyielding = true;
    helped.helper_name = "Anka";
    helped.greet_rebuffed = "Well?";
    const ErrandSituation ask = situation(helped, QuestFacts{.accepted = true, .rebuffed = true});
    EXPECT_TRUE(holds(ask.block, "you tell them so, and name Anka, the servant girl"));
    EXPECT_TRUE(ends_with(ask.block, " You have just put it to them again, and wait on their answer."));
    // After a rebuff the accept_again row carries the command "named". Once that fact is set, as
    // in the next situation, the row disappears and the block moves from telling the name to
    // having told it.
    ASSERT_EQ(row_keys(ask), (Keys{"accept_again>named"}));
    EXPECT_EQ(ask.rows[0].text, "His chest, then. I'll find this Anka.");
    const ErrandSituation named = situation(helped, QuestFacts{.accepted = true, .rebuffed = true, .named = true});
    EXPECT_TRUE(holds(named.block, "you have told them so, and named Anka,"));
    EXPECT_TRUE(named.rows.empty());
}

TEST(ItemErrand, HolderStates) {
    // From here the same ring is seen from the holder's side, so the texts speak of Marta in the
    // third person.
    Quest q = item_quest(kRoleTarget);
    // The have fact alone turns the holder's story from keeping the ring to having given it up.
    EXPECT_EQ(situation(q, QuestFacts{.have = 2}).block,
              "You gave Marta's ring up to this person, who came for it on Marta's behalf. It is out of your hands now "
              "and you would sooner not talk about it.");
    EXPECT_EQ(situation(q, {}).block,
              "You have Marta's ring, borrowed and never given back, and you keep finding reasons not to. If this "
              "person brings it up, make your excuses and keep it; nothing said in passing is going to part you from "
              "it.");
    // These fields together test the longest version of the holder's block: how the ring came to
    // him, his refusal, his secret and the grievance.
    q.item_of = "x";
    q.unyielding = true;
    q.seen_with_name = "Dorota";
    q.dispute = true;
    const std::string b = situation(q, QuestFacts{.rebuffed = true}).block;
    EXPECT_TRUE(begins_with(b, "You have Marta's ring, which was brought to you and which you kept"));
    EXPECT_TRUE(holds(b, " Being asked for it at all offends you, and this person has asked already and been told;"));
    EXPECT_TRUE(holds(b, " You have a secret of your own:"));
    // The grievance closes the block, and it is the mirror of the giver's: each side holds the
    // other to be in the wrong.
    EXPECT_TRUE(ends_with(b, " Between you and Marta there is a grievance over it, and you hold that Marta is in the wrong."));
    // Once seen is set, the holder's block also names Dorota and says that he knows he has been
    // found out.
    EXPECT_TRUE(holds(situation(q, QuestFacts{.seen = true}).block, "in Dorota's bed, and you know it."));
}

}  // namespace
}  // namespace ostrevane
