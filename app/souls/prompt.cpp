/*
 * Assembles the message list for one chat request from the world text, a persona and the talk so
 * far. The calls nest: make_messages asks system_prompt for the first message, and that extends
 * world_prefix with the persona's sheet. Nothing is kept between calls; the strings are built
 * afresh from the arguments.
 */
#include "app/souls/prompt.h"

namespace ostrevane {

namespace {

constexpr std::string_view kRules =
    "What follows is who you are, one person living in this world. Some of it is written as a note "
    "about you by name rather than addressed to you; that is still you.\n\n"
    "You are speaking aloud to someone standing in front of you. Reply only with the words you say, "
    "in two or three sentences at most. Never describe what you do, never write your own name before "
    "your words, never say again a line you have already said, and never break character. Never say a "
    "number aloud, not a count of things and not a sum of money: it is a few, a good bunch, a fair "
    "price, what was promised. The only coin is the groschen; never speak of hellers, pennies or any "
    "other. Call the one you are speaking to by a name or a title only if you have been told it; never "
    "invent one for him. Write no dashes; a full stop or a comma does their work.\n\n"
    "Sometimes a note in square brackets follows what they say. They did not say it and cannot see "
    "it: never repeat it, quote it or refer to it. It tells you what has just become true, or what you "
    "know of the thing they asked, or that you know nothing of it, or will not say yet. Use what it "
    "gives only if it answers them, in your own words and with every particular kept; if it does not "
    "answer them, say you cannot help with that, and invent no fact, name or place to fill the gap.";

// Pins the byte length of the joined literals, so an edit that changes it, such as a space lost at
// the seam between two lines, stops the build until the number is changed too.
static_assert(kRules.size() == 1293);

// The square brackets matter: kRules says a bracketed note was not spoken, so this cue reads as a
// note and not as the player's words.
constexpr std::string_view kGreetKnown =
    "[Zezaz, the young man you have spoken to before, has walked up and is standing in front of you, "
    "waiting for you to speak. Say the one or two lines you would greet him with, as somebody who "
    "knows him and remembers what has passed between you.]";

constexpr std::string_view kGreetStranger =
    "[A young man you do not know has walked up and is standing in front of you, waiting for you to "
    "speak. Say the one or two lines you would greet him with.]";

}  // namespace

std::string world_prefix(std::string_view world) {
    std::string prefix;
    // The exact final size, each 2 being one "\n\n": a world of 100 bytes gives 100 + 2 + 1293 + 2
    // = 1397.
    prefix.reserve(world.size() + 2 + kRules.size() + 2);
    prefix.append(world);
    prefix.append("\n\n");
    prefix.append(kRules);
    prefix.append("\n\n");
    return prefix;
}

std::string system_prompt(std::string_view world, const Persona& persona) {
    std::string prompt = world_prefix(world);
    // The sheet must stay last, since bytes that differ between souls would cut the shared prefix
    // short if they came earlier.
    prompt.append(persona.sheet);
    return prompt;
}

std::vector<Message> make_messages(std::string_view world, const Persona& persona,
                                   const std::vector<Message>& history, std::string_view line) {
    std::vector<Message> messages;
    messages.reserve(history.size() + 2);
    messages.push_back({"system", system_prompt(world, persona)});
    messages.insert(messages.end(), history.begin(), history.end());
    std::string content;
    // Only a zero-length line counts as no line; one made of spaces is sent as it stands.
    if (!line.empty()) {
        content = line;
    } else {
        content = persona.met ? kGreetKnown : kGreetStranger;
    }
    messages.push_back({"user", std::move(content)});
    return messages;
}

}  // namespace ostrevane
