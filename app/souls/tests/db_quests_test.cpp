/*
 * Checks how quests are read from the database and handed to the souls they concern. A soul may
 * hold a quest as its giver, its target or the one it leads on to, and the role decides which of
 * the quest's lines the soul receives. Quest rows and their field lines are written through the
 * builder, then read back through load, quest_list or quest_set_hash after the builder is closed.
 * The cases also cover unreadable numbers, the order within chains, and a hash that does not
 * depend on the order of rows.
 */
#include <gtest/gtest.h>

// Rows are written with designated initializers that leave most fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "app/souls/persona_db.h"
#include "tests/support/comma_locale.h"
#include "tests/support/persona_db.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::PersonaDbBuilder;
using testing::QuestRow;
using testing::SoulRow;
using testing::TempDir;

class QuestDbTest : public ::testing::Test {
protected:
    TempDir dir;
    PersonaDbBuilder build{dir / "npcs.sqlite"};

    // Gives the quests souls to belong to. They start without any quest, so each test decides
    // alone who holds what.
    void SetUp() override {
        build.soul(SoulRow{.soul_name = "hana", .full_name = "Hana"});
        build.soul(SoulRow{.soul_name = "jost", .full_name = "Jost"});
        build.soul(SoulRow{.soul_name = "eva", .full_name = "Eva"});
    }

    PersonaDb open() {
        build.close();
        return PersonaDb(dir / "npcs.sqlite");
    }

    // Uses EXPECT because the ASSERT macros work only in functions that return void. A soul
    // without quests yields a default Quest, so the calling test can run on to its end.
    Quest only_quest(const std::optional<Soul>& soul) {
        EXPECT_TRUE(soul);
        EXPECT_EQ(soul->quests.size(), 1u);
        return soul && !soul->quests.empty() ? soul->quests.front() : Quest{};
    }
};

TEST_F(QuestDbTest, GiverReadsEveryLineTargetOnlyItsOwn) {
    build.quest(QuestRow{.quest_id = "q1", .kind = "deliver", .giver_soul = "hana", .giver_name = "Hana",
                         .target_soul = "jost", .target_name = "Jost", .item_class = "letter",
                         .item_name = "letter", .reward_groschen = 40, .name = "A letter", .offer = "Take it."});
    // Field names carry a number and sometimes a suffix. Letter parts count from 1, so
    // "write_2_reply" lands in parts[1]. The entries marked "ignored" are near misses (number 0 or
    // 4, a stray letter, an unknown name) that must leave no trace.
    const std::pair<std::string, std::string> lines[] = {
        {"agreed", "Good."},           {"count", "0"},
        {"fast_travel_hours", "8.5-20"}, {"write_2_reply", "So be it."},
        {"write_4", "ignored"},        {"write_1x", "ignored"},
        {"dictate_0", "ignored"},      {"dictate_1", "Dear Jost,"},
        {"embellish_3", "With flowers."}, {"told_truth", "He knows."},
        {"told_reply_truth", "Good."}, {"since_done", "Since then."},
        {"since", "Always."},          {"since_target_done", "Target since."},
        {"seen_with_name", "Eva"},     {"unyielding", "1"},
        {"dictate_begin", "Begin."},   {"mystery", "ignored"},
    };
    for (const auto& [field, text] : lines) build.line("q1", field, text);
    const PersonaDb db = open();

    const Quest q = only_quest(db.load("hana"));
    EXPECT_EQ(q.role, kRoleGiver);
    EXPECT_EQ(q.name, "A letter");
    EXPECT_EQ(q.reward_groschen, 40);
    EXPECT_EQ(q.agreed, "Good.");
    // The line says "0", but a quest counts at least one thing, so the default of 1 stands.
    EXPECT_EQ(q.count, 1);
    EXPECT_EQ(q.fast_travel_from, 8.5);
    EXPECT_EQ(q.fast_travel_until, 20.0);
    EXPECT_EQ(q.letter.parts[1].write.reply, "So be it.");
    EXPECT_EQ(q.letter.parts[0].dictate, "Dear Jost,");
    EXPECT_EQ(q.letter.parts[2].embellish.text, "With flowers.");
    EXPECT_EQ(q.letter.dictate_begin, "Begin.");
    // Catches "write_4" or "write_1x" slipping into a part, and the reply of part 2 being taken
    // for its text.
    for (const LetterPart& p : q.letter.parts) EXPECT_EQ(p.write.text, "");
    // "told_truth" and "told_reply_truth" share the ending "truth" and fill one variant between
    // them. A size of 2 would mean the reply had been read as a variant called "reply_truth".
    ASSERT_EQ(q.told_variants.size(), 1u);
    EXPECT_EQ(q.told_variants[0].how, "truth");
    EXPECT_EQ(q.told_variants[0].told, "He knows.");
    EXPECT_EQ(q.told_variants[0].told_reply, "Good.");
    // The key is what follows "since_", and a bare "since" has none. The line "since_target_done"
    // is held back from the giver.
    ASSERT_EQ(q.since.size(), 2u);
    EXPECT_EQ(q.since[0], (std::pair<std::string, std::string>{"done", "Since then."}));
    EXPECT_EQ(q.since[1].first, "");
    EXPECT_TRUE(q.unyielding);

    const Quest t = only_quest(db.load("jost"));
    EXPECT_EQ(t.role, kRoleTarget);
    // The giver's lines must not reach the target, who would otherwise know what was agreed and
    // dictated elsewhere.
    EXPECT_EQ(t.agreed, "");
    EXPECT_EQ(t.letter.parts[0].dictate, "");
    EXPECT_EQ(t.seen_with_name, "Eva");
    ASSERT_EQ(t.since.size(), 1u);
    // The target's own line arrives under the same key "done" as the giver's, with the "target_"
    // part removed.
    EXPECT_EQ(t.since[0], (std::pair<std::string, std::string>{"done", "Target since."}));
}

