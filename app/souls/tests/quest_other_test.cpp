/*
 * Checks the sentence that tells a soul about an errand shared with the same person.
 * other_quests_text chooses it from the quest's kind, the soul's role in it and the facts so far,
 * then fills in names, item and place. The full quest and fact lists are passed as well, because a
 * soul holding back an item may be waiting for another quest in that list. Exact sentences are
 * compared, so a change of wording must be made here too.
 */
#include "app/souls/other_quests.h"

#include <gtest/gtest.h>

#include "app/souls/tests/errand_test_util.h"

namespace ostrevane {
namespace {

using namespace errand_test;

// The quest is both the subject and the only entry in the list, so the result depends on its own
// kind, role and facts and not on a second quest.
std::string text_of(const Quest& q, const QuestFacts& f) { return other_quests_text(q, f, {q}, {f}); }

Quest with(const char* kind, QuestRole role) {
    // The giver Marta, the target Ondra and the hood seen in the sentences come from this helper;
    // the fields below are filled for all kinds alike, so a case shows which of them its sentence
    // really uses.
    Quest q = errand_quest(kind);
    q.role = role;
    q.spot_text = "the mill";
    q.count = 3;
    q.item_name = "apples";
    q.onward_name = "Radek";
    return q;
}

TEST(OtherQuests, OneSentencePerKindRoleAndState) {
    Quest onward = with("ask", kRoleGiver);
    // The soul's id is what switches on the onward sentence. With only onward_name set, an ask
    // errand whose facts say onward still gets the ordinary accepted wording.
    onward.onward_soul = "radek";
    Quest thing = with("deliver", kRoleGiver);
    // A delivery has three wordings: item_kind "thing" speaks of taking the item back, item_class
    // "letter" of carrying a letter, and the plain delivery of carrying word.
    thing.item_class = "jewel";
    thing.item_kind = "thing";
    Quest letter = with("deliver", kRoleGiver);
    letter.item_class = "letter";
    Quest thing_owner = thing;
    // For the owner of the thing, the fact handed is enough to get the sentence; done is not
    // needed.
    thing_owner.role = kRoleTarget;
    Quest spotless = with("seek", kRoleGiver);
    // Without a place, the seek sentence leaves out "at the mill" instead of printing a gap.
    spotless.spot_text.clear();
    struct Case {
        Quest quest;
        QuestFacts facts;
        const char* sentence;
    };
    // Role 1 is the giver, 2 the target and 3 the onward soul. Later progress outranks earlier:
    // travel with both accepted and done reads as settled, and a buy errand that is accepted and
    // handed speaks of the goods, not of the hood and money. A target's sentence often waits for
    // an event, so beat says nothing on accepted and speaks on beaten, while a travel, pray or
    // find target gets no sentence in these cases. Recover also depends on how it ended, since
    // "lied" leaves the soul believing the item is lost.
    const std::vector<Case> cases = {
        {with("travel", 1), QuestFacts{.accepted = true, .done = true}, "This person also went and looked at Ondra for you, which is settled."},
        {with("travel", 1), QuestFacts{.accepted = true}, "They have also agreed to go and see how things stand with Ondra, and have not yet brought you word."},
        {with("travel", 2), QuestFacts{.done = true}, ""},
        {with("beat", 2), QuestFacts{.accepted = true}, ""},
        {with("beat", 2), QuestFacts{.beaten = true}, "This person also beat you, on Marta's account."},
        {with("return", 1), QuestFacts{.done = true}, "This person also took your apples to the mill for you, which is settled."},
        {with("leave", 1), QuestFacts{.accepted = true}, "They also have your apples and have agreed to take it to the mill, and have not yet told you they have."},
        {with("seek", 1), QuestFacts{.done = true}, "This person also went looking for your apples at the mill for you, which is settled."},
        {spotless, QuestFacts{.accepted = true}, "They have also agreed to look for your apples, and have not yet brought you word."},
        {with("pray", 1), QuestFacts{.done = true}, "This person also said a prayer for you, which is settled."},
        {with("pray", 1), QuestFacts{.accepted = true}, "They have also agreed to go and pray for you at the mill, and have not yet told you they have."},
        {with("pray", 2), QuestFacts{.accepted = true}, ""},
        {with("ambush", 2), QuestFacts{.handed = true}, "This person also got the way to the one who lifts curses out of you, on Marta's account, after you had sent them wrong once."},
        {with("ambush", 2), QuestFacts{.directed = true}, "You also wrote this person a way down, on Marta's account, and it was not the true one."},
        {with("ambush", 1), QuestFacts{.accepted = true}, "They have also agreed to get the way to one who lifts curses out of Ondra for you, and have not yet brought you word."},
        {onward, QuestFacts{.accepted = true, .onward = true}, "They also got the truth out of Ondra for you and are carrying it on to Radek as you asked; you have paid them already."},
        {with("ask", 1), QuestFacts{.accepted = true, .onward = true}, "They have also agreed to get the truth of a matter out of Ondra for you, and have not yet brought you word."},
        {with("ask", 3), QuestFacts{.done = true}, "This person also brought you word from Marta of what Ondra had been keeping back."},
        {with("ask", 3), QuestFacts{.handed = true}, ""},
        {with("ask", 2), QuestFacts{.handed = true}, "This person also got the truth of a matter out of you, on Marta's account."},
        {with("buy", 1), QuestFacts{.accepted = true, .handed = true}, "They have the apples from Ondra on them too."},
        {with("buy", 1), QuestFacts{.accepted = true}, "They also have your hood and your money, and have agreed to bring back the apples from Ondra."},
        {with("buy", 2), QuestFacts{.done = true}, "This person also bought a apples off you, on Marta's account."},
        {with("mind", 2), QuestFacts{.checked = 1}, "This person also looks in on you, on Marta's account."},
        {with("mind", 1), QuestFacts{.accepted = true}, "They have also agreed to look in on Ondra for you, and have not yet brought you word."},
        {with("find", 1), QuestFacts{.accepted = true}, "They have also agreed to bring you 3 apples, and have not brought them yet."},
        {with("find", 2), QuestFacts{.accepted = true}, ""},
        {with("recover", 1), QuestFacts{.done = true, .how = "lied"}, "This person also went to Ondra for your apples and came back saying he never had it; you believed them, and the thing is lost to you."},
        {with("recover", 1), QuestFacts{.done = true, .how = "truth"}, "This person also got your apples back from Ondra for you, which is settled."},
        {with("recover", 1), QuestFacts{.accepted = true, .have = 1}, "They have your apples on them too, which Ondra had."},
        {with("recover", 1), QuestFacts{.accepted = true}, "They have also agreed to get your apples back from Ondra, and have not brought it yet."},
        {with("recover", 2), QuestFacts{.have = 1}, "You gave Marta's apples up to this person, who came for it on Marta's behalf."},
        {with("recover", 2), QuestFacts{}, "You also have Marta's apples, borrowed and never given back, and you keep finding reasons not to."},
        {with("deliver", 1), QuestFacts{.done = true}, "This person also carried your word to Ondra for you, which is settled."},
        {thing, QuestFacts{.done = true}, "This person also took the apples back to Ondra for you, which is settled."},
        {thing, QuestFacts{.accepted = true}, "They have also agreed to take the apples back to Ondra, and have not yet told you it is there."},
        {letter, QuestFacts{.accepted = true}, "They have also agreed to carry your letter to Ondra, and have not yet told you it is there."},
        {thing_owner, QuestFacts{.handed = true}, "This person also brought your apples back to you."},
        {with("deliver", 2), QuestFacts{.done = true}, "This person also brought you word from Marta."},
        {[&] { Quest q = letter; q.role = kRoleTarget; return q; }(), QuestFacts{.done = true}, "This person also brought you a letter from Marta."},
        {with("travel", 1), QuestFacts{.accepted = true, .off = true}, ""},
        {[] { Quest q = with("travel", 1); q.quest_id.clear(); return q; }(), QuestFacts{.accepted = true}, ""},
    };
    // An errand that is off, or one without a quest id, must give an empty string even when it was
    // accepted.
    for (const Case& c : cases)
        EXPECT_EQ(text_of(c.quest, c.facts), c.sentence) << c.quest.kind << " role " << c.quest.role;
}

TEST(OtherQuests, HoldingWaitsOnTheRequiredQuest) {
    // The soul gives one errand, to get back its own knife, and is the target of another for
    // Marta's apples. Two different item names show which quest each half of the sentence was
    // filled from.
    Quest mine = with("recover", kRoleGiver);
    mine.quest_id = "mine";
    mine.item_name = "knife";
    mine.target_name = "Pavel";
    Quest held = with("recover", kRoleTarget);
    held.quest_id = "held";
    // This id is the only link between the two errands; it is looked up in the quest list passed
    // to the call.
    held.requires_quest_id = "mine";
    const std::vector<Quest> quests = {mine, held};

    // Facts belong to quests by position, so the first entry speaks for "mine". While that one is
    // not done, the soul refuses to give up the apples.
    EXPECT_EQ(other_quests_text(held, {}, quests, {QuestFacts{}, QuestFacts{}}),
              "You also have Marta's apples, borrowed and never given back, and you will not part with it until your own "
              "knife is back from Pavel.");
    // Only the first entry has changed to done, and that turns the refusal into a promise to give
    // the item up if asked.
    EXPECT_EQ(other_quests_text(held, {}, quests, {QuestFacts{.done = true}, QuestFacts{}}),
              "You also have Marta's apples, borrowed and never given back, and now that your own knife is home you have "
              "no more excuse to keep it; if they ask, you will give it up.");
    // Facts shorter than the quests: the required quest counts as not done.
    EXPECT_TRUE(ends_with(other_quests_text(held, {}, {held, mine}, {QuestFacts{}}), "knife is back from Pavel."));

    // Setting item_of changes the history told about the item from borrowed to brought and kept.
    held.item_of = "x";
    // A waiting errand is left unmentioned, although the same quest without that fact produces a
    // sentence just below.
    EXPECT_EQ(other_quests_text(held, QuestFacts{.waiting = true}, quests, {}), "");
    EXPECT_TRUE(begins_with(other_quests_text(held, {}, quests, {}), "You also have Marta's apples, brought to you and kept,"));
}

}  // namespace
}  // namespace ostrevane
