/*
 * Checks the text and message order sent for one conversation with a soul. The world text and a
 * fixed block of rules form a prefix, the persona's sheet is added to make the system message, and
 * the history and the player's line follow it. The exact wording matters here, because the tests
 * compare lengths and whole sentences.
 */
#include "app/souls/prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrevane {
namespace {

Persona persona_with(std::string sheet, bool met = false) {
    Persona p;
    p.sheet = std::move(sheet);
    p.met = met;
    return p;
}

TEST(WorldPrefix, IsTheWorldThenTheRules) {
    const std::string prefix = world_prefix("Bohemia.");
    // The 8 is the length of "Bohemia." and 1297 that of the fixed rules with their blank lines. A
    // change to the wording changes this number here and in the shared-prefix test.
    EXPECT_EQ(prefix.size(), 8u + 1297u);
    EXPECT_EQ(prefix.rfind("Bohemia.\n\nWhat follows is who you are, one person living in this world. Some", 0), 0u);
    EXPECT_NE(prefix.find("that is still you.\n\nYou are speaking aloud"), std::string::npos);
    EXPECT_NE(prefix.find("does their work.\n\nSometimes a note"), std::string::npos);
    // Thirteen characters of text and two newlines: the prefix brings its own blank line, so the
    // sheet is appended directly.
    EXPECT_EQ(prefix.substr(prefix.size() - 15), "fill the gap.\n\n");
    EXPECT_EQ(world_prefix("").rfind("\n\nWhat follows", 0), 0u);
}

TEST(SystemPrompt, EverySoulSharesTheWorldPrefix) {
    const std::string world = "Bohemia, 1403.";
    const std::string a = system_prompt(world, persona_with("You are a miller."));
    const std::string b = system_prompt(world, persona_with("You are a smith."));
    // 14 + 1297 = 1311 characters must be identical for both souls, so anything that differs
    // between personas has to come after them.
    const std::size_t shared = world.size() + 1297;
    EXPECT_EQ(a.substr(0, shared), b.substr(0, shared));
    EXPECT_EQ(a.substr(0, shared), world_prefix(world));
    EXPECT_EQ(a.substr(shared), "You are a miller.");
    EXPECT_EQ(system_prompt(world, persona_with("")), world_prefix(world));
}

TEST(MakeMessages, SystemThenHistoryThenTheLine) {
    // One system message, three from history and the new line make five. A system note inside the
    // history keeps its role and place.
    const std::vector<Message> history = {{"user", "hi"}, {"assistant", "Well met."}, {"system", "[note]"}};
    const auto messages = make_messages("W.", persona_with("S."), history, "  ");
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].role, "system");
    EXPECT_EQ(messages[0].content, world_prefix("W.") + "S.");
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(messages[i + 1].role, history[i].role);
        EXPECT_EQ(messages[i + 1].content, history[i].content);
    }
    EXPECT_EQ(messages[4].role, "user");
    EXPECT_EQ(messages[4].content, "  ");  // blanks are a line, sent as they stand
}

TEST(MakeMessages, AnEmptyLineAsksForTheGreeting) {
    // With nothing said, the user message becomes a bracketed stage direction, and the persona's
    // met flag chooses between the stranger's and the acquaintance's wording.
    const auto stranger = make_messages("W.", persona_with("S."), {}, "");
    ASSERT_EQ(stranger.size(), 2u);
    EXPECT_EQ(stranger[1].content,
              "[A young man you do not know has walked up and is standing in front of you, waiting for you to "
              "speak. Say the one or two lines you would greet him with.]");

    const auto known = make_messages("W.", persona_with("S.", true), {}, "");
    EXPECT_EQ(known[1].content,
              "[Zezaz, the young man you have spoken to before, has walked up and is standing in front of you, "
              "waiting for you to speak. Say the one or two lines you would greet him with, as somebody who "
              "knows him and remembers what has passed between you.]");
}

}  // namespace
}  // namespace ostrevane
