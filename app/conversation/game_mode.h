#pragma once

// Game mode: follow the game's log, answer the mod through files, and take
// the player's lines and quest commands typed at the console.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/models/llm.h"
#include "app/souls/knowledge.h"
#include "app/voice/speaker.h"

namespace ostrevane {

// What game mode reads of the command line.
struct GameSettings {
    std::string root;   // the game's folder; empty: found by the game link
    std::string user;   // the folder the mod reads; empty: found by the game link
    std::string modid;  // empty: the game link's default
    std::string personas;
    bool mic = true;
    std::filesystem::path stt_model;  // empty: the default speech model
    int64_t rewarm = 0;               // seconds between checks of the world prefix; 0 or less: none
    bool written_greetings = true;
    bool menu = true;
    bool guessing = true;
    bool canned = false;                // the canned back end: the run ends with the game
    double slow_prefill_seconds = 2.0;  // seconds; above it prefix reuse has stopped
    Options options;
    // Opens the knowledge base when the set-up comes to it and reports what
    // it opened; null for none. What it returns must outlive the run. Empty:
    // no knowledge.
    std::function<KnowledgeBase*()> open_knowledge;
};

// Runs until "/quit" (or, with the canned back end, until the game quits).
// speaker may be null. Returns 1 when the game cannot be found, else 0; a
// failing set-up step throws with the message for the user.
int run_with_game(const GameSettings& settings, Llm& llm, const std::string& world, Speaker* speaker);

}  // namespace ostrevane
