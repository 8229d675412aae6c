/*
 * Runs the real app on a small persona database and checks the report it prints for one soul, as
 * text or JSON, and the messages it gives when it refuses. The fixture writes the database and a
 * world text afresh for each test, and with_db puts their paths in front of a test's own
 * arguments. Every builder goes out of scope or is closed before the app starts, so the child
 * process reads a finished file. Tests that need other data add to that database, remove a file
 * beside it or build another one in the same folder.
 */
#include <gtest/gtest.h>

// Rows are written with designated initializers that leave most fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/app_process.h"
#include "tests/support/persona_db.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::PersonaDbBuilder;
using testing::QuestRow;
using testing::SoulRow;
using testing::run_app;

const std::string kEmbedModel = std::string(OSTREVANE_FIXTURE_DIR) + "/tiny-embed.gguf";

// The search moves on by one character after each hit, so overlapping matches count too: "aa" is
// found three times in "aaaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Two souls are enough to tell cases apart: hana has a place, greetings, a two-link quest chain
// and knowledge, while jost has little more than a name and one quest of his own.
class SoulReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        PersonaDbBuilder build(db);
        build.settlement("p", "Talmberg");
        build.soul(SoulRow{.soul_name = "hana", .full_name = "Hana Kral", .occupation = "Miller",
                           .social_class = "peasant", .settlement = "Talmberg", .region = "Sasau",
                           .greeting_stranger = "Who are you?", .greeting_met = "You again."});
        build.soul(SoulRow{.soul_name = "jost", .full_name = "Jost"});
        // No reward and no name are set here, which is what the report turns into "no money, no
        // text written yet". The second quest sets both, so the two lines show both forms.
        build.quest(QuestRow{.quest_id = "h1", .kind = "find", .giver_soul = "hana", .giver_name = "Hana",
                             .item_name = "sack", .chain_id = "mill", .chain_order = 1});
        build.quest(QuestRow{.quest_id = "h2", .kind = "find", .giver_soul = "hana", .giver_name = "Hana",
                             .item_name = "stone", .reward_groschen = 12, .name = "Millstone", .chain_id = "mill",
                             .chain_order = 2});
        // Given by jost and outside any chain, so it serves as a quest that exists but is not
        // hana's.
        build.quest(QuestRow{.quest_id = "j1", .kind = "find", .giver_soul = "jost", .item_name = "hat"});
        build.relation("hana", "jost", "husband");
        build.topic("hana", "mill", "The mill", "It grinds.");
        build.kb_owner("hana", "hana");
        for (int i = 0; i < 20; ++i) {
            char sha[8];
            // The key is the loop index plus one in hex, from "01" to "14" for the twenty items.
            // It ties each answer to its vector, so both calls must get the same text.
            std::snprintf(sha, sizeof sha, "%02x", i + 1);
            build.kb_item(testing::KnowledgeRowSpec{.owner = "hana", .item_id = "item" + std::to_string(i),
                                                     .answer = "Answer " + std::to_string(i) + ".",
                                                     .answer_sha = sha});
            // Each answer points along its own axis of a 32-value vector, so no two answers are
            // alike. The loop bound must stay at or below 32, or the index would run past the end.
            std::vector<float> v(32, 0.0f);
            v[static_cast<size_t>(i)] = 1.0f;
            build.vector(sha, v);
        }
        testing::write_file(world, "Bohemia, 1403.");
    }

    // The two paths below are built from this member, and members are initialised in the order
    // they are declared, so it has to stay first.
    testing::TempDir dir;
    std::filesystem::path db = dir / "npcs.sqlite";
    std::filesystem::path world = dir / "setting.txt";

    std::vector<std::string> with_db(std::vector<std::string> args) const {
        // The paths go in front and the test's own arguments keep their order behind them.
        args.insert(args.begin(), {"--personas", db.string(), "--world", world.string()});
        return args;
    }
};

