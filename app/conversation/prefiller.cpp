/*
 * Warms the back end's prompt cache by sending it a system text with a one-token reply, and keeps
 * the timings of those calls. Prefixes are offered through prefill_prefix first and then run as a
 * chat. Personas already read are remembered in warmed_ until forget() empties it. The world
 * warm-up also yields the speed that cached_tokens_estimate needs when a back end gives no cache
 * count.
 */
#include "app/conversation/prefiller.h"

#include <chrono>
#include <cmath>

#include "app/souls/prompt.h"

namespace ostrevane {

namespace {

// Plain prose that no cache can hold once a fresh nonce stands before it; it
// is there to be counted, not read.
constexpr std::string_view kFiller =
    " The road along the river runs past the mill, where the wheel turns through the"
    " morning and the miller argues with anyone who will stop about the price of grain and the"
    " state of the weir. Past the mill stand the bakers, who rise before the bells and have the"
    " loaves cooling on the sills by the time the carts come in. The"
    " smith keeps his forge at the bend, and he holds opinions on horses, on weather, on the"
    " council and on the proper way to mend a hinge, and he shares them freely with any man"
    " who waits for a shoe. Children run between the stalls, dogs doze by the well,"
    " and the washerwomen sing as they beat the linen on the flat stones at the water's edge."
    " None of this matters to anyone; this paragraph is here to be counted, not read.";

static_assert(kFiller.size() == 740);

// Thrown out of the chat's piece callback to leave the call early. Being a type of its own, it
// lets warm_persona catch its own stop and still pass model failures through.
struct GivenUp {};

Timing empty_timing() { return Timing{}; }

}  // namespace

int WorldWarmup::fresh_tokens() const {
    // The probe begins with the world prefix, taken to be cached by then, so just the difference
    // counts as fresh: 3200 probe tokens after a world of 3000 give 200.
    if (probe.prompt_tokens != 0) return probe.prompt_tokens - world.prompt_tokens;
    if (world.cached_tokens >= 0) return world.prompt_tokens - world.cached_tokens;
    // Zero or below marks an unknown count, which tokens_per_second turns into 0.
    return 0 - world.prompt_tokens;
}

double WorldWarmup::tokens_per_second() const {
    const int fresh = fresh_tokens();
    // The seconds must come from the same call as the tokens: 200 fresh tokens in a probe of 0.5
    // seconds make 400 per second.
    const double seconds =
        (probe.prompt_tokens == 0 && world.cached_tokens >= 0) ? world.prompt_seconds : probe.prompt_seconds;
    if (fresh >= 1 && seconds > 0.0) return fresh / seconds;
    return 0.0;
}

Prefiller::Prefiller(Llm& llm, Options options) : llm_(llm), options_(std::move(options)) {
    options_.reply_tokens = 1;
}

Timing Prefiller::prefill(const std::string& system_text) {
    const std::vector<Message> messages = {{"system", system_text}, {"user", "."}};
    return llm_.chat(messages, options_, [](std::string_view) {});
}

Timing Prefiller::prefix_or_chat(const std::string& prefix) {
    const Timing kept = llm_.prefill_prefix(prefix);
    const Timing chat = prefill(prefix);
    // The first call's timing is preferred when it read anything, since the chat after it may find
    // the prefix cached and look too cheap. A count of 0 there means the chat's timing is the one
    // to report.
    return kept.prompt_tokens > 0 ? kept : chat;
}

WorldWarmup Prefiller::warm_world(std::string_view world) {
    const std::string prefix = world_prefix(world);
    WorldWarmup result;
    result.world = prefix_or_chat(prefix);
    if (result.world.cached_tokens < 0) {
        const auto nonce = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        // The clock reading stands between the prefix and the filler, so a cache can match the
        // prefix but not what follows it.
        const std::string probe = prefix + "\n\n" + std::to_string(static_cast<long long>(nonce)) + std::string(kFiller);
        result.probe = prefill(probe);
    }
    return result;
}

Timing Prefiller::prefill_world(std::string_view world) { return prefix_or_chat(world_prefix(world)); }

Timing Prefiller::prefill_persona(std::string_view world, const Persona& persona) {
    if (warmed(persona)) return empty_timing();
    const std::string system = system_prompt(world, persona);
    // The world and the sheet are held as a prefix of their own first, so a
    // back end whose memory cannot be cut midway keeps them for the next turn.
    llm_.prefill_prefix(system);
    const Timing timing = prefill(system);
    // Marked after the chat has returned, so a call that throws leaves the persona cold and it is
    // tried again.
    warmed_.insert(persona.sheet);
    return timing;
}

bool Prefiller::warm_persona(std::string_view world, const Persona& persona,
                             const std::function<bool()>& should_stop) {
    if (warmed(persona)) return true;
    const std::string system = system_prompt(world, persona);
    llm_.prefill_prefix(system);
    const std::vector<Message> messages = {{"system", system}, {"user", "."}};
    try {
        llm_.chat(messages, options_, [&](std::string_view) {
            // An empty should_stop means the call runs to its end. Giving up leaves the persona
            // unmarked.
            if (should_stop && should_stop()) throw GivenUp{};
        });
    } catch (const GivenUp&) {
        return false;
    }
    warmed_.insert(persona.sheet);
    return true;
}

// The key is the sheet text alone: a persona stays warm under a different world text until
// forget() is called.
bool Prefiller::warmed(const Persona& persona) const { return warmed_.count(persona.sheet) != 0; }

void Prefiller::mark_warmed(const Persona& persona) { warmed_.insert(persona.sheet); }

void Prefiller::forget() { warmed_.clear(); }

int cached_tokens_estimate(const Timing& timing, double tokens_per_second) {
    if (timing.cached_tokens >= 0) return timing.cached_tokens;
    if (tokens_per_second <= 0.0 || timing.prompt_tokens < 1) return 0;
    // Time spent at the uncached speed gives the tokens really evaluated, and the rest must have
    // been cached: 1000 prompt tokens, 0.5 seconds and 400 per second mean 200 evaluated and 800
    // cached. A slower call than the speed predicts gives 0, not a negative count.
    const double evaluated = tokens_per_second * timing.prompt_seconds;
    if (evaluated >= timing.prompt_tokens) return 0;
    return timing.prompt_tokens - static_cast<int>(std::floor(evaluated + 0.5));
}

}  // namespace ostrevane
