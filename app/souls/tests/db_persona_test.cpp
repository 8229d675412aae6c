/*
 * Checks what PersonaDb reads out of an SQLite file: whole souls, settlements, trades, activities
 * and routine spots, and what it reports when the file is missing, foreign, locked or damaged. The
 * fixture tests fill tables through a builder, close it, then open the same file for reading, so
 * rows have to be written before the open. Tests of failure go further and lock, overwrite or
 * damage the file itself. Two ways in are compared throughout: load gives a soul or nothing, while
 * read also carries an error text that tells a failed read from an absent soul.
 */
#include <gtest/gtest.h>

// Rows are written with designated initializers that leave most fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <chrono>
#include <thread>

#include "app/souls/persona_db.h"
#include "tests/support/persona_db.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::PersonaDbBuilder;
using testing::PersonaDbLock;
using testing::QuestRow;
using testing::SoulRow;
using testing::TempDir;

class PersonaDbTest : public ::testing::Test {
protected:
    // Declared before the builder, whose path is taken from it. Members are destroyed in reverse
    // order, so the builder is gone before the directory is.
    TempDir dir;
    PersonaDbBuilder build{dir / "npcs.sqlite"};

    // Closes the writing side first, so the reader does not share the file with it. Rows a test
    // needs have to be in the tables before this call.
    PersonaDb open() {
        build.close();
        return PersonaDb(dir / "npcs.sqlite");
    }
};

TEST_F(PersonaDbTest, SoulWithoutNpcRowDoesNotLoadAndOneWithoutNameLoadsNameless) {
    build.soul(SoulRow{.soul_name = "hana"});
    const PersonaDb db = open();
    ASSERT_TRUE(db.is_open()) << db.error();
    EXPECT_FALSE(db.load("nobody"));
    EXPECT_FALSE(db.load(""));
    const auto soul = db.load("hana");
    ASSERT_TRUE(soul);
    EXPECT_EQ(soul->full_name, "");
    EXPECT_EQ(soul->voice_id, 0);
    // The nameless soul loads but is not counted; the three named souls of ReadsTheWholeSoul give
    // 3.
    EXPECT_EQ(db.soul_count(), 0);
}

TEST_F(PersonaDbTest, UnreadableFileMakesEverySoulAStranger) {
    TempDir other;
    const PersonaDb db(other / "missing.sqlite");
    EXPECT_FALSE(db.is_open());
    // A file that did not open still leaves an object whose queries can be called: each one below
    // answers with an empty or negative result instead of failing.
    EXPECT_FALSE(db.error().empty());
    EXPECT_FALSE(db.load("hana"));
    EXPECT_EQ(db.soul_count(), 0);
    EXPECT_EQ(db.quest_set_hash(), "");
    EXPECT_TRUE(db.quest_list().empty());
    // The trade wording needs no database: "Varlet" becomes "hired hand" even here, so the mapping
    // cannot come from a table.
    EXPECT_EQ(db.trade_of("x", "Varlet"), "hired hand");
    // Without data to judge by, the answer is no: a bio has to be positively allowed.
    EXPECT_FALSE(db.bio_allowed("x"));
}

