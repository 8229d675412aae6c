#pragma once

// Names and keys of the lip-sync scripts the voice writes for the game.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrevane {

// "lip_" + key + "_" + n + ".txt".
std::string lip_file_name(uint32_t key, uint32_t n);

// The key of a spoken line: a hash of the role and the text's words (runs of
// white space count as one space), modulo 524287.
uint32_t line_key(std::string_view role, std::string_view text);

}  // namespace ostrevane
