/*
 * Checks how BRIDGE state, memory and known lines become a record of one npc, and how that record
 * becomes quest states. The line parsers give nothing when the npc name is missing.
 * soul_record_from_text works on a whole text, where order matters: a state line starts the
 * record, and memory and known lines of the same npc add to it. quest_states_of then merges the
 * quest lists with the flags of the current quest. Beneath these, the value readers turn a bad
 * number into a fixed default instead of failing.
 */
#include "app/game/save_records.h"

#include <gtest/gtest.h>

namespace ostrevane {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(StateLine, ReadsEveryKey) {
    // Text before the BRIDGE marker is passed over, and the first npc= wins over the later one.
    const auto r = parse_state_line(
        "[Lua] x BRIDGE state npc=smith met=3 first=12.5kg last=nil rev=7 entries=4 quest=q9 accepted=true "
        "handed=false done=true quests=q1:a,q2:hbp/lied~7200,q3,q4:z,:a,q5:,q6:dW12/truth,q7:d~ off=a,,b "
        "stat:trust=0.4 stat:=2 npc=other\r");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->npc, "smith");
    EXPECT_EQ(r->met, 3);
    EXPECT_DOUBLE_EQ(r->first, 12.5);
    EXPECT_DOUBLE_EQ(r->last, -1.0);
    EXPECT_EQ(r->rev, 7);
    EXPECT_EQ(r->entries, 4);
    EXPECT_EQ(r->quest, "q9");
    EXPECT_TRUE(r->facts.accepted);
    EXPECT_FALSE(r->facts.handed);
    EXPECT_TRUE(r->facts.done);
    // In q2:hbp/lied~7200 the first letter is the state (h, handed), bp the letters, lied the how
    // and 7200 the stamp. Entries without a state (q3, q5), with an unknown one (q4) or without an
    // id (:a) are dropped.
    EXPECT_EQ(r->quest_states,
              (Pairs{{"q1", "accepted"}, {"q2", "handed"}, {"q6", "done"}, {"q7", "done"}}));
    EXPECT_EQ(r->quest_letters, (Pairs{{"q2", "bp"}, {"q6", "W12"}}));
    EXPECT_EQ(r->quest_hows, (Pairs{{"q2", "lied"}, {"q6", "truth"}}));
    // q7:d~ keeps its state, but its empty stamp adds no entry here.
    ASSERT_EQ(r->quest_stamps.size(), 1u);
    EXPECT_EQ(r->quest_stamps[0].first, "q2");
    EXPECT_DOUBLE_EQ(r->quest_stamps[0].second, 7200.0);
    EXPECT_EQ(r->off, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(r->stats.size(), 2u);
    EXPECT_EQ(r->stats[0].first, "trust");
    EXPECT_DOUBLE_EQ(r->stats[0].second, 0.4);
    // A stat with an empty name still stays in the list.
    EXPECT_EQ(r->stats[1].first, "");
}

TEST(StateLine, RefusesAndDefaults) {
    // The blank right after npc= makes the name empty; the next word is not taken for it, unlike
    // in a known line.
    EXPECT_FALSE(parse_state_line("BRIDGE state npc= met=2"));
    EXPECT_FALSE(parse_state_line("BRIDGE state npc"));
    EXPECT_FALSE(parse_state_line("BRIDGE state loaded"));
    const auto r = parse_state_line("BRIDGE state npc=a met=-2 first= last=abc accepted=true");
    ASSERT_TRUE(r);
    // A negative count reads as 0, while a time that is empty or no number reads as -1.
    EXPECT_EQ(r->met, 0);
    EXPECT_DOUBLE_EQ(r->first, -1.0);
    EXPECT_DOUBLE_EQ(r->last, -1.0);
    EXPECT_FALSE(r->facts.accepted);  // no quest: the flags are not read
    EXPECT_EQ(parse_state_line("BRIDGE state npc=a")->met, 0);
}

TEST(ValueReaders, Table) {
    EXPECT_EQ(read_int("42abc"), 42);
    EXPECT_EQ(read_int("-1"), 0);
    EXPECT_EQ(read_int(""), 0);
    EXPECT_EQ(read_int("2147483647"), 2147483647);
    EXPECT_EQ(read_int("2147483648"), 0);  // out of range is no number
    EXPECT_EQ(read_int("99999999999999999999999"), 0);
    EXPECT_DOUBLE_EQ(read_double("nil"), -1.0);
    // Negative numbers are read as they stand, so a result of -1 does not by itself tell a failed
    // read from a real -1.
    EXPECT_DOUBLE_EQ(read_double("-2.5"), -2.5);
    EXPECT_DOUBLE_EQ(read_double("x1"), -1.0);
    EXPECT_DOUBLE_EQ(read_double("1e999"), -1.0);
    EXPECT_EQ(unescape_text(R"(a\\b\nc\rd\Ie\qf\)"), "a\\b\nc\rdIe\\qf\\");
}

TEST(SplitPairs, StopsAtTheStopKey) {
    const SplitPairs s = split_pairs("  a=1 b  c=x=y s=rest  k=v ", "s=");
    ASSERT_EQ(s.pairs.size(), 3u);
    EXPECT_EQ(s.pairs[0], (std::pair<std::string_view, std::string_view>("a", "1")));
    EXPECT_EQ(s.pairs[1], (std::pair<std::string_view, std::string_view>("b", "")));
    // Only the first "=" splits, so the value keeps the second one.
    EXPECT_EQ(s.pairs[2], (std::pair<std::string_view, std::string_view>("c", "x=y")));
    // The tail is taken as it stands: its double and closing blanks remain, and k=v in it is no
    // pair.
    EXPECT_EQ(s.tail, "rest  k=v ");
}

TEST(MemoryLine, ReadsEntryAndRefuses) {
    // Everything after s= is text, so the k=n and t=1 in it change neither kind nor time. The
    // escaped newline is decoded and the closing CR dropped.
    const auto e = parse_memory_line("<t> BRIDGE memory npc=smith 2/5 k=p t=300 s=two  words\\nk=n t=1\r");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->npc, "smith");
    EXPECT_EQ(e->index, 2);
    EXPECT_EQ(e->count, 5);
    EXPECT_FALSE(e->end);
    EXPECT_EQ(e->kind, "p");
    EXPECT_DOUBLE_EQ(e->time, 300.0);
    EXPECT_EQ(e->text, "two  words\nk=n t=1");

