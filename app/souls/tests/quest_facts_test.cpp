/*
 * Checks how saved quest progress is turned into the flags that the rest of the quest code reads.
 * Progress for one quest id is spread over a state word, a string of letters and separate entries
 * for outcome, stamp and item count, with a set of ids that are off. facts_from_states merges
 * these into one QuestFacts, while quest_done, quest_off and quest_open answer single questions
 * from the same data.
 */
#include "app/souls/quest_facts.h"

#include <gtest/gtest.h>

namespace ostrevane {
namespace {

TEST(QuestFactsFromStates, Conversions) {
    QuestStates states;
    states.states = {{"h", "handed"}, {"d", "done"}, {"a", "accepted"}, {"offd", "done"}};
    // Letters are read one by one and case matters: "cxc" counts c twice and sets dead through x,
    // while a capital W starts a run of digits, so "W0417x" gives "0417" and then dead.
    states.letters = {{"h", "cxc"}, {"w", "W0417x"}, {"nw", "Wx"}, {"all", "bprsvkyliwdhougmenaq"}};
    states.hows = {{"d", "lied"}};
    states.stamps = {{"h", 1.5}};
    states.have = {{"a", 3}};
    states.off = {"off", "offd"};

    const QuestFacts unknown = facts_from_states(states, "zzz", -1);
    EXPECT_FALSE(unknown.accepted || unknown.done || unknown.handed || unknown.off);
    EXPECT_EQ(unknown.have, -1);
    // An id with no saved count takes the count passed in.
    EXPECT_EQ(facts_from_states(states, "zzz", 2).have, 2);

    const QuestFacts h = facts_from_states(states, "h", -1);
    // The word "handed" implies accepted but not done.
    EXPECT_TRUE(h.accepted && h.handed && h.dead);
    EXPECT_FALSE(h.done);
    EXPECT_FALSE(h.heard);  // the state word says handed; the letter h is another flag
    EXPECT_EQ(h.checked, 2);
    EXPECT_DOUBLE_EQ(h.stamp, 1.5);

    const QuestFacts d = facts_from_states(states, "d", -1);
    EXPECT_TRUE(d.accepted && d.done);
    EXPECT_EQ(d.how, "lied");
    EXPECT_DOUBLE_EQ(d.stamp, -1.0);

    EXPECT_EQ(facts_from_states(states, "a", -1).have, 3);
    EXPECT_EQ(facts_from_states(states, "w", -1).wrote, "0417");
    EXPECT_TRUE(facts_from_states(states, "w", -1).dead);
    EXPECT_EQ(facts_from_states(states, "nw", -1).wrote, "");

    const QuestFacts all = facts_from_states(states, "all", -1);
    // Twenty letters set twenty flags, yet none of them implies accepted, which comes from the
    // state word.
    EXPECT_TRUE(all.broker && all.apologised && all.refused && all.seen && all.gone && all.beaten && all.prayed &&
                all.left && all.letin && all.onward && all.denounced && all.heard && all.looted && all.cursed &&
                all.directed && all.ambushed && all.keepsake && all.rebuffed && all.named && all.keyed);
    EXPECT_FALSE(all.accepted || all.handed || all.done || all.dead || all.waiting || all.unlearned);

    EXPECT_TRUE(facts_from_states(states, "off", -1).off);
    // When an id is both done and off, done wins.
    EXPECT_FALSE(facts_from_states(states, "offd", -1).off);
}

TEST(QuestFactsFromStates, DoneOffOpen) {
    QuestStates states;
    states.states = {{"d", "done"}, {"a", "accepted"}, {"offd", "done"}};
    states.off = {"off", "offd"};
    EXPECT_TRUE(quest_done(states, "d"));
    EXPECT_FALSE(quest_done(states, "a"));
    EXPECT_TRUE(quest_off(states, "off"));
    EXPECT_FALSE(quest_off(states, "offd"));
    EXPECT_FALSE(quest_open(states, "offd"));
    EXPECT_FALSE(quest_open(states, "off"));
    EXPECT_FALSE(quest_open(states, ""));
    // An id with no record at all counts as open.
    EXPECT_TRUE(quest_open(states, "new"));
}

}  // namespace
}  // namespace ostrevane