TEST_F(SoulReportTest, TextReport) {
    const auto run = run_app(with_db({"--soul", "hana"}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string& out = run.out;
    EXPECT_NE(out.find("soul:       hana\nname:       Hana Kral\noccupation: Miller (peasant)\n"
                       "place:      Talmberg, Sasau\nbio:        not written yet\ncard:       not written yet\n"
                       "kin:        1 named\ntrust:      open\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ask:        mill (The mill) It grinds.\n"), std::string::npos);
    EXPECT_NE(out.find("quest:      h1, asks for sack (Hana -> , no money, no text written yet, link 1 of mill)\n"),
              std::string::npos);
    // Only one quest is shown as the chosen one; the soul's other quest follows under "also:".
    // Without a record or --quest the first link of the chain is chosen.
    EXPECT_NE(out.find("also:       h2, asks for stone (Hana -> , 12 groschen, 'Millstone', link 2 of mill)\n"),
              std::string::npos);
    EXPECT_NE(out.find("\n--- character sheet, "), std::string::npos);
    EXPECT_NE(out.find("\n--- what they say first ---\n  to a stranger:            Who are you?\n"
                       "  to somebody they have met: You again.\n"),
              std::string::npos);

    // The greetings are still listed with this switch, but under a heading that says they are not
    // used.
    const auto generated = run_app(with_db({"--soul", "hana", "--generated-greetings"}));
    EXPECT_NE(generated.out.find("--- what they say first (NOT SAID: written greetings are off) ---"),
              std::string::npos);
    const auto jost = run_app(with_db({"--soul", "jost"}));
    // A soul with no written greetings gets no such section at all, not an empty one.
    EXPECT_EQ(jost.out.find("what they say first"), std::string::npos);
    EXPECT_NE(jost.out.find("place:      (none that is a real place), \n"), std::string::npos);
}

TEST_F(SoulReportTest, QuestChoice) {
    const auto own = run_app(with_db({"--soul", "hana", "--quest", "h2", "--before", "truth"}));
    ASSERT_EQ(own.exit_code, 0) << own.err;
    // Both quests are still printed, but naming h2 moves it ahead of the earlier link h1.
    EXPECT_LT(own.out.find("h2, asks for stone"), own.out.find("h1, asks for sack"));
    EXPECT_NE(own.out.find("quest:      h2"), std::string::npos);

    // The two souls are related in the fixture, yet kinship does not make hana a party to jost's
    // quest.
    const auto other = run_app(with_db({"--soul", "hana", "--quest", "j1"}));
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.err, "ostrevane_app: hana is not party to quest j1\n");

    // With no quest named the choice falls on h1, the first link of its chain, so there is no
    // earlier scene for --before to describe.
    const auto before = run_app(with_db({"--soul", "hana", "--before", "lied"}));
    EXPECT_EQ(before.exit_code, 1);
    EXPECT_EQ(before.err, "ostrevane_app: quest h1 follows nothing; --before has no scene to speak of\n");

    // With h1 done and h2 taken on, the sheet talks about h2, and so does
    // everything the command line says of the quest.
    const auto memory = dir / "record.txt";
    testing::write_file(memory, "BRIDGE state npc=hana met=2 quests=h1:d,h2:a\n");
    // The same --before would be refused for h1, as shown above, so success here also proves that
    // the record moved the choice to h2.
    const auto current = run_app(with_db({"--soul", "hana", "--memory", memory.string(), "--before", "truth"}));
    ASSERT_EQ(current.exit_code, 0) << current.err;
    EXPECT_NE(current.out.find("quest:      h2"), std::string::npos) << current.out;
}

// The scene named with --before is done, and ended the way it names: a lie
// rules out a later scene that needs the truth, so it is not offered.
TEST_F(SoulReportTest, BeforeSaysHowTheSceneBeforeEnded) {
    {
        // This opens the database that the fixture already filled and adds a third soul to it. The
        // block ends the builder's life before the first run.
        PersonaDbBuilder build(db);
        build.soul(SoulRow{.soul_name = "eva", .full_name = "Eva"});
        build.quest(QuestRow{.quest_id = "e1", .kind = "find", .giver_soul = "eva", .giver_name = "Eva",
                             .item_name = "sack", .chain_id = "well", .chain_order = 1});
        // The second link is offered only if the scene before it ended in "truth", which is the
        // condition the three runs below try out.
        build.quest(QuestRow{.quest_id = "e2", .kind = "find", .giver_soul = "eva", .giver_name = "Eva",
                             .item_name = "rope", .offer = "Bring me a rope.", .chain_id = "well",
                             .chain_order = 2, .after_how = "truth"});
    }
    const std::string offered = "help:       (the offer) Bring me a rope.\n";
    const auto truth = run_app(with_db({"--soul", "eva", "--quest", "e2", "--before", "truth"}));
    ASSERT_EQ(truth.exit_code, 0) << truth.err;
    EXPECT_NE(truth.out.find(offered), std::string::npos) << truth.out;

    const auto lied = run_app(with_db({"--soul", "eva", "--quest", "e2", "--before", "lied"}));
    // A lie is a valid ending, so the run succeeds and merely leaves the offer out.
    ASSERT_EQ(lied.exit_code, 0) << lied.err;
    EXPECT_EQ(lied.out.find(offered), std::string::npos) << lied.out;

    // Without --before the first scene is not done, so the second waits.
    const auto waiting = run_app(with_db({"--soul", "eva", "--quest", "e2"}));
    EXPECT_EQ(waiting.out.find(offered), std::string::npos) << waiting.out;
}

TEST_F(SoulReportTest, Refusals) {
    const auto unknown = run_app(with_db({"--soul", "nobody"}));
    EXPECT_EQ(unknown.exit_code, 1);
    // An unknown soul is an answer to the question asked, so it goes to standard output, unlike
    // the errors below, though the exit code is still 1.
    EXPECT_EQ(unknown.out, "nobody is not in " + testing::quoted_path(db) + "\n");

    // The quote and the backslash would break the document if they were not escaped, so parsing it
    // and getting the same name back checks both directions.
    const auto json = run_app(with_db({"--soul", "no\"bo\\dy", "--json"}));
    EXPECT_EQ(json.exit_code, 1);
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["found"], false);
    EXPECT_EQ(doc["soul"], "no\"bo\\dy");

    const auto missing = run_app({"--personas", (dir / "gone.sqlite").string(), "--soul", "hana"});
    EXPECT_EQ(missing.exit_code, 1);
    // Only the start is compared, because the reason after the colon is not pinned down here.
    EXPECT_EQ(missing.err.rfind("ostrevane_app: cannot read " + testing::quoted_path(dir / "gone.sqlite") + ": ", 0), 0u)
        << missing.err;

    const auto text = dir / "text.sqlite";
    testing::write_file(text, "no database at all, but long enough to be read as one");
    const auto not_db = run_app({"--personas", text.string(), "--soul", "hana"});
    EXPECT_EQ(not_db.exit_code, 1);
    EXPECT_EQ(not_db.err,
              "ostrevane_app: " + testing::quoted_path(text) + " is not a persona database: file is not a database\n");
    const auto other = dir / "other.sqlite";
    // The file is a sound database with a single table taken away, so it passes as SQLite and
    // fails only when that table is read.
    testing::PersonaDbBuilder(other).exec("DROP TABLE npc");
    const auto no_npc = run_app({"--personas", other.string(), "--soul", "hana"});
    EXPECT_EQ(no_npc.err, "ostrevane_app: " + testing::quoted_path(other) + " is not a persona database: no such table: npc\n");

    const auto memory = dir / "memory.txt";
    // The record is well formed but belongs to the other soul; using it would give hana somebody
    // else's meetings, so the run is refused.
    testing::write_file(memory, "BRIDGE state npc=jost met=3\n");
    const auto record = run_app(with_db({"--soul", "hana", "--memory", memory.string()}));
    EXPECT_EQ(record.exit_code, 1);
    EXPECT_EQ(record.err, "ostrevane_app: " + memory.string() + " is a record of \"jost\", not hana\n");
}

