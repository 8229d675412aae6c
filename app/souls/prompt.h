#pragma once

// The chat input of every request made on behalf of a soul. Every system
// message begins with the same bytes, world_prefix of the world text, so that
// a back end can keep that prefix evaluated once for all souls.

#include <string>
#include <string_view>
#include <vector>

#include "app/models/llm.h"
#include "app/souls/persona.h"

namespace ostrevane {

// The world text, a blank line, the standing rules of speech, a blank line.
std::string world_prefix(std::string_view world);

// world_prefix of the world followed directly by the persona's sheet.
std::string system_prompt(std::string_view world, const Persona& persona);

// The system message, the history copied unchanged, then the line as the user
// message; an empty line asks for the soul's greeting instead.
std::vector<Message> make_messages(std::string_view world, const Persona& persona,
                                   const std::vector<Message>& history, std::string_view line);

}  // namespace ostrevane
