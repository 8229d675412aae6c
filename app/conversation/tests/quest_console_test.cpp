/*
 * Feeds typed lines to quest_command and compares the answers: the text to show, the Lua for the
 * game when there is something to do, and a short reason. One fixture reads its quests from a
 * small database; the other starts with an empty list that tests fill by hand. Quest numbers are
 * places in the console's list, counted from 1. The console also remembers which quests are off,
 * so a switch changes what later lines in the same test answer; before the first report that is
 * unknown. console_lua then wraps an answer as a chunk for the game's own console.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/conversation/quest_console.h"
#include "app/souls/persona_db.h"
#include "tests/support/lua_check.h"
#include "tests/support/persona_db.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::PersonaDbBuilder;
using testing::QuestRow;
using testing::SoulRow;
using testing::TempDir;

// Rattay: a story of three quests; Talmberg: one quest with a target and a
// title full of characters Lua must not see raw; no settlement: an untitled one.
const char* const kBadTitle = "The \"Bad\" \\ Horse\r\x01 end";

SoulRow soul(std::string name, std::string occupation = "", std::string settlement = "") {
    SoulRow row;
    row.soul_name = std::move(name);
    row.occupation = std::move(occupation);
    row.settlement = std::move(settlement);
    return row;
}

// Item, chain and target stay unset here; in_chain and with_target add the last two. Both take a
// row and return it, so the calls can be nested.
QuestRow quest(std::string id, std::string kind, std::string giver_soul, std::string giver_name,
               std::string name) {
    QuestRow row;
    row.quest_id = std::move(id);
    row.kind = std::move(kind);
    row.giver_soul = std::move(giver_soul);
    row.giver_name = std::move(giver_name);
    row.name = std::move(name);
    return row;
}

// One fixed chain id puts every row passed through here into the same story; order alone decides
// which quest comes after which.
QuestRow in_chain(QuestRow row, int order) {
    row.chain_id = "c1";
    row.chain_order = order;
    return row;
}

QuestRow with_target(QuestRow row, std::string soul, std::string name) {
    row.target_soul = std::move(soul);
    row.target_name = std::move(name);
    return row;
}

// One transaction around the whole build, so SQLite commits once instead of once for each insert.
// The rows are chosen for the gaps they leave: souls without a settlement or an occupation, a
// quest without a title, and only the miller with routine spots.
void build_world(PersonaDbBuilder& db) {
    db.exec("BEGIN");
    db.settlement("p1", "Rattay").settlement("p2", "Talmberg");
    db.soul(soul("miller_rattay", "miller", "Rattay"));
    db.soul(soul("smith_rattay", "smith", "Rattay"));
    db.soul(soul("baker_talm", "baker", "Talmberg"));
    db.soul(soul("hermit"));
    db.soul(soul("widow", "", "Rattay"));
    QuestRow sack = quest("q_sack", "find", "miller_rattay", "Peshek", "The Miller's Sack");
    sack.item_name = "sack of flour";
    db.quest(in_chain(sack, 1));
    db.quest(in_chain(with_target(quest("q_sack2", "deliver", "miller_rattay", "Peshek",
                                        "Flour for the Widow"),
                                  "widow", "Marta"),
                      2));
    db.quest(in_chain(quest("q_sack3", "ask", "smith_rattay", "Kunesh", "Word from the Smith"), 3));
    // The id and the giver's name hold quotes and a backslash as well, since all three strings end
    // up in Lua or in the list.
    db.quest(with_target(quest("q_\"horse\"\\", "find", "baker_talm", "Ludmila \"the Loud\"", kBadTitle),
                         "hermit", "Old Bozhena"));
    db.quest(quest("q_blank", "ask", "hermit", "Old Bozhena", ""));
    // The miller's first spot: the five numbers after the soul come back in the same order in the
    // Lua of /goto 1. The height 30.125 shows there as 30.12, as the tie rounds to the even digit.
    db.exec("INSERT INTO npc_routine VALUES (?1, 480, 720, 1.5, -2.25, 30.125, 1)", {"miller_rattay"});
    db.exec("INSERT INTO npc_routine VALUES (?1, 720, 1200, 100, 200, 0, 1)", {"miller_rattay"});
    db.exec("COMMIT");
}

// The console is built on the database and the database on a file in the folder. The members stand
// in that order so that they are destroyed in reverse, the console first and the folder last.
class QuestConsoleTest : public ::testing::Test {
protected:
    QuestConsoleTest() {
        {
            // The builder's block ends before PersonaDb opens the same file, so the reader finds a
            // finished database.
            PersonaDbBuilder builder(dir_ / "npcs.sqlite");
            build_world(builder);
        }
        db_ = std::make_unique<PersonaDb>(dir_ / "npcs.sqlite");
        console_ = std::make_unique<QuestConsole>(*db_);
    }

    // Every line in a test goes to the same console, so what one line switches the next one sees.
    ConsoleAnswer run(const std::string& line) { return quest_command(*console_, line); }

    TempDir dir_;
    std::unique_ptr<PersonaDb> db_;
    std::unique_ptr<QuestConsole> console_;
};

TEST_F(QuestConsoleTest, ListsTheQuestsGroupedBySettlement) {
    ASSERT_EQ(console_->quests.size(), 5u);
    // A quest stands under its giver's settlement: number 4 is in Talmberg though its target has
    // none, and givers without one come last. Each step down a story indents the title by two
    // spaces, and "after 1" is the number of the quest before it. A deliver without an item shows
    // as "(word)", a find without one shows nothing, and an occupation is added only where the
    // giver has one.
    const std::string expected =
        "Rattay\n"
        "  [ 1] The Miller's Sack -- find (sack of flour); Peshek (miller)  q_sack\n"
        "  [ 2]   Flour for the Widow -- deliver (word); after 1; Peshek (miller) -> Marta  q_sack2\n"
        "  [ 3]     Word from the Smith -- ask; after 2; Kunesh (smith)  q_sack3\n"
        "\n"
        "Talmberg\n"
        "  [ 4] " + std::string(kBadTitle) +
        " -- find; Ludmila \"the Loud\" (baker) -> Old Bozhena  q_\"horse\"\\\n"
        "\n"
        "(no settlement)\n"
        "  [ 5] (untitled ask) -- ask; Old Bozhena  q_blank\n"
        "5 of 5 quests. /goto N puts Zezaz beside N's giver; /goto N target, beside the other party.";
    EXPECT_EQ(run("/quests").text, expected);
    for (const char* alias : {"/q", "/LIST", "/Quests", "  /quests  "}) {
        EXPECT_EQ(run(alias).text, expected) << alias;
    }
}

// A filter is looked for, in any case, in the group label and in the row as printed, which is why
// an id or "[ 2]" works. Rows keep their numbers from the full list, so a number seen in a
// filtered list still fits /goto and /enable.
TEST_F(QuestConsoleTest, FiltersRowsByLineOrGroupLabel) {
    struct Case {
        const char* line;
        const char* text;
    };
    const Case cases[] = {
        // The group label matches, so every row under it shows with its header.
        {"/quests RATTAY",
         "Rattay\n"
         "  [ 1] The Miller's Sack -- find (sack of flour); Peshek (miller)  q_sack\n"
         "  [ 2]   Flour for the Widow -- deliver (word); after 1; Peshek (miller) -> Marta  q_sack2\n"
         "  [ 3]     Word from the Smith -- ask; after 2; Kunesh (smith)  q_sack3\n"
         "3 of 5 quests. /goto N puts Zezaz beside N's giver; /goto N target, beside the other party."},
        {"/q q_blank",
         "(no settlement)\n"
         "  [ 5] (untitled ask) -- ask; Old Bozhena  q_blank\n"
         "1 of 5 quests. /goto N puts Zezaz beside N's giver; /goto N target, beside the other party."},
        {"/q [ 2]",
         "Rattay\n"
         "  [ 2]   Flour for the Widow -- deliver (word); after 1; Peshek (miller) -> Marta  q_sack2\n"
         "1 of 5 quests. /goto N puts Zezaz beside N's giver; /goto N target, beside the other party."},
        {"/q Dragon Slayer", "no quest mentions \"Dragon Slayer\"."},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line).text, c.text) << c.line;
}

// Naming any quest of a story switches the whole story, since 2 and 3 come after 1. The steps
// build on each other: the off list starts unknown, is reported once, and is then kept up by the
// console itself as it answers.
TEST_F(QuestConsoleTest, SwitchingTakesTheWholeStory) {
    ConsoleAnswer answer = run("/enable 2");
    EXPECT_EQ(answer.text,
              "turning on 3 quests: [1] The Miller's Sack, [2] Flour for the Widow, "
              "[3] Word from the Smith (a story goes as a whole)");
    EXPECT_EQ(answer.lua,
              "local n = Ostrevane.QuestSwitch({ \"q_sack\", \"q_sack2\", \"q_sack3\" }, true)\n"
              "return \"quests on: \" .. tostring(n) .. \" changed\"");
    EXPECT_EQ(answer.why, "quests on, 3");
    EXPECT_FALSE(console_->off.has_value()) << "unknown until the mod reports";
    // While the off list is unknown nothing can be called already on, so the same switch is sent
    // again.
    EXPECT_EQ(run("/on 3").lua, answer.lua) << "without a report it asks again";

    // From here the console knows the state: the story and q_blank are off, the horse quest is on.
    console_->set_off({"q_sack", "q_sack2", "q_sack3", "q_blank"});
    EXPECT_EQ(run("/enable word from").why, "quests on, 3");
    EXPECT_EQ(run("/enable 1").text, "3 quests are already on.");
    // Words are looked for in titles only. An id is not a title, and this quest's title is empty,
    // so only its number reaches it.
    EXPECT_EQ(run("/enable q_blank").text,
              "no quest has \"q_blank\" in its title; /quests lists them.");
    EXPECT_EQ(run("/enable 5").text, "turning on 1 quest: [5] (untitled ask)");
    EXPECT_EQ(run("/ON 5").text, "1 quest is already on.");

    answer = run("/Disable \"BAD\"");
    EXPECT_EQ(answer.text, "turning off 1 quest: [4] " + std::string(kBadTitle));
    EXPECT_EQ(answer.lua, "local n = Ostrevane.QuestSwitch({ \"q_\\\"horse\\\"\\\\\" }, false)\n"
                          "return \"quests off: \" .. tostring(n) .. \" changed\"");
    EXPECT_TRUE(console_->is_off("q_\"horse\"\\"));

    // Four and not five: the horse quest is already off, and only quests that change are sent.
    answer = run("/off all");
    EXPECT_EQ(answer.why, "quests off, 4");
    // Once the state is known each row carries "off" or "on" before its title; the listing before
    // any report has neither.
    EXPECT_EQ(run("/quests").text.substr(0, 40), "Rattay\n  [ 1] off The Miller's Sack -- f");
    const std::string listed = run("/quests").text;
    EXPECT_NE(listed.find("5 of 5 quests, 0 on. /goto N"), std::string::npos);
    EXPECT_TRUE(listed.ends_with(
        "other party.\n/enable N or /disable N turns a quest, and the story it belongs to, on or off."));
    EXPECT_NE(run("/enable 5").text.find("[5]"), std::string::npos);
    EXPECT_NE(run("/quests").text.find("\n  [ 4] off The"), std::string::npos);
    EXPECT_NE(run("/quests").text.find("\n  [ 5] on  (untitled ask)"), std::string::npos);
}

// A rejected line has neither Lua nor a reason and leaves the off list alone. One bad number
// rejects the whole line, so 3 is not switched in "3 6". As soon as one word is not a number, the
// whole rest is taken as words of a title, which is how "3 x" and "all 3" are answered. The long
// number fits no integer type and is still answered with its digits as typed.
TEST_F(QuestConsoleTest, SwitchingRejectsWhatIsNotAQuest) {
    struct Case {
        const char* line;
        const char* text;
    };
    const Case cases[] = {
        {"/enable", "which? /enable N (a number off /quests), /enable and a word of the title, or /enable all."},
        {"/off", "which? /disable N (a number off /quests), /disable and a word of the title, or /disable all."},
        {"/enable 0", "\"0\" is not a quest number; /quests lists them, 1 to 5."},
        {"/enable 3 6", "\"6\" is not a quest number; /quests lists them, 1 to 5."},
        {"/enable 99999999999999999999999", "\"99999999999999999999999\" is not a quest number; /quests lists them, 1 to 5."},
        {"/enable 3 x", "no quest has \"3 x\" in its title; /quests lists them."},
        {"/enable all 3", "no quest has \"all 3\" in its title; /quests lists them."},
    };
    // An empty report means that every quest is on. The bare /off would show in this list if it
    // were taken to mean all.
    console_->set_off({});
    for (const Case& c : cases) {
        const ConsoleAnswer answer = run(c.line);
        EXPECT_EQ(answer.text, c.text) << c.line;
        EXPECT_FALSE(answer.lua.has_value()) << c.line;
        EXPECT_TRUE(answer.why.empty()) << c.line;
    }
    EXPECT_TRUE(console_->off->empty()) << "nothing was switched";
}

// The Lua names the soul, the name to show and the routine spots, with times as whole numbers and
// coordinates to two decimals. The giver is the default party; "target", "t" and "holder" choose
// the other one, in any case.
TEST_F(QuestConsoleTest, GotoGoesToAPartyWithItsRoutineSpots) {
    ConsoleAnswer answer = run("/goto 1");
    EXPECT_EQ(answer.lua,
              "return Ostrevane.Teleport(\"miller_rattay\", \"Peshek\", "
              "{ { 480, 720, 1.50, -2.25, 30.12 }, { 720, 1200, 100.00, 200.00, 0.00 } })");
    EXPECT_EQ(answer.why, "to Peshek (miller), giver of 1 The Miller's Sack (miller_rattay)");
    EXPECT_EQ(answer.text, "going " + answer.why + "; 2 routine spots to fall back on");
    // A leading plus is accepted, and naming the giver outright gives the same as leaving the word
    // out.
    EXPECT_EQ(run("/G +1 giver").lua, answer.lua);

    answer = run("/Goto 2 TARGET");
    // The widow has no routine rows, so the table is empty; the text then warns that the jump
    // depends on the game having her loaded.
    EXPECT_EQ(answer.lua, "return Ostrevane.Teleport(\"widow\", \"Marta\", {})");
    EXPECT_EQ(answer.text,
              "going to Marta, the other party of 2 Flour for the Widow (widow); no routine spots "
              "on file, so only if the game has them loaded");

    answer = run("/go 4");
    EXPECT_EQ(answer.lua, "return Ostrevane.Teleport(\"baker_talm\", \"Ludmila \\\"the Loud\\\"\", {})");

    struct Case {
        const char* line;
        const char* text;
    };
    // A number must be whole and within the list, so "3x", 0, 6 and -1 are all refused. The last
    // two rows choose a party that the quest does not have.
    const Case cases[] = {
        {"/goto", "which one? /goto N, with N off /quests."},
        {"/goto 3x", "\"3x\" is not a quest number; /quests lists them, 1 to 5."},
        {"/goto 0", "\"0\" is not a quest number; /quests lists them, 1 to 5."},
        {"/goto 6", "\"6\" is not a quest number; /quests lists them, 1 to 5."},
        {"/goto -1", "\"-1\" is not a quest number; /quests lists them, 1 to 5."},
        {"/goto 1 miller", "\"miller\"? /goto N goes to the giver, /goto N target to the other party."},
        {"/goto 1 t", "The Miller's Sack has no other party: a find is between Zezaz and Peshek alone."},
        {"/goto 5 holder", " has no other party: a ask is between Zezaz and Old Bozhena alone."},
    };
    for (const Case& c : cases) {
        const ConsoleAnswer rejected = run(c.line);
        EXPECT_EQ(rejected.text, c.text) << c.line;
        EXPECT_FALSE(rejected.lua.has_value()) << c.line;
    }
}

TEST_F(QuestConsoleTest, DispatchesCommandsInAnyCaseAndAnswersTheRestWithHelp) {
    const std::string help = quest_help_text();
    EXPECT_EQ(help.substr(0, 10), "commands:\n");
    EXPECT_TRUE(help.ends_with(
        "\nanything else typed here is what Zezaz says to whoever he is talking to."));
    // Ten line breaks make eleven lines, so a command added to the help changes this count.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 10);
    EXPECT_NE(help.find("\n                        the rest of its story"), std::string::npos);

    EXPECT_EQ(run("").text, help);
    EXPECT_EQ(run("   ").text, help);
    EXPECT_EQ(run("/help").text, help);
    EXPECT_EQ(run("/?").text, help);
    // An unknown command is quoted back as it was typed, case kept, but only its first word: "now"
    // is dropped from "/quit now". The help follows it.
    EXPECT_EQ(run("/").text, "\"/\" is not a command.\n" + help);
    EXPECT_EQ(run("/QUIT").text, "\"/QUIT\" is not a command.\n" + help);
    EXPECT_EQ(run(" /quit now").text, "\"/quit\" is not a command.\n" + help);
    EXPECT_FALSE(run("/quit").lua.has_value());

    // What decides is the first character that is not a blank: a slash there makes a command, and
    // a slash further on is speech.
    EXPECT_TRUE(is_console_command("/q"));
    EXPECT_TRUE(is_console_command(" \t/goto 3"));
    EXPECT_FALSE(is_console_command("hello /q"));
    EXPECT_FALSE(is_console_command(""));
    EXPECT_FALSE(is_console_command("  \t "));
}

TEST_F(QuestConsoleTest, TheGameConsoleGetsLogLinesAndTheWrappedLua) {
    const ConsoleAnswer go = run("/goto 2 t");
    // The Lua of an answer ends in a return, which in Lua must close its block. Put in a function
    // of its own, it can hand back its result while more statements follow. The pcall keeps a
    // failing SendInfoText from losing that result.
    EXPECT_EQ(console_lua(go), "Ostrevane.Log(\"" + go.text + "\")\n"
                               "local said = (function()\n" + *go.lua + "\nend)()\n"
                               "pcall(function() Game.SendInfoText(tostring(said), true, nil, 5) end)\n"
                               "return said\n");

    const std::string listed = console_lua(run("/quests rattay"));
    EXPECT_TRUE(listed.starts_with("Ostrevane.Log(\"Rattay\")\nOstrevane.Log(\"  [ 1] The")) << listed;
    // Five log lines, for the header, three quests and the count, and then the return. With no Lua
    // in the answer there is nothing to run, so the chunk reports "answered".
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 6) << "five lines, no empty one";
    EXPECT_TRUE(listed.ends_with(")\nreturn \"answered\"\n")) << listed;
}

TEST_F(QuestConsoleTest, EveryLuaItMakesIsValidLua) {
    // With everything on, the order of the lines below matters: /disable 4 leaves one quest for
    // /enable all to turn on, so both make Lua.
    console_->set_off({});
    std::vector<std::string> chunks;
    for (const char* line : {"/quests", "/goto 4", "/goto 4 t", "/disable 4", "/enable all",
                             "/disable all", "/goto 1", "/help", "/nonsense", "/enable 9"}) {
        const ConsoleAnswer answer = run(line);
        if (answer.lua) chunks.push_back(*answer.lua);
        // Wrapped even when the answer has no Lua of its own, since its text still has to become
        // valid string literals.
        chunks.push_back(console_lua(answer));
    }
    // Names, ids and titles with every byte that could end a string early.
    const std::string nasty = "a\"b\\c\nd\re\x01\x1f\x7f" "0\\";
    chunks.push_back(teleport_lua(nasty, nasty, {RoutineSpot{1, 2, 0.5, 0.25, 0.125}}));
    chunks.push_back(console_lua(ConsoleAnswer{nasty + "\n" + nasty, std::nullopt, nasty}));
    chunks.push_back(console_lua(ConsoleAnswer{nasty, "return 1", "x"}));
    // A check that passed everything would make the loop below prove nothing. So where one can be
    // run, it must first refuse a string with a raw line break in it.
    if (testing::lua_check_available())
        ASSERT_FALSE(testing::lua_valid("return \"a\nb\"")) << "the check itself must catch a broken string";
    for (const std::string& chunk : chunks) EXPECT_TRUE(testing::lua_valid(chunk)) << chunk;
}

// The largest double has 309 digits before its point and 1e300 has 301, so the first spot alone
// needs over 900 characters; a short fixed buffer would cut it off. Infinity and NaN have no
// number literal in Lua and are written as 0.00.
TEST(TeleportLua, HugeCoordinatesAreWrittenWhole) {
    const double big = std::numeric_limits<double>::max();
    const std::string lua = teleport_lua("s", "n", {RoutineSpot{0, 1440, big, -big, 1e300},
                                                    RoutineSpot{0, 0, std::numeric_limits<double>::infinity(),
                                                                std::nan(""), 2.0}});
    EXPECT_TRUE(lua.ends_with(" } })"));
    EXPECT_GT(lua.size(), 900u);
    EXPECT_NE(lua.find(", { 0, 0, 0.00, 0.00, 2.00 }"), std::string::npos) << "no inf or nan in Lua";
    EXPECT_TRUE(testing::lua_valid(lua));
}

// Quests set up directly, for shapes a small database does not show.
QuestListEntry entry(std::string id, std::string after = "", int depth = 0) {
    QuestListEntry quest;
    quest.quest_id = std::move(id);
    quest.kind = "find";
    quest.name = "Quest " + quest.quest_id;
    quest.giver_name = "Giver";
    quest.after_quest_id = std::move(after);
    quest.depth = depth;
    return quest;
}

// The database file does not exist, so the console starts with no quests and tests put in the ones
// they need. The same order of members holds here: folder, database, console.
class QuestShapes : public ::testing::Test {
protected:
    QuestShapes() : db_(dir_ / "missing.sqlite"), console_(db_) {}
    TempDir dir_;
    PersonaDb db_;
    QuestConsole console_;
};

// An empty list gets its own answer, whatever the filter. "All" of nothing counts as already on,
// and the range in the last message reads 1 to 0, as the upper end is the number of quests.
TEST_F(QuestShapes, AnEmptyListAnswersEveryCommand) {
    EXPECT_TRUE(console_.quests.empty());
    EXPECT_EQ(quest_command(console_, "/quests anything").text, "the database has no quests dealt.");
    EXPECT_EQ(quest_command(console_, "/enable all").text, "0 quests are already on.");
    EXPECT_EQ(quest_command(console_, "/goto 1").text,
              "\"1\" is not a quest number; /quests lists them, 1 to 0.");
}

TEST_F(QuestShapes, StoriesFollowLinksBothWaysAndRepeatsCount) {
    // 0 <- 1 <- 2 is one story, 3 <- 4 another, 5 stands alone.
    console_.quests = {entry("a"), entry("b", "a", 1), entry("c", "b", 2),
                       entry("d"), entry("e", "d", 1), entry("f")};
    // Places count from 0 here, not from 1 as in typed lines. Starting at the last quest or at the
    // first gives the same story, in list order; a place past the end gives none.
    EXPECT_EQ(story_of(console_, 2), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(story_of(console_, 0), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(story_of(console_, 5), (std::vector<std::size_t>{5}));
    EXPECT_TRUE(story_of(console_, 6).empty());

    console_.set_off({"d", "e"});
    // Quest d is switched once though it is named twice. The note that a story goes as a whole is
    // left out, because it appears only when more quests are touched than were chosen: here 2
    // against 2, with /enable 2 earlier 3 against 1.
    const ConsoleAnswer twice = quest_command(console_, "/enable 4 4");
    EXPECT_EQ(twice.text, "turning on 2 quests: [4] Quest d, [5] Quest e") << "two chosen, two touched";
    // The report named only d and e, so a, b and c are known to be on; the count covers the story
    // and not just the quest typed.
    const ConsoleAnswer none_off = quest_command(console_, "/enable 1");
    EXPECT_EQ(none_off.text, "3 quests are already on.");
}

// Numbers are padded to two places and no further, so in a list of a hundred the 9 still has one
// space before it and only the last row is wider. The entries have no settlement, so one header
// covers them all.
TEST_F(QuestShapes, TheNumberPieceWidensAtOneHundred) {
    for (int i = 1; i <= 100; ++i) console_.quests.push_back(entry("id" + std::to_string(i)));
    const std::string text = quest_list_text(console_, "");
    EXPECT_NE(text.find("\n  [ 9] Quest id9 -- find; Giver  id9\n"), std::string::npos);
    EXPECT_NE(text.find("\n  [99] Quest id99 -- find; Giver  id99\n"), std::string::npos);
    EXPECT_NE(text.find("\n  [100] Quest id100 -- find; Giver  id100\n"), std::string::npos);
    EXPECT_EQ(text.rfind("(no settlement)\n", 0), 0u);
}

}  // namespace
}  // namespace ostrevane
