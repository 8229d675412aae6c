#pragma once

// The calls into the mod's script namespace that the conversation's hook
// files carry. Every piece of outside text goes through lua_string.

#include <string>
#include <string_view>

namespace ostrevane {

// Ostrevane.SayHeard("<text>", true|false)
std::string say_heard_lua(std::string_view text, bool complete);
// Ostrevane.SayDeaf()
std::string say_deaf_lua();
// Ostrevane.Spoken("zezaz") or Ostrevane.Spoken("npc")
std::string spoken_lua(std::string_view who);
// The on-screen notice that the mod and the database were built from
// different quest sets; three lines, each ended by a line feed.
std::string quest_set_warning_lua();

}  // namespace ostrevane
