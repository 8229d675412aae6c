// Game mode reads a soul's sheet as each conversation begins: a database that
// cannot be read then neither turns a known soul into a stranger nor goes
// unsaid.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>

#include "app/conversation/game_run.h"
#include "app/souls/persona_db.h"
#include "app/souls/sheet.h"
#include "tests/support/persona_db.h"
#include "tests/support/temp_dir.h"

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

TEST(GamePersonas, LockedDatabaseKeepsTheSheetReadEarlierAndIsSaidOnce) {
    TempDir dir("ostrevane-personas");
    const std::filesystem::path file = dir / "npcs.sqlite";
    {
        PersonaDbBuilder build(file);
        SoulRow anna;
        anna.soul_name = "anna";
        anna.full_name = "Anna Mlynarova";
        anna.given = "Anna";
        anna.greeting_stranger = "Who are you, then?";
        build.soul(anna);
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

}  // namespace
}  // namespace ostrevane::testing
