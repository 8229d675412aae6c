// Game mode reads a soul's sheet as each conversation begins: a database that
// cannot be read then neither turns a known soul into a stranger nor goes
// unsaid, and one locked as the run began is tried again.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>

#include "app/conversation/game_run.h"
#include "app/conversation/tests/game_loop_fixture.h"
#include "app/souls/persona_db.h"
#include "app/souls/sheet.h"
#include "tests/support/persona_db.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace ostrevane::testing {
namespace {

// Standard output, kept while it lives.
class Said {
public:
    Said() : old_(std::cout.rdbuf(out_.rdbuf())) {}
    ~Said() { std::cout.rdbuf(old_); }
    std::string take() {
        std::string text = out_.str();
        out_.str("");
        return text;
    }

private:
    std::ostringstream out_;
    std::streambuf* old_;
};

// Anna, with a greeting for a stranger.
void add_anna(PersonaDbBuilder& build) {
    SoulRow anna;
    anna.soul_name = "anna";
    anna.full_name = "Anna Mlynarova";
    anna.given = "Anna";
    anna.greeting_stranger = "Who are you, then?";
    build.soul(anna);
}

TEST(GamePersonas, LockedDatabaseKeepsTheSheetReadEarlierAndIsSaidOnce) {
    TempDir dir("ostrevane-personas");
    const std::filesystem::path file = dir / "npcs.sqlite";
    {
        PersonaDbBuilder build(file);
        add_anna(build);
    }
    PersonaDb db(file, std::chrono::milliseconds(50));
    ASSERT_TRUE(db.is_open()) << db.error();
    GameRun run;
    run.db = &db;
    const PersonaLoader load = make_persona_loader(run);
    const auto persona = [&](const std::string& soul) { return load(soul, Approach{}, "", SoulRecord{}).value(); };

    Said said;
    const Persona anna = persona("anna");
    ASSERT_NE(anna.name, stranger_persona().name);
    const std::string locked =
        "personas: " + quoted_path(file) + " could not be read: the database is locked by another program; ";
    {
        PersonaDbLock lock(file);
        const Persona again = persona("anna");
        EXPECT_EQ(again.name, anna.name);
        EXPECT_EQ(again.sheet, anna.sheet);
        EXPECT_EQ(again.greeting, anna.greeting);
        EXPECT_EQ(persona("bob").name, stranger_persona().name) << "never read, so nothing to fall back on";
        EXPECT_EQ(said.take(), locked + "anna is talked to as read earlier in this run\n");
    }
    EXPECT_EQ(persona("anna").sheet, anna.sheet);
    EXPECT_EQ(said.take(), "");
    // Said again once a read in between has succeeded.
    PersonaDbLock lock(file);
    EXPECT_EQ(persona("bob").name, stranger_persona().name);
    EXPECT_EQ(said.take(), locked + "bob is talked to as a stranger\n");
}

// Locked past the wait as the run began: each conversation's begin tries the
// file again, and the first that finds it readable says so once, talks to
// the soul and gives the quest console the quests.
TEST(GamePersonas, DatabaseLockedAtTheStartIsOpenedAgainAsAConversationBegins) {
    TempDir dir("ostrevane-personas");
    const std::filesystem::path file = dir / "npcs.sqlite";
    {
        PersonaDbBuilder build(file);
        add_anna(build);
        QuestRow quest;
        quest.quest_id = "q_ring";
        quest.giver_soul = "anna";
        quest.item_name = "a ring";
        build.quest(quest);
    }
    std::optional<PersonaDbLock> lock(std::in_place, file);
    PersonaDb db(file, std::chrono::milliseconds(50));
    ASSERT_EQ(db.error(), kPersonaLocked);
    GameLoopParts parts(dir.path(), db);
    parts.llm.pieces = {"Well?"};
    GameRun& run = parts.run;
    Session& session = parts.session;
    session.set_persona_loader(make_persona_loader(run));
    session.set_hooks(make_session_hooks(run));

    // What the loop prints, it prints under the loop mutex.
    Said said;
    const auto talk = [&](const std::string& name) {
        parts.log.begin("anna");
        const bool talking = wait_until(
            [&] {
                std::lock_guard<std::mutex> hold(run.loop_mutex);
                return session.in_conversation() && session.persona().name == name;
            },
            20.0);
        parts.log.left();
        const bool over = wait_until(
            [&] {
                std::lock_guard<std::mutex> hold(run.loop_mutex);
                return !session.in_conversation();
            },
            20.0);
        return talking && over;
    };
    parts.start();
    EXPECT_TRUE(talk(stranger_persona().name)) << "still locked";
    lock.reset();
    EXPECT_TRUE(talk("Anna Mlynarova")) << "the lock has ended";
    EXPECT_TRUE(talk("Anna Mlynarova")) << "and stays ended";
    parts.stop();

    const std::string out = said.take();
    const std::string readable = "personas: " + quoted_path(file) + " can be read now: 1 named souls\n";
    const std::size_t at = out.find(readable);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(readable, at + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("could not be read"), std::string::npos) << out;
    ASSERT_EQ(parts.console.quests.size(), 1u);
    EXPECT_EQ(parts.console.quests[0].quest_id, "q_ring");
    EXPECT_EQ(run.quest_set_hash, db.quest_set_hash());
    EXPECT_FALSE(run.quest_set_hash.empty());
}

}  // namespace
}  // namespace ostrevane::testing
