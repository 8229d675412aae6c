#pragma once

// The one-shot voice modes: each runs once and its result is the exit code.

#include <filesystem>
#include <string>

#include "app/front/args.h"

namespace ostrevane {

int list_voices_mode(const Args& args);    // --voices
int speak_mode(const Args& args);          // --speak
int hear_mode(const Args& args);           // --hear
int render_mode(const Args& args);         // --render
int bake_phrases_mode(const Args& args);   // --bake-phrases

// The path between double quotes, a double quote or backslash inside escaped
// by a backslash.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace ostrevane