TEST_F(QuestDbTest, NumbersThatDoNotReadKeepTheirDefaults) {
    build.quest(QuestRow{.quest_id = "a", .giver_soul = "hana"});
    build.quest(QuestRow{.quest_id = "b", .giver_soul = "jost"});
    build.quest(QuestRow{.quest_id = "c", .giver_soul = "eva"});
    // Three kinds of bad hours are tried: no range ("9"), a backward one ("12-11") and an empty
    // one ("12-12"). Each leaves the defaults of 10 to 19. In "b" the count of 3 is still read, so
    // one bad line does not spoil the others.
    build.line("a", "count", "many").line("a", "fast_travel_hours", "9");
    build.line("b", "count", "3").line("b", "fast_travel_hours", "12-11");
    build.line("c", "fast_travel_hours", "12-12");
    const PersonaDb db = open();
    const Quest a = only_quest(db.load("hana"));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.fast_travel_from, 10.0);
    EXPECT_EQ(a.fast_travel_until, 19.0);
    const Quest b = only_quest(db.load("jost"));
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(b.fast_travel_from, 10.0);
    EXPECT_EQ(only_quest(db.load("eva")).fast_travel_until, 19.0);
}

// The database's numbers are written with a point, whatever locale a host
// of the program has set.
TEST_F(QuestDbTest, HoursKeepTheirPointUnderAHostsCommaLocale) {
    // Under such a locale strtod stops at the point and reads "8.5" as 8. It has to stay in force
    // until the load below, where the text is parsed.
    testing::CommaLocale comma;
    SKIP_IF_MISSING(!comma.active(), comma.missing());
    build.quest(QuestRow{.quest_id = "a", .giver_soul = "hana"});
    build.line("a", "fast_travel_hours", "8.5-20.25");
    const Quest a = only_quest(open().load("hana"));
    EXPECT_EQ(a.fast_travel_from, 8.5);
    EXPECT_EQ(a.fast_travel_until, 20.25);
}

TEST_F(QuestDbTest, ChainOrderAndOnwardQuests) {
    // Written ahead of the first link, so the order z1, z2 can only come from chain_order.
    build.quest(QuestRow{.quest_id = "z2", .kind = "find", .giver_soul = "hana", .item_name = "second item",
                         .chain_id = "ch", .chain_order = 2, .reward_kind = "item", .reward_text = "a knife"});
    build.quest(QuestRow{.quest_id = "z1", .kind = "find", .giver_soul = "hana", .item_name = "first item",
                         .chain_id = "ch", .chain_order = 1, .reward_kind = "money", .reward_text = "coins"});
    build.quest(QuestRow{.quest_id = "solo", .kind = "ask", .giver_soul = "jost", .target_soul = "eva"});
    build.line("solo", "onward_soul", "hana");
    const PersonaDb db = open();
    const auto soul = db.load("hana");
    ASSERT_EQ(soul->quests.size(), 3u);
    EXPECT_EQ(soul->quests[0].quest_id, "z1");
    // The reward text is dropped for money and kept for an item, as with the knife of z2.
    EXPECT_EQ(soul->quests[0].reward_text, "");
    EXPECT_EQ(soul->quests[1].quest_id, "z2");
    EXPECT_EQ(soul->quests[1].after_quest_id, "z1");
    EXPECT_EQ(soul->quests[1].prev_item_name, "first item");
    EXPECT_EQ(soul->quests[1].reward_text, "a knife");
    EXPECT_EQ(soul->quests[2].quest_id, "solo");
    // The soul neither gives this quest nor is its target; the "onward_soul" line alone attaches
    // it, behind the quests she gives herself.
    EXPECT_EQ(soul->quests[2].role, kRoleOnward);
    EXPECT_EQ(soul->quest.quest_id, "z1");
}

