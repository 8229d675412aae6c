#pragma once

// Game mode: follow the game's log, answer the mod through files, and take
// the player's lines and quest commands typed at the console.

#include <string>

#include "app/front/args.h"
#include "app/models/llm.h"
#include "app/voice/speaker.h"

namespace ostrevane {

// Runs until "/quit" (or, with the canned back end, until the game quits).
// speaker may be null. Returns 1 when the game cannot be found, else 0; a
// failing set-up step throws with the message for the user.
int run_with_game(const Args& args, Llm& llm, const std::string& world, Speaker* speaker);

}  // namespace ostrevane
