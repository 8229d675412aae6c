#pragma once

// The conversation in the terminal: the player types a line, the soul of the
// character sheet answers sentence by sentence on the screen and, with a
// voice, aloud; every reply is followed by what it cost.

#include <string>
#include <string_view>

#include "app/front/args.h"
#include "app/models/llm.h"
#include "app/souls/persona.h"
#include "app/voice/speaker.h"

namespace ostrevane {

// The sheet of the terminal's soul when --sheet is not given.
std::string_view builtin_sheet();

// The terminal's soul: "Cross-eyed Adam" with the given sheet and the voice of
// --actor.
Persona terminal_persona(const Args& args, std::string sheet);

// Reads lines from standard input until its end or "/quit". speaker may be
// null. A failing model call propagates.
void run_terminal(const Args& args, Llm& llm, const std::string& world, const Persona& persona,
                  Speaker* speaker);

// "    [first audio ..., whole reply ..., prefill ..., ... tok out at ... tok/s...]\n"
std::string timing_line(double first_audio, double whole_reply, const Timing& timing);

}  // namespace ostrevane