TEST_F(SoulReportTest, ReadThatNeverEndsIsStoppedWithAClearMessage) {
    // A table replaced by a view without end that never yields a row.
    const auto hostile = dir / "hostile.sqlite";
    testing::PersonaDbBuilder build(hostile);
    // The soul must exist, or the run would end with the unknown-soul answer before it reached the
    // endless read.
    build.soul(SoulRow{.soul_name = "hana", .full_name = "Hana Kral"});
    build.exec("DROP TABLE npc_routine");
    // The counter starts at 1 and only grows, so n = 0 never holds and SQLite keeps working inside
    // one step without handing back a row. A check made between rows would never get its turn, so
    // the time limit has to interrupt the query itself.
    build.exec(
        "CREATE VIEW npc_routine AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT 'hana' AS "
        "soul_name, n AS pos_x, n AS pos_y, 0 AS pos_z FROM r WHERE n = 0");
    build.close();
    const auto run = run_app({"--personas", hostile.string(), "--world", world.string(), "--soul", "hana"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "ostrevane_app: cannot read " + testing::quoted_path(hostile) +
                           ": a read took longer than 3 s and was stopped; the file may be damaged\n");
}

TEST_F(SoulReportTest, JsonReport) {
    // Hour 19 has to come out as "evening", and --met has to switch the greeting from the
    // stranger's line to "You again.".
    const auto run = run_app(with_db({"--soul", "hana", "--json", "--hour", "19", "--met"}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto doc = nlohmann::ordered_json::parse(run.out);
    EXPECT_EQ(doc["found"], true);
    EXPECT_EQ(doc["soul"], "hana");
    EXPECT_EQ(doc["daypart"], "evening");
    EXPECT_EQ(doc["met"], true);
    EXPECT_EQ(doc["world"], "Bohemia, 1403.");
    EXPECT_EQ(doc["quest"]["id"], "h1");
    EXPECT_EQ(doc["greeting"], "You again.");

    // A save record of the soul counts its meetings.
    const auto memory = dir / "memory.txt";
    testing::write_file(memory, "BRIDGE state npc=hana met=3\n");
    // There is no --met here, so the value can come only from the three meetings in the record.
    const auto remembered = run_app(with_db({"--soul", "hana", "--json", "--memory", memory.string()}));
    ASSERT_EQ(remembered.exit_code, 0) << remembered.err;
    EXPECT_EQ(nlohmann::json::parse(remembered.out)["met"], true);
}

TEST_F(SoulReportTest, AskRanksTheLine) {
    ASSERT_TRUE(std::filesystem::exists(kEmbedModel)) << "build the fixture_gguf target";
    const auto run = run_app(with_db({"--soul", "hana", "--ask", "Where is the mill?", "--embed-gguf", kEmbedModel}));
    ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
    const std::string& out = run.out;
    EXPECT_NE(out.find("\n--- \"Where is the mill?\" ---\n"), std::string::npos);
    // Only hana was given knowledge in the fixture, hence one soul, although the database holds
    // two.
    EXPECT_NE(out.find("knowledge:  1 souls with items, found by tiny-embed.gguf"), std::string::npos) << out;
    EXPECT_NE(out.find("knows 20 things, read in "), std::string::npos);
    // The tiny model puts every line close to the stock asks, so whether this
    // one offers help is not asserted here.
    EXPECT_NE(out.find("offers help: "), std::string::npos);
    // Twenty items are known but just eight are listed, so this pins the length of the ranked list
    // without saying which items are on it.
    EXPECT_EQ(count_of(out, " open      item"), 8u);
    EXPECT_NE(out.find("ranked in "), std::string::npos);
    EXPECT_NE(out.find("knowledge:  asking\ndirection:  "), std::string::npos) << out;
    // The direction is the last thing printed and is closed by a bracket, so this ending shows
    // that the report ran to its end.
    EXPECT_TRUE(out.ends_with("]\n")) << out;

    // This line is taken as an offer of help, so the direction turns to the soul's own quest h1
    // instead of to asking for knowledge.
    const auto help = run_app(with_db({"--soul", "hana", "--ask", "What ails you?", "--embed-gguf", kEmbedModel}));
    EXPECT_NE(help.out.find("offers help: yes ("), std::string::npos);
    EXPECT_NE(help.out.find("direction:  quest h1\n  [They are offering to help, and you have something to ask."),
              std::string::npos)
        << help.out;
}

TEST_F(SoulReportTest, AskWithoutKnowledgeFails) {
    // The persona database itself stays whole. Only the vectors beside it are gone, and without
    // them a question cannot be matched to answers.
    std::filesystem::remove(dir / "npcs-vectors.sqlite");
    const auto run = run_app(with_db({"--soul", "hana", "--ask", "Hello"}));
    EXPECT_EQ(run.exit_code, 1);
    // The reason is printed on standard output with the rest of the report, while the failure
    // shows in the exit code.
    EXPECT_NE(run.out.find("knowledge:  " + db.string() +
                           " no npcs-vectors.sqlite beside it, so every soul answers from the sheet alone\n"),
              std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace ostrevane
