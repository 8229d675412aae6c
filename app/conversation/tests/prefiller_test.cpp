/*
 * Checks how prompts are read into the model ahead of a conversation, with a scripted model that
 * records its calls and hands back set timings. A persona's sheet costs one call and is then
 * remembered as warm until forget, so later requests cost none. Warming the world also yields a
 * reading speed, taken from the back end's own cache count or, failing that, from a second probing
 * call. With that speed, cached_tokens_estimate works out how much of a prompt was not read
 * afresh.
 */
#include "app/conversation/prefiller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/souls/prompt.h"
#include "tests/support/scripted_llm.h"

namespace ostrevane {
namespace {

using testing::ScriptedLlm;

// The name is the same whatever the sheet, so the baker and the miller below differ in their
// sheets alone.
Persona persona_with(std::string sheet) {
    Persona p;
    p.name = "Miller";
    p.sheet = std::move(sheet);
    return p;
}

TEST(Prefiller, WarmsEachPersonaOnceUntilForgotten) {
    ScriptedLlm llm;
    llm.pieces = {""};
    Timing t;
    t.prompt_tokens = 300;
    llm.timings = {t};
    Prefiller prefiller(llm, Options{});
    const Persona miller = persona_with("You are a miller.");

    EXPECT_EQ(prefiller.prefill_persona("World.", miller).prompt_tokens, 300);
    ASSERT_EQ(llm.calls.size(), 1u);
    // One token is the shortest reply to ask for: the call is made to have the prompt read, and
    // what comes back does not matter.
    EXPECT_EQ(llm.used_options[0].reply_tokens, 1);
    ASSERT_EQ(llm.calls[0].size(), 2u);
    EXPECT_EQ(llm.calls[0][0].content, system_prompt("World.", miller));
    EXPECT_EQ(llm.calls[0][1].content, ".");

    const Timing again = prefiller.prefill_persona("World.", miller);
    EXPECT_EQ(llm.calls.size(), 1u);
    EXPECT_EQ(again.prompt_tokens, 0);
    // No call was made, so this is an empty Timing; -1 means the cached count is unknown, which is
    // not the same as 0 cached.
    EXPECT_EQ(again.cached_tokens, -1);

    prefiller.forget();
    EXPECT_FALSE(prefiller.warmed(miller));
    prefiller.prefill_persona("World.", miller);
    EXPECT_EQ(llm.calls.size(), 2u);

    // A sheet another call has read in counts as warm without a call of its own.
    const Persona baker = persona_with("You are a baker.");
    prefiller.mark_warmed(baker);
    EXPECT_TRUE(prefiller.warmed(baker));
    EXPECT_EQ(prefiller.prefill_persona("World.", baker).prompt_tokens, 0);
    EXPECT_EQ(llm.calls.size(), 2u);
}

TEST(Prefiller, WarmPersonaGivesUpWhenAsked) {
    ScriptedLlm llm;
    llm.pieces = {""};
    Prefiller prefiller(llm, Options{});
    const Persona miller = persona_with("You are a miller.");
    // A read that is given up must not leave the persona marked as warm, or the next request would
    // skip the work.
    EXPECT_FALSE(prefiller.warm_persona("World.", miller, [] { return true; }));
    EXPECT_FALSE(prefiller.warmed(miller));
    EXPECT_TRUE(prefiller.warm_persona("World.", miller, [] { return false; }));
    EXPECT_TRUE(prefiller.warmed(miller));
    // Already warm, so the answer is true before the wish to stop counts. The two calls are the
    // abandoned read and the completed one.
    EXPECT_TRUE(prefiller.warm_persona("World.", miller, [] { return true; }));
    EXPECT_EQ(llm.calls.size(), 2u);
}

TEST(Prefiller, WorldSpeedFromTheBackEndsOwnCount) {
    ScriptedLlm llm;
    llm.pieces = {""};
    llm.prefix_timing.prompt_tokens = 500;
    llm.prefix_timing.cached_tokens = 400;
    llm.prefix_timing.prompt_seconds = 0.5;
    Prefiller prefiller(llm, Options{});
    // 500 prompt tokens less 400 cached leaves 100 read in 0.5 s, which is 200 a second.
    const WorldWarmup warm = prefiller.warm_world("World.");
    EXPECT_EQ(llm.prefixes, std::vector<std::string>{world_prefix("World.")});
    EXPECT_EQ(llm.calls.size(), 1u);  // no probe
    EXPECT_EQ(warm.probe.prompt_tokens, 0);
    EXPECT_DOUBLE_EQ(warm.tokens_per_second(), 200.0);
}

TEST(Prefiller, WorldSpeedFromAProbeWhenTheCacheCannotBeTold) {
    ScriptedLlm llm;
    llm.pieces = {""};
    Timing world, probe;
    world.prompt_tokens = 1200;
    probe.prompt_tokens = 1400;
    probe.prompt_seconds = 1.0;
    llm.timings = {world, probe};
    Prefiller prefiller(llm, Options{});
    const WorldWarmup warm = prefiller.warm_world("World.");
    ASSERT_EQ(llm.calls.size(), 2u);
    const std::string& probe_text = llm.calls[1][0].content;
    // The probe opens with the very text just read, so only its tail is new: 1400 - 1200 = 200
    // tokens in 1.0 s.
    EXPECT_EQ(probe_text.rfind(world_prefix("World.") + "\n\n", 0), 0u);
    EXPECT_EQ(warm.fresh_tokens(), 200);
    EXPECT_DOUBLE_EQ(warm.tokens_per_second(), 200.0);

    // A back end that reports nothing: no speed.
    ScriptedLlm silent;
    silent.pieces = {""};
    EXPECT_EQ(Prefiller(silent, Options{}).warm_world("World.").tokens_per_second(), 0.0);
}

// At 100 tokens a second, 2 s accounts for 200 fresh tokens, so 800 of the 1000 were cached. At
// 600 a second it would be 1200, more than the prompt holds, and the estimate stops at 0. An
// unknown speed also gives 0, and a count from the back end overrides the sum.
TEST(Prefiller, CachedTokensEstimate) {
    Timing t;
    t.prompt_tokens = 1000;
    t.prompt_seconds = 2.0;
    EXPECT_EQ(cached_tokens_estimate(t, 100.0), 800);
    EXPECT_EQ(cached_tokens_estimate(t, 600.0), 0);
    EXPECT_EQ(cached_tokens_estimate(t, 0.0), 0);
    t.cached_tokens = 12;
    EXPECT_EQ(cached_tokens_estimate(t, 100.0), 12);
}

}  // namespace
}  // namespace ostrevane