TEST_F(PersonaDbTest, ReadsTheWholeSoul) {
    build.settlement("p1", "Talmberg").settlement("p2", "Ledetchko");
    build.soul(SoulRow{.soul_name = "hana", .full_name = "Hana Kral", .given = "Hana", .occupation = "Varlet",
                       .social_class = "peasant", .settlement = "Nowhere", .region = "Sasau", .gender = "female",
                       .voice_id = std::nullopt, .age_label = "young", .bio = "A bio -- of sorts.",
                       .card = "A card.", .self_account = "I am Hana.", .issues = "rude (soft); ; odd (soft)",
                       .greeting_stranger = "Who are you?", .premise = "Debts.", .problem = "Debts.",
                       .desire = "money", .about = "Me again."});
    build.soul(SoulRow{.soul_name = "jost", .full_name = "Jost", .given = "Jost"});
    build.soul(SoulRow{.soul_name = "eva", .full_name = "Eva Kral", .given = "Eva"});
    build.member_of("hana", "p2");
    // "ghost" gets no npc row, so this relation has no soul at its other end.
    build.relation("hana", "jost", "husband").relation("hana", "eva", "sister").relation("hana", "ghost", "son");
    // Two greetings under the same flag; the one written later is expected as greeting_met.
    build.exec("INSERT INTO npc_default_greeting VALUES ('hana', 1, 'Again?'), ('hana', 1, 'You again.')");
    // Written with the second answer first, so the order of the help list must come from the
    // number column, not from the order of insertion. The NULL quest id has to read as an empty
    // text.
    build.exec("INSERT INTO npc_seed_answer VALUES ('hana', 'help', 2, 'Second.', NULL), "
               "('hana', 'help', 1, 'First.', 'q1')");
    build.topic("hana", "mill", "The mill", "It grinds.");
    build.remark("hana", "r1", "Nice day.", "It is.", "here").remark("hana", "r2", "Fish?", "Yes.", "fishing");
    // Two of the three rows are equal, and the soul is expected to have 2 routine points: repeats
    // are merged.
    build.routine("hana", 10, 20).routine("hana", 10, 20).routine("hana", 30, 40);
    build.exec("INSERT INTO npc_circle_member VALUES ('c1', 'hana'), ('c1', 'jost'), ('c1', 'eva')");
    build.exec("INSERT INTO npc_absentee VALUES ('c1', 'Father Radovan'), ('c1', '--')");
    const PersonaDb db = open();
    const auto soul = db.load("hana");
    ASSERT_TRUE(soul);
    EXPECT_EQ(soul->full_name, "Hana Kral");
    EXPECT_EQ(soul->trade, "hired hand");
    // The soul's own row says "Nowhere", which has no settlement row, so the membership in p2
    // supplies the name.
    EXPECT_EQ(soul->settlement, "Ledetchko");
    EXPECT_EQ(soul->age_label, "young");
    // Stored without a value; a missing voice reads as 0.
    EXPECT_EQ(soul->voice_id, 0);
    EXPECT_EQ(soul->bio.find("--"), std::string::npos) << soul->bio;
    EXPECT_EQ(soul->card, "A card.");
    EXPECT_EQ(soul->greeting_stranger, "Who are you?");
    EXPECT_EQ(soul->greeting_met, "You again.");
    // Premise and problem hold the same sentence, so it must appear once. Where they differ,
    // HookAndTrade expects both, joined by a blank.
    EXPECT_EQ(soul->hook, "Debts.");
    EXPECT_EQ(soul->desire, "money");
    // Three relations were written; the one to "ghost" is dropped because nothing gives it a name.
    ASSERT_EQ(soul->relations.size(), 2u);
    EXPECT_EQ(soul->relations[0].full_name, "Jost");
    EXPECT_EQ(soul->self_account, "I am Hana.");
    EXPECT_EQ(soul->about, "Me again.");
    ASSERT_EQ(soul->help.size(), 2u);
    EXPECT_EQ(soul->help[0].text, "First.");
    EXPECT_EQ(soul->help[0].refers_to_quest_id, "q1");
    EXPECT_EQ(soul->help[1].refers_to_quest_id, "");
    ASSERT_EQ(soul->knowledge.size(), 1u);
    EXPECT_EQ(soul->knowledge[0].label, "The mill");
    ASSERT_EQ(soul->remarks.size(), 2u);
    // The place "here" is turned into the flag and leaves the place itself empty, while another
    // place such as "fishing" is kept as text.
    EXPECT_TRUE(soul->remarks[0].here);
    EXPECT_EQ(soul->remarks[0].place, "");
    EXPECT_EQ(soul->remarks[1].place, "fishing");
    EXPECT_EQ(soul->routine_points.size(), 2u);
    // From five rows three remain: the soul herself is left out of her own circle, and the
    // absentee "--" has no name left to show. Members are keyed by soul name. An absentee has no
    // soul, so "Father Radovan" loses his title and gets the key "name:radovan", whose prefix
    // keeps it apart from soul names.
    ASSERT_EQ(soul->circle.size(), 3u);
    EXPECT_EQ(soul->circle[0].key, "eva");
    EXPECT_EQ(soul->circle[1].key, "jost");
    EXPECT_EQ(soul->circle[2].key, "name:radovan");
    EXPECT_EQ(soul->circle[2].name, "Radovan");
    EXPECT_EQ(db.soul_count(), 3);
}

