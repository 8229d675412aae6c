/*
 * Builds the short Lua snippets that tell the mod what was heard, who has spoken and when its
 * quest data does not match, quoting variable text as Lua strings.
 */
#include "app/conversation/mod_lua.h"

#include "app/conversation/lua_text.h"

namespace ostrevane {

std::string say_heard_lua(std::string_view text, bool complete) {
    return "Ostrevane.SayHeard(" + lua_string(text) + (complete ? ", true)" : ", false)");
}

std::string say_deaf_lua() { return "Ostrevane.SayDeaf()"; }

std::string spoken_lua(std::string_view who) { return "Ostrevane.Spoken(" + lua_string(who) + ")"; }

std::string quest_set_warning_lua() {
    // The nil checks let the snippet pass quietly where Game or its SendInfoText does not exist,
    // instead of raising a Lua error.
    return "if Game ~= nil and Game.SendInfoText ~= nil then\n"
           "\tGame.SendInfoText(" +
           lua_string("[Ostrevane] The game's mod and the conversation app were built from different quest "
                      "data. Errands accepted now will not reach the journal; send the mod again "
                      "(scripts/build_mod.sh).") +
           ", true, nil, 10)\n"
           "end\n";
}

}  // namespace ostrevane