TEST_F(QuestDbTest, WithoutChainColumnsTheSlateIsNotRead) {
    build.exec("DROP TABLE npc_slate");
    // Stands for a table that exists but lacks chain_id. The quests then have to load without
    // chain data, in the order written: "b" before "a".
    build.exec("CREATE TABLE npc_slate (quest_id TEXT, chain_order INTEGER)");
    build.quest(QuestRow{.quest_id = "b", .giver_soul = "hana"});
    build.quest(QuestRow{.quest_id = "a", .giver_soul = "hana"});
    const PersonaDb db = open();
    const auto soul = db.load("hana");
    ASSERT_EQ(soul->quests.size(), 2u);
    EXPECT_EQ(soul->quests[0].quest_id, "b");
    EXPECT_EQ(soul->quests[0].chain_id, "");
}

TEST_F(QuestDbTest, QuestSetHash) {
    {
        const PersonaDb empty = open();
        // The file holds the three souls of SetUp but no quest, and the hash still is a full
        // 16-character text.
        EXPECT_EQ(empty.quest_set_hash(), "cbf29ce484222325");
    }
    TempDir a_dir, b_dir;
    PersonaDbBuilder a(a_dir / "npcs.sqlite"), b(b_dir / "npcs.sqlite");
    a.quest(QuestRow{.quest_id = "q1"}).quest(QuestRow{.quest_id = "q2"});
    // Same quests, opposite order: both files have to give the same hash, or rewriting a database
    // would look like a change of its quests.
    b.quest(QuestRow{.quest_id = "q2"}).quest(QuestRow{.quest_id = "q1"});
    a.close();
    b.close();
    const std::string hash = PersonaDb(a_dir / "npcs.sqlite").quest_set_hash();
    EXPECT_EQ(hash.size(), 16u);
    EXPECT_NE(hash, "cbf29ce484222325");
    EXPECT_EQ(hash, PersonaDb(b_dir / "npcs.sqlite").quest_set_hash());
}

TEST_F(QuestDbTest, QuestListOrdersByChainAndVillage) {
    build.settlement("p", "Talmberg");
    // The lower-case "varlet" must give the same "hired hand" as "Varlet" does.
    build.exec("UPDATE npc SET settlement = 'Talmberg', occupation = 'varlet' WHERE soul_name = 'jost'");
    build.quest(QuestRow{.quest_id = "h1", .giver_soul = "hana", .giver_name = "Hana", .name = "Hana's"});
    build.quest(QuestRow{.quest_id = "j2", .giver_soul = "jost", .giver_name = "Jost", .chain_id = "c",
                         .chain_order = 2});
    build.quest(QuestRow{.quest_id = "j1", .giver_soul = "jost", .giver_name = "Jost", .target_soul = "hana",
                         .chain_id = "c", .chain_order = 1});
    const PersonaDb db = open();
    const auto list = db.quest_list();
    ASSERT_EQ(list.size(), 3u);
    // The quest "h1" was written first but comes last, as its giver has no village. Within the
    // chain, j1 precedes j2 despite being written later, and j2 gets depth 1 and the id of the
    // quest before it.
    EXPECT_EQ(list[0].quest_id, "j1");
    EXPECT_EQ(list[0].giver_settlement, "Talmberg");
    EXPECT_EQ(list[0].giver_trade, "hired hand");
    EXPECT_EQ(list[1].quest_id, "j2");
    EXPECT_EQ(list[1].depth, 1);
    EXPECT_EQ(list[1].after_quest_id, "j1");
    EXPECT_EQ(list[2].quest_id, "h1");
}

}  // namespace
}  // namespace ostrevane