// Ids are keys between tables. Cleaning the dashes out of "old--miller" in one place would stop
// the quest's giver and the help answer from matching their soul, so only texts meant for reading,
// such as the name and the offer, are changed.
TEST_F(PersonaDbTest, IdsAreCopiedAsTheyStandAndOnlyTextsAreCleaned) {
    build.soul(SoulRow{.soul_name = "old--miller", .full_name = "Old -- Miller"});
    build.quest(QuestRow{.quest_id = "q--flour", .kind = "deliver", .giver_soul = "old--miller",
                         .giver_name = "Old Miller", .item_class = "flour--sack", .item_name = "sack",
                         .offer = "Bring it -- now.", .chain_id = "mill--chain", .chain_order = 1});
    build.exec("INSERT INTO npc_seed_answer VALUES ('old--miller', 'help', 1, 'Help -- me.', 'q--flour')");
    const PersonaDb db = open();
    const auto soul = db.load("old--miller");
    ASSERT_TRUE(soul);
    EXPECT_EQ(soul->soul_name, "old--miller");
    EXPECT_EQ(soul->full_name.find("--"), std::string::npos);
    ASSERT_EQ(soul->quests.size(), 1u);
    EXPECT_EQ(soul->quest.quest_id, "q--flour");
    EXPECT_EQ(soul->quest.giver_soul, "old--miller");
    EXPECT_EQ(soul->quest.item_class, "flour--sack");
    EXPECT_EQ(soul->quest.chain_id, "mill--chain");
    EXPECT_EQ(soul->quest.offer.find("--"), std::string::npos) << soul->quest.offer;
    ASSERT_EQ(soul->help.size(), 1u);
    EXPECT_EQ(soul->help[0].refers_to_quest_id, "q--flour");
    ASSERT_EQ(db.quest_list().size(), 1u);
    EXPECT_EQ(db.quest_list()[0].quest_id, "q--flour");
}

TEST_F(PersonaDbTest, FileThatIsNoPersonaDatabaseIsNotKeptOpen) {
    TempDir other;
    testing::write_file(other / "text.sqlite", "a text file, long enough to be taken for a database header");
    const PersonaDb text(other / "text.sqlite");
    EXPECT_FALSE(text.is_open());
    // Tells a file that was found but holds something else from one that could not be opened; the
    // missing file at the end of this test must not set it.
    EXPECT_TRUE(text.not_persona_db());
    EXPECT_EQ(text.error(), "file is not a database");
    EXPECT_FALSE(text.load("hana"));

    // A real SQLite file lacking a single table is refused at opening, with that table named in
    // the error, rather than failing later in some query.
    build.exec("DROP TABLE generated_name");
    const PersonaDb partial = open();
    EXPECT_TRUE(partial.not_persona_db());
    EXPECT_EQ(partial.error(), "no such table: generated_name");

    const PersonaDb missing(other / "missing.sqlite");
    EXPECT_FALSE(missing.not_persona_db());
}

// A second connection in the middle of a write holds the file locked.
TEST_F(PersonaDbTest, LockHeldByAnotherProgramIsSaidAsSuchAndAReadFailsUntilItEnds) {
    build.soul(SoulRow{.soul_name = "hana", .full_name = "Hana Kral"});
    build.close();
    const fs::path file = dir / "npcs.sqlite";
    // Kept short because the lock is held through the whole wait: the opening and both reads below
    // have to run into it.
    constexpr std::chrono::milliseconds kWait{50};
    {
        PersonaDbLock lock(file);
        const PersonaDb locked(file, kWait);
        EXPECT_FALSE(locked.is_open());
        EXPECT_FALSE(locked.not_persona_db()) << "the file is a persona database";
        EXPECT_EQ(locked.error(), kPersonaLocked);
    }

    // Opened while no lock is held, so that the next block tests the reads alone and not the
    // opening.
    const PersonaDb db(file, kWait);
    ASSERT_TRUE(db.is_open()) << db.error();
    {
        PersonaDbLock lock(file);
        // Under a lock even the unknown soul must give the error: as nothing could be read, "not
        // there" would be a guess.
        for (const char* soul : {"hana", "nobody"}) {
            const SoulRead read = db.read(soul);
            EXPECT_FALSE(read.soul) << soul;
            EXPECT_EQ(read.error, kPersonaLocked) << soul;
        }
    }
    // Not in the database is no failure.
    EXPECT_EQ(db.read("nobody").error, "");
    // No soul and no error together mean that the soul is absent. A caller has to look at the
    // error before treating a missing soul as a stranger.
    EXPECT_FALSE(db.read("nobody").soul);
    const SoulRead hana = db.read("hana");
    EXPECT_EQ(hana.error, "");
    ASSERT_TRUE(hana.soul);
    EXPECT_EQ(hana.soul->full_name, "Hana Kral");
    EXPECT_EQ(db.read_error(), "") << "a lock waited for does not count against a read's own time";
}

