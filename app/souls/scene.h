#pragma once

// The closing paragraph of every character sheet: the hour, the weather, where
// the soul is, what it is doing, and how the player who walks up looks.

#include <string>
#include <string_view>

#include "app/game/approach.h"

namespace ostrevane {

// Never empty: the sentence about the player is always there.
std::string scene_text(const Approach& approach, std::string_view clause);

// "night", "morning", "late morning", "early afternoon", "late afternoon",
// "evening"; empty for a negative hour or one past 24.
std::string_view daypart_of(double hour);

// "dry", "drizzly", "pouring with rain"; empty for a negative value.
std::string_view sky_of(double rain);

std::string_view wealth_looks(double charisma);

}  // namespace ostrevane
