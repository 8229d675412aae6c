#pragma once

// How far a soul trusts the player, and the gate its own errand puts in front
// of what it knows.

#include <cstdint>
#include <string_view>

namespace ostrevane {

// 0 open, 1 friendly, 2 confided.
bool trust_allows(int32_t level, std::string_view word);
std::string_view trust_word(int32_t level);

// 0 open, 1 asking, 2 owed, 3 shut.
std::string_view gate_word(int32_t gate);

}  // namespace ostrevane