TEST_F(PersonaDbTest, FileOverwrittenUnderTheReaderFailsTheRead) {
    build.soul(SoulRow{.soul_name = "hana", .full_name = "Hana Kral"});
    const PersonaDb db = open();
    // A read that works comes first, so the failure below is due to the overwriting and not to the
    // opening. It also means that rows already read once must not hide the change in the file.
    ASSERT_TRUE(db.read("hana").soul);
    testing::write_file(dir / "npcs.sqlite", std::string(8192, 'x'));
    const SoulRead read = db.read("hana");
    EXPECT_FALSE(read.soul);
    EXPECT_EQ(read.error, "file is not a database");
}

// Rows lost part-way through a table fail the read: no soul with its
// greetings cut short.
TEST_F(PersonaDbTest, GreetingsThatCannotBeReadToTheirEndGiveTheErrorAndNoSoul) {
    build.soul(SoulRow{.soul_name = "hana", .full_name = "Hana Kral", .greeting_stranger = "Who goes there?"});
    // Puts 60 x 200 = 12,000 characters ahead of the last greeting, more than one page of SQLite's
    // default 4096 bytes holds. The soul's own last row so lies well away from the start of the
    // table.
    for (int i = 0; i < 60; ++i)
        build.exec("INSERT INTO npc_default_greeting VALUES ('someone', 0, ?1)", {std::string(200, 'x')});
    build.exec("INSERT INTO npc_default_greeting VALUES ('hana', 1, 'You again.')");
    build.close();
    // Changes the file directly, so the builder has to be closed by then, with its rows written
    // out.
    testing::damage_table_end(dir / "npcs.sqlite", "npc_default_greeting");

    const PersonaDb db(dir / "npcs.sqlite");
    // Opening still succeeds: the damage shows only when a query reaches the bad page.
    ASSERT_TRUE(db.is_open()) << db.error();
    const SoulRead read = db.read("hana");
    EXPECT_EQ(read.error, "database disk image is malformed");
    // The message reads through the soul only if the expectation fails, which is just when there
    // is one.
    EXPECT_FALSE(read.soul) << "greeting for a stranger: " << read.soul->greeting_stranger;
    EXPECT_FALSE(db.load("hana"));
}

// The failure belongs to the read that met it: a soul whose rows lie on
// sound pages (found through an index) reads whole after it.
TEST_F(PersonaDbTest, AReadThatFailedLeavesTheNextSoulsReadWhole) {
    // Written before the filler rows, so this greeting stays clear of the end of the table that is
    // damaged later.
    build.soul(SoulRow{.soul_name = "mira", .full_name = "Mira Sova", .greeting_stranger = "Well met."});
    build.soul(SoulRow{.soul_name = "hana", .full_name = "Hana Kral", .greeting_stranger = "Who goes there?"});
    for (int i = 0; i < 60; ++i)
        build.exec("INSERT INTO npc_default_greeting VALUES ('someone', 0, ?1)", {std::string(200, 'x')});
    build.exec("INSERT INTO npc_default_greeting VALUES ('hana', 1, 'You again.')");
    // Without an index, a search by soul name scans the whole table and would meet the damage for
    // every soul. With it, the rows of "mira" are reached directly and only "hana" is led to the
    // bad end.
    build.exec("CREATE INDEX greeting_by_soul ON npc_default_greeting (soul_name)");
    build.close();
    testing::damage_table_end(dir / "npcs.sqlite", "npc_default_greeting");

    const PersonaDb db(dir / "npcs.sqlite");
    ASSERT_TRUE(db.is_open()) << db.error();
    EXPECT_EQ(db.read("hana").error, "database disk image is malformed");
    const SoulRead mira = db.read("mira");
    EXPECT_EQ(mira.error, "");
    ASSERT_TRUE(mira.soul);
    EXPECT_EQ(mira.soul->greeting_stranger, "Well met.");
    // Asked once more after a good read: the success in between must neither clear nor hide the
    // damage.
    EXPECT_EQ(db.read("hana").error, "database disk image is malformed");
}

