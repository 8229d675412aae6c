#pragma once

#include <string>
#include <string_view>

namespace ostrevane {

// The one way outside text (a soul's words, heard speech, names, titles, ids)
// enters the Lua the mod runs: a double-quoted Lua 5.1 string literal in which
// backslash and double quote are escaped, a line feed is "\n", a carriage
// return "\r", and every other control byte "\ddd" (three digits, so a digit
// that follows cannot join it). Other bytes, UTF-8 included, pass unchanged.
std::string lua_string(std::string_view text);

// The quest console's name for the same function.
inline std::string lua_quote(std::string_view text) { return lua_string(text); }

}  // namespace ostrevane
