/*
 * Builds souls with one to three quests and checks which becomes the persona's quest, and what its
 * offer, reminder, gate and errand paragraph then say. Facts arrive by two routes: QuestStates
 * holds saved answers by quest id, while the given QuestFacts speak for the first quest and win
 * over the saved ones. The helpers keep the soul, giver and target names in step, so each test
 * sets only what it is about.
 */
#include <gtest/gtest.h>

#include "app/souls/sheet.h"

// How the sheet weighs a soul's quests against what the save and the command
// line say of them before it picks the errand it talks about.

namespace ostrevane {
namespace {

// Hana is the soul under test, so the role decides which side she is on: as giver she hands out
// the quest and it has no target, otherwise Jost gives it and she is the target. The offer carries
// the quest id, so a test can see from the text which quest is speaking.
Quest quest(std::string id, std::string kind, QuestRole role) {
    Quest q;
    q.quest_id = std::move(id);
    q.kind = std::move(kind);
    q.role = role;
    q.giver_soul = role == kRoleGiver ? "hana" : "jost";
    q.giver_name = role == kRoleGiver ? "Hana" : "Jost";
    q.target_soul = role == kRoleGiver ? "" : "hana";
    q.item_name = "ring";
    q.offer = "Find my " + q.quest_id + ".";
    return q;
}

Soul soul_with(std::vector<Quest> quests) {
    Soul s;
    s.soul_name = "hana";
    s.full_name = "Hana";
    s.quests = std::move(quests);
    return s;
}

Persona persona(const Soul& s, const QuestFacts& given, const QuestStates& states, const Approach& a = {}) {
    return make_persona(s, a, Activity{}, true, given, "", states);
}

TEST(SheetQuests, TheQuestBeforeDecidesWhetherALaterOneWaitsOrIsRuledOut) {
    Quest first = quest("q1", "find", kRoleGiver);
    Quest later = quest("q2", "find", kRoleGiver);
    // The second quest asks not only that q1 is done but that it ended in "truth"; any other
    // ending rules it out.
    later.after_quest_id = "q1";
    later.after_how = "truth";
    const Soul s = soul_with({first, later});

    struct Case {
        const char* name;
        QuestStates states;
        QuestFacts given;
        const char* current;
    };
    QuestStates off;
    off.off.insert("q1");
    QuestStates truth;
    truth.states["q1"] = "done";
    truth.hows["q1"] = "truth";
    // Copied from the truthful case so that the ending is the only difference between the two.
    QuestStates lied = truth;
    lied.hows["q1"] = "lied";
    QuestFacts given_done;
    given_done.accepted = given_done.done = true;
    given_done.how = "truth";
    const Case cases[] = {
        // q1 switched off and not done: q2 waits, so nothing can be offered
        // and the first quest stands.
        {"waiting", off, {}, "q1"},
        {"done truthfully", truth, {}, "q2"},
        {"done by a lie", lied, {}, "q1"},
        // The first quest's facts come from the command line here, not from
        // the save.
        {"given facts of the first quest", {}, given_done, "q2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(persona(s, c.given, c.states).quest.quest_id, c.current) << c.name;
    }
}

TEST(SheetQuests, GivenFactsOverrideTheSavedStatesOfTheFirstQuest) {
    const Soul s = soul_with({quest("q1", "find", kRoleGiver)});
    QuestStates switched_off;
    switched_off.off.insert("q1");

    // Empty given facts leave the saved switch in force, so the quest gives no reminder and the
    // gate is closed.
    const Persona off = persona(s, {}, switched_off);
    EXPECT_EQ(off.offer.remind, "");
    EXPECT_EQ(off.offer.kb_gate, 0);

    // Taken up on the command line: no longer off, and the soul reminds.
    QuestFacts accepted;
    accepted.accepted = true;
    const Persona taken = persona(s, accepted, switched_off);
    EXPECT_EQ(taken.offer.remind, "Find my q1.");
    EXPECT_EQ(taken.offer.kb_gate, 2);
}

TEST(SheetQuests, APrayerNeedsThePlayerToKnowHowToPray) {
    const Soul s = soul_with({quest("q1", "pray", kRoleGiver)});
    Approach cannot;
    // Zero says outright that the player cannot pray and takes the offer away. Left at its default
    // the matter is unknown, and the offer stands.
    cannot.pray = 0;
    Approach unsaid;
    EXPECT_EQ(persona(s, {}, {}, unsaid).offer.offer, "Find my q1.");
    EXPECT_EQ(persona(s, {}, {}, unsaid).offer.kb_gate, 1);
    EXPECT_EQ(persona(s, {}, {}, cannot).offer.offer, "");
    EXPECT_EQ(persona(s, {}, {}, cannot).offer.kb_gate, 0);
}

TEST(SheetQuests, AnErrandSettledAtTheOpeningCountsAsDoneForTheOffers) {
    const Soul s = soul_with({quest("q1", "find", kRoleGiver)});
    QuestFacts accepted;
    accepted.accepted = true;
    Approach carrying;
    carrying.have = 1;

    // The player already carries the ring, so the opening completes the errand. The offers are
    // worked out as if it were done: the gate drops from 2 to 0, the reminder goes and trust rises
    // from 0 to 1, though the facts passed in say only accepted.
    const Persona settling = persona(s, accepted, {}, carrying);
    ASSERT_EQ(settling.errand.opening_commands, (std::vector<std::string>{"complete"}));
    EXPECT_EQ(settling.offer.kb_gate, 0);
    EXPECT_EQ(settling.offer.trust, 1);
    EXPECT_EQ(settling.offer.remind, "");

    const Persona empty_handed = persona(s, accepted, {});
    EXPECT_EQ(empty_handed.offer.kb_gate, 2);
    EXPECT_EQ(empty_handed.offer.trust, 0);
}

TEST(SheetQuests, OtherQuestsJoinTheErrandParagraphButNotTheSceneBefore) {
    Quest before = quest("q0", "borrow", kRoleTarget);
    before.item_name = "axe";
    Quest current = quest("q1", "find", kRoleGiver);
    // The shared setup makes q0 the scene before q1: it is named as the quest before, and the
    // chain id marks q1 as part of a sequence.
    current.chain_id = "c";
    current.chain_order = 2;
    current.after_quest_id = "q0";
    Quest other = quest("q2", "borrow", kRoleTarget);
    other.giver_name = "Eva";
    other.item_name = "pail";
    QuestStates states;
    states.states["q0"] = "done";

    const Persona p = persona(soul_with({before, current, other}), {}, states);
    ASSERT_EQ(p.quest.quest_id, "q1");
    const std::string eva = "You also have Eva's pail, borrowed and never given back, and you keep finding reasons "
                            "not to.";
    // Must hold before the next line, whose start position subtracts the sentence and one space;
    // on a shorter block the unsigned subtraction would wrap round.
    ASSERT_GT(p.errand.block.size(), eva.size());
    EXPECT_EQ(p.errand.block.substr(p.errand.block.size() - eva.size() - 1), " " + eva);
    EXPECT_EQ(p.errand.block.find("axe"), std::string::npos);

    // Without the chain the scene before is just another quest of the soul.
    current.chain_id.clear();
    // q1 still names q0 as the quest before it, so the chain id alone kept the axe out. soul_with
    // takes its own copies, so the persona built earlier is unaffected.
    const Persona unchained = persona(soul_with({before, current, other}), {}, states);
    EXPECT_NE(unchained.errand.block.find("Jost's axe"), std::string::npos);
}

}  // namespace
}  // namespace ostrevane