TEST_F(PersonaDbTest, LockEndedWithinTheWaitIsWaitedFor) {
    build.soul(SoulRow{.soul_name = "hana", .full_name = "Hana Kral"});
    build.close();
    const fs::path file = dir / "npcs.sqlite";
    // The thread holds a reference to the lock, so it has to be joined before that lock goes out
    // of scope. The release after 100 ms falls well within the 5000 ms wait, which leaves room for
    // a slow machine.
    const auto released_soon = [](PersonaDbLock& lock) {
        return std::thread([&lock] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lock.release();
        });
    };
    const std::chrono::milliseconds wait{5000};
    {
        PersonaDbLock lock(file);
        std::thread writer = released_soon(lock);
        const PersonaDb db(file, wait);
        writer.join();
        EXPECT_TRUE(db.is_open()) << db.error();
    }
    const PersonaDb db(file, wait);
    PersonaDbLock lock(file);
    std::thread writer = released_soon(lock);
    const SoulRead read = db.read("hana");
    // Joined before the checks: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    writer.join();
    EXPECT_EQ(read.error, "");
    ASSERT_TRUE(read.soul);
    EXPECT_EQ(read.soul->full_name, "Hana Kral");
}

TEST_F(PersonaDbTest, SettlementRules) {
    build.settlement("p1", "Talmberg");
    build.soul(SoulRow{.soul_name = "known", .settlement = "Talmberg"});
    build.soul(SoulRow{.soul_name = "lost", .settlement = "Camp"});
    build.soul(SoulRow{.soul_name = "none"});
    build.member_of("none", "p1");
    const PersonaDb db = open();
    EXPECT_EQ(db.load("known")->settlement, "Talmberg");
    EXPECT_EQ(db.load("lost")->settlement, "");
    // This soul names no settlement and stays without one although it is a member of p1. Compare
    // ReadsTheWholeSoul, where membership replaces a name that is not known.
    EXPECT_EQ(db.load("none")->settlement, "");
}

TEST_F(PersonaDbTest, BioAllowedByIssues) {
    // The issues are split at semicolons and each has to carry the mark "(soft)". "a (soft); b"
    // fails on its second part, and the bare word "soft" fails because it lacks the brackets. NULL
    // means no issues and is allowed.
    build.exec("INSERT INTO npc_person VALUES ('soft', '', 'a (soft);b (soft)'), ('empty', '', NULL), "
               "('hard', '', 'a (soft); b'), ('short', '', 'soft')");
    // These souls have no npc_person row, so the bio row's own issue column decides. A soul in
    // neither table is refused.
    build.exec("INSERT INTO npc_bio VALUES ('bio_only', 'x', ''), ('bio_issue', 'x', 'bad')");
    const PersonaDb db = open();
    const std::pair<std::string_view, bool> cases[] = {{"soft", true},     {"empty", true},    {"hard", false},
                                                       {"short", false},   {"bio_only", true}, {"bio_issue", false},
                                                       {"neither", false}};
    for (const auto& [soul, allowed] : cases) EXPECT_EQ(db.bio_allowed(soul), allowed) << soul;
}

TEST_F(PersonaDbTest, HookAndTrade) {
    build.soul(SoulRow{.soul_name = "a", .occupation = "Blacksmith", .trade = "smith", .problem = "No iron."});
    build.soul(SoulRow{.soul_name = "b", .occupation = "Gypsy", .premise = "Poor.", .problem = "Cold."});
    build.soul(SoulRow{.soul_name = "c", .occupation = "Blacksmith Apprentice"});
    const PersonaDb db = open();
    EXPECT_EQ(db.load("a")->hook, "No iron.");
    // A stored trade wins over the occupation; without one, as for "b" and "c", the trade is
    // worded from the occupation.
    EXPECT_EQ(db.load("a")->trade, "smith");
    EXPECT_EQ(db.load("b")->hook, "Poor. Cold.");
    EXPECT_EQ(db.load("b")->trade, "nomad of the camp");
    EXPECT_EQ(db.load("c")->trade, "apprentice");
    // An occupation with no wording of its own passes through unchanged.
    EXPECT_EQ(db.trade_of("x", "Miller"), "Miller");
}

