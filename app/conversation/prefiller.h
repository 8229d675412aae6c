#pragma once

// Has the back end evaluate the system texts that later prompts begin with,
// so that its prompt cache already holds them when the player speaks, and
// measures once how fast uncached prompt text is evaluated.

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "app/models/llm.h"
#include "app/souls/persona.h"

namespace ostrevane {

// What warming the world prefix cost, and the speed probe (an empty Timing
// when no probe ran).
struct WorldWarmup {
    Timing world;
    Timing probe;

    // Tokens evaluated without help from the cache, for the speed; may be 0 or
    // less when nothing can be told.
    int fresh_tokens() const;
    // 0 when the speed cannot be told.
    double tokens_per_second() const;
};

// Not thread-safe: game mode uses it under its loop mutex. Model failures
// pass through unchanged.
class Prefiller {
public:
    // llm must outlive the prefiller.
    Prefiller(Llm& llm, Options options);

    // Warms the world prefix and, when the back end cannot tell what it had
    // cached, probes the speed with text no cache can hold.
    WorldWarmup warm_world(std::string_view world);
    // Warms the world prefix again; no probe.
    Timing prefill_world(std::string_view world);
    // Warms the persona's whole system message unless it is warm already (then
    // an empty Timing, without calling the model).
    Timing prefill_persona(std::string_view world, const Persona& persona);
    // Like prefill_persona, but gives up between the pieces the back end hands
    // over once should_stop says so. True when the persona is warm.
    bool warm_persona(std::string_view world, const Persona& persona, const std::function<bool()>& should_stop);

    bool warmed(const Persona& persona) const;
    // Records the persona's sheet as warm: a chat that began with its whole
    // system message (a guessed opening line) has read it in already.
    void mark_warmed(const Persona& persona);
    void forget();

private:
    Timing prefill(const std::string& system_text);
    Timing prefix_or_chat(const std::string& prefix);

    Llm& llm_;
    Options options_;                // reply_tokens 1: every call only warms
    std::set<std::string> warmed_;   // sheet texts
};

// How many of a call's prompt tokens came from the cache: the back end's own
// count when it gives one, else an estimate from the uncached speed.
int cached_tokens_estimate(const Timing& timing, double tokens_per_second);

}  // namespace ostrevane
