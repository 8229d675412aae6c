// Game mode's hook bodies and the Lua of the hook files.

#include <gtest/gtest.h>

#include "app/conversation/game_run.h"
#include "app/conversation/mod_lua.h"
#include "app/conversation/tests/session_fixture.h"
#include "app/game/log_follower.h"
#include "app/souls/persona_db.h"
#include "tests/support/kcd_log.h"
#include "tests/support/persona_db.h"

namespace ostrevane::testing {
namespace {

// Each timing is a copy of an earlier one with a field or two changed, so a differing report line
// can be traced to that field. The last argument, 2.0, is the prefill time in seconds above which
// a slow prefill is warned about when no speed is given.
TEST(TimingReport, LinesFollowTheCostOfTheReply) {
    struct Case {
        const char* name;
        Timing timing;
        double speed;
        std::string expected;
    };
    // At 100 tokens a second, 2.0 s of prefill covers 200 tokens. The other 800 of the 1000 must
    // have been cached, and walking them would have cost 8.00 s.
    Timing plain;
    plain.prompt_tokens = 1000;
    plain.prompt_seconds = 2.0;
    plain.output_tokens = 40;
    plain.output_seconds = 1.5;
    Timing aside = plain;
    aside.stood_aside_seconds = 3.0;
    aside.prompt_seconds = 0.5;
    Timing little_aside = aside;
    // Small enough that the report leaves the waiting out, unlike the 3.0 s above.
    little_aside.stood_aside_seconds = 0.05;
    Timing guessed = little_aside;
    guessed.guessed = true;
    // A reported count of zero takes the place of the estimate, so the warning is expected even
    // though a speed is given and 0.5 s would suggest a cache hit.
    guessed.cached_tokens = 0;
    Timing slow = plain;
    // Just over the 2.0 limit. With a speed of 0 no cached share can be estimated, so only the
    // time itself can raise the warning.
    slow.prompt_seconds = 2.5;
    const Case cases[] = {
        {"estimated cache", plain, 100.0,
         "    [prefill 1000 tok in 2.00s, 40 tok out in 1.50s]\n"
         "    [800 of those 1000 tokens were already cached, saving 8.00s]\n"},
        {"stood aside", aside, 0.0,
         "    [prefill 1000 tok in 0.50s, 40 tok out in 1.50s, stood aside 3.00s while the voice spoke]\n"},
        {"guessed, nothing reused", guessed, 100.0,
         "    [prefill 1000 tok in 0.50s, 40 tok out in 1.50s, paid ahead of the press: guessed]\n"
         "    [warning: none of those 1000 tokens was reused -- that is the whole prompt walked again]\n"},
        {"slow without speed", slow, 0.0,
         "    [prefill 1000 tok in 2.50s, 40 tok out in 1.50s]\n"
         "    [warning: that prefill is too slow to be a cache hit]\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(timing_report(c.timing, c.speed, 2.0), c.expected) << c.name;
}

// Leading, trailing and doubled commas must not yield an empty id in the set.
TEST(SwitchedOff, EmptyPiecesAreDropped) {
    EXPECT_EQ(switched_off("q1,,q2"), (std::set<std::string>{"q1", "q2"}));
    EXPECT_EQ(switched_off(""), std::set<std::string>{});
    EXPECT_EQ(switched_off(",q3,"), (std::set<std::string>{"q3"}));
}

TEST(SkippedCheck, AnnouncesEachPendingSkipOnceAndLeavesTheEvents) {
    TempDir dir("ostrevane-skip");
    KcdLog log(dir / "kcd.log");
    log.line("start");
    LogFollower follower(log.path());
    GameRun run;
    run.follower = &follower;
    // Written after the follower is made, so all three are pending when the check first runs.
    log.bridge("skipped turn=3").bridge("skipped turn=4").bridge("skipped turn=5");

    ::testing::internal::CaptureStdout();
    // One call announces every pending skip. The second call finds the same events still there but
    // must stay silent, which is why the run counts what it has announced.
    EXPECT_TRUE(skipped_check(run, 5));
    EXPECT_FALSE(skipped_check(run, 6));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.skips_announced, 3);
    std::size_t count = 0;
    for (std::size_t at = out.find("-- the player skipped the line; the voice is hushed\n"); at != std::string::npos;
         at = out.find("-- the player skipped", at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
    // The check only peeks: taking the events here still yields all three.
    EXPECT_EQ(follower.take().size(), 3u) << "the events stay for the game loop";
}

// A soul missing from the database still gets a persona with a sheet, not an empty result. With an
// empty record, the known soul greets as to a stranger.
TEST(PersonaLoader, UnknownSoulIsAStrangerAndAKnownOneTakesTheSavesFacts) {
    TempDir dir("ostrevane-loader");
    {
        // The inner scope destroys the builder before the same file is opened for reading below.
        PersonaDbBuilder builder(dir / "npcs.sqlite");
        SoulRow soul;
        soul.soul_name = "anna";
        soul.full_name = "Anna Mlynarova";
        soul.given = "Anna";
        soul.gender = "female";
        soul.greeting_stranger = "Who are you?";
        builder.soul(soul);
    }
    PersonaDb db(dir / "npcs.sqlite");
    GameSettings args;
    GameRun run;
    run.db = &db;
    run.settings = &args;
    const PersonaLoader loader = make_persona_loader(run);
    const std::optional<Persona> stranger = loader("nobody", Approach{}, "", SoulRecord{});
    ASSERT_TRUE(stranger.has_value());
    EXPECT_FALSE(stranger->sheet.empty());
    const std::optional<Persona> anna = loader("anna", Approach{}, "", SoulRecord{});
    ASSERT_TRUE(anna.has_value());
    EXPECT_NE(anna->name.find("Anna"), std::string::npos);
    EXPECT_EQ(anna->greeting, "Who are you?");
}

TEST(ModLua, EveryHookTextIsValidLuaForAnyText) {
    // Mixes quotes, backslashes, line ends and control bytes. The 0x7f is joined on separately
    // because a 9 written straight after it would be read as part of the hex escape; the digit
    // matters, since a short decimal escape in Lua would swallow it too.
    const std::string nasty = std::string("say \"hi\" \\ there\r\nnew line\ttab \x01\x1f end 9") + '\x7f' + "9";
    EXPECT_TRUE(lua_valid(say_heard_lua(nasty, false)));
    EXPECT_TRUE(lua_valid(say_heard_lua(nasty, true)));
    EXPECT_TRUE(lua_valid(say_heard_lua("", true)));
    EXPECT_TRUE(lua_valid(say_deaf_lua()));
    EXPECT_TRUE(lua_valid(spoken_lua("npc")));
    EXPECT_TRUE(lua_valid(quest_set_warning_lua()));
    EXPECT_EQ(spoken_lua("zezaz"), "Ostrevane.Spoken(\"zezaz\")");
    // Pins the exact escaping: the quote, the backslash and the newline each become a
    // two-character Lua escape, and the flag is passed as a bare boolean.
    EXPECT_EQ(say_heard_lua("a\"b\\c\nd", true), "Ostrevane.SayHeard(\"a\\\"b\\\\c\\nd\", true)");
}

class HookFiles : public SessionTest {};

// Takes the same escaping through the Session, from the talk button to the hook the mod would run.
TEST_F(HookFiles, HeardTextWithQuotesAndControlBytesGivesValidLua) {
    persona.greeting = "Well?";
    session->set_menu(false);
    begin();
    SessionHooks hooks;
    // The ear has to accept, or listening never starts and the heard text is dropped.
    hooks.listen = [](bool, std::string_view) { return true; };
    session->set_hooks(std::move(hooks));
    BridgeEvent start;
    start.kind = BridgeEvent::Kind::say_start;
    // Any text but "typed" opens the ear.
    start.text = "voice";
    event(start);
    // Marked complete, so it is sent at once and not held back as a partial text might be.
    session->heard("he said \"go\\away\"\r and \x02 left", true);
    const std::string lua = hook(1);
    EXPECT_EQ(lua.rfind("Ostrevane.SayHeard(", 0), 0u);
    EXPECT_TRUE(lua_valid(lua)) << lua;
}

}  // namespace
}  // namespace ostrevane::testing