TEST_F(PersonaDbTest, VoiceAndActivity) {
    build.soul(SoulRow{.soul_name = "a", .voice_id = 108, .age_label = "adult"});
    build.activity("LumberJackSawVAR", "sawing logs", "working");
    // A row marked "broken" is found by name, yet has to answer just like a name that is not in
    // the table.
    build.exec("INSERT INTO anim_activity VALUES ('Hidden', 'x', 'y', 'broken')");
    const PersonaDb db = open();
    EXPECT_EQ(db.load("a")->voice_id, 108);
    const Activity saw = db.activity("LumberJackSawVAR");
    EXPECT_EQ(saw.clause, "sawing logs");
    EXPECT_EQ(saw.activity, "working");
    EXPECT_EQ(db.activity("Hidden").clause, "");
    EXPECT_EQ(db.activity("none").clause, "");
}

TEST_F(PersonaDbTest, OlderSchemaFallsBack) {
    build.soul(SoulRow{.soul_name = "a"});
    // The inserts below name no columns, so their value counts fit only once the three columns are
    // dropped.
    build.exec("ALTER TABLE npc_knowledge DROP COLUMN clue_quest");
    build.exec("ALTER TABLE npc_remark DROP COLUMN place");
    build.exec("ALTER TABLE npc_routine DROP COLUMN is_default");
    build.exec("INSERT INTO npc_knowledge VALUES ('a', 'k', 'L', 'open', 'T', 'q0', 'truth')");
    build.exec("INSERT INTO npc_remark VALUES ('a', 'r', 'Row', 'Text')");
    build.exec("INSERT INTO npc_routine VALUES ('a', 5, 9, 3.0, 4.0, NULL), ('a', 1, 2, 1.0, 2.0, 7.0)");
    const PersonaDb db = open();
    const auto soul = db.load("a");
    ASSERT_EQ(soul->knowledge.size(), 1u);
    EXPECT_EQ(soul->knowledge[0].after_quest, "q0");
    EXPECT_EQ(soul->knowledge[0].clue_quest, "");
    ASSERT_EQ(soul->remarks.size(), 1u);
    EXPECT_FALSE(soul->remarks[0].here);
    const auto spots = db.routine_spots("a");
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].x, 3.0);
    // Without is_default the rows come back in the order written and without their times: this one
    // is stored with 5 to 9 but gives 0.
    EXPECT_EQ(spots[0].start_min, 0);
    EXPECT_EQ(spots[1].z, 7.0);
}

TEST_F(PersonaDbTest, RoutineSpotsPreferDefaultRows) {
    build.exec("INSERT INTO npc_routine VALUES ('a', 600, 600, 9.0, 9.0, 0, 1), ('a', 480, 720, 1.0, 1.0, 0, 1), "
               "('a', 0, 100, 5.0, 5.0, 0, 0), ('b', 300, 400, 2.0, 2.0, 0, 0), ('b', 100, 200, 3.0, 3.0, 0, 0)");
    const PersonaDb db = open();
    const auto a = db.routine_spots("a");
    // One default row is enough to shut out the others: the spot from 0 to 100 is left out, and
    // the two defaults are sorted by start, 480 before 600.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].start_min, 480);
    EXPECT_EQ(a[1].start_min, 600);
    const auto b = db.routine_spots("b");
    // With no default row among them, both rows are used, again sorted by start.
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].start_min, 100);
}

TEST(PersonaDbWords, JoinAndKin) {
    EXPECT_EQ(join_words({}), "");
    EXPECT_EQ(join_words({"a"}), "a");
    EXPECT_EQ(join_words({"a", "b"}), "a and b");
    EXPECT_EQ(join_words({"a", "b", "c"}), "a, b and c");
    EXPECT_EQ(kin_rank("wife"), 0);
    EXPECT_EQ(kin_rank("neighbour"), 11);
    // Kinship words are matched with their case. "Wife" is not "wife", so it gets 12, behind
    // "neighbour" with 11.
    EXPECT_EQ(kin_rank("Wife"), 12);
}

}  // namespace
}  // namespace ostrevane