    // A memory line needs a kind unless it is the end line, which has none.
    EXPECT_FALSE(parse_memory_line("BRIDGE memory npc=smith 2/5 t=300 s=hi"));
    EXPECT_FALSE(parse_memory_line("BRIDGE memory npc= k=p"));
    const auto end = parse_memory_line("BRIDGE memory npc=smith end");
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->end);
    EXPECT_TRUE(end->kind.empty());
    // "a/b=" has an "=": no slash token.
    EXPECT_EQ(parse_memory_line("BRIDGE memory npc=s 3/4 1/2=x k=n")->index, 3);
}

TEST(KnownLine, KeysWithoutEmptyOnes) {
    const auto k = parse_known_line("BRIDGE known npc=smith  mill   ford\r");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->npc, "smith");
    EXPECT_EQ(k->keys, (std::vector<std::string>{"mill", "ford"}));
    // Blanks right after "npc=" are skipped like any other run of blanks.
    const auto late = parse_known_line("BRIDGE known npc=  mill ford");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->npc, "mill");
    EXPECT_EQ(late->keys, (std::vector<std::string>{"ford"}));
    EXPECT_FALSE(parse_known_line("BRIDGE known npc=  \r"));
    EXPECT_FALSE(parse_known_line("BRIDGE known np"));
}

TEST(SoulRecordFromText, StateLineStartsTheRecord) {
    // The first smith line comes before any state line and is lost. The baker state starts a
    // record, which the smith state then replaces along with its note. From there only smith lines
    // count, which leaves two notes and one known key.
    const SoulRecord r = soul_record_from_text(
        "BRIDGE memory npc=smith k=p s=too early\n"
        "BRIDGE state npc=baker met=1\n"
        "BRIDGE memory npc=baker k=p s=lost\n"
        "BRIDGE state npc=smith met=2\n"
        "BRIDGE memory npc=smith 1/2 k=gap t=10 s=hour=9\n"
        "BRIDGE memory npc=other k=p s=not mine\n"
        "BRIDGE known npc=smith mill\n"
        "BRIDGE known npc=other ford\n"
        "noise\n"
        "BRIDGE memory npc=smith k=n t=20 s=Hello there\n"
        "BRIDGE memory npc=smith end");
    EXPECT_EQ(r.npc, "smith");
    EXPECT_EQ(r.met, 2);
    ASSERT_EQ(r.notes.size(), 2u);
    EXPECT_EQ(r.notes[0].kind, "gap");
    EXPECT_EQ(r.notes[0].text, "hour=9");
    EXPECT_EQ(r.notes[1].text, "Hello there");
    EXPECT_DOUBLE_EQ(r.notes[1].time, 20.0);
    EXPECT_EQ(r.known, (std::vector<std::string>{"mill"}));
    EXPECT_TRUE(r.memory_complete);
    EXPECT_TRUE(soul_record_from_text("no state here\n").npc.empty());
}

TEST(QuestStatesOf, LaterEntriesAndCurrentQuestWin) {
    SoulRecord r = *parse_state_line(
        "BRIDGE state npc=s met=4 quest=q1 accepted=true done=true "
        "quests=q1:a,q2:hbp/lied~5,q2:dx,q3:a stat:trust=0.2 stat:Trust=0.9 stat:trust=0.7 off=q4");
    QuestStates q = quest_states_of(r);
    EXPECT_EQ(q.met, 4);
    // q1 is listed as accepted, but the done flag of the current quest overrides that. q2 is
    // listed twice, and its later d replaces h.
    EXPECT_EQ(q.states, (std::map<std::string, std::string>{{"q1", "done"}, {"q2", "done"}, {"q3", "accepted"}}));
    EXPECT_EQ(q.letters.at("q2"), "x");
    EXPECT_EQ(q.hows.at("q2"), "lied");  // the later entry had no how
    EXPECT_DOUBLE_EQ(q.stamps.at("q2"), 5.0);
    EXPECT_EQ(q.off, (std::set<std::string>{"q4"}));
    // Stat names match by exact case and the last one wins: 0.7, neither 0.2 nor the 0.9 of
    // "Trust".
    EXPECT_DOUBLE_EQ(q.trust, 0.7);
    EXPECT_TRUE(q.have.empty());

    // With the flags cleared, the listed state of the current quest stands.
    r.facts = QuestFacts{};
    r.quest_states = {{"q1", "handed"}};
    EXPECT_EQ(quest_states_of(r).states.at("q1"), "handed");

    const QuestStates empty = quest_states_of(SoulRecord{});
    EXPECT_TRUE(empty.states.empty());
    EXPECT_DOUBLE_EQ(empty.trust, -1.0);
}

}  // namespace
}  // namespace ostrevane
