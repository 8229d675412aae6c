#pragma once

// Which cloned voice a soul speaks in, the game's short code of its voice
// number, and the stock questions with which a player asks for work.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrevane {

struct VoiceCode {
    uint32_t id = 0;         // the game's voice number
    std::string_view code;   // the game's short code of the voice
};

// The built-in table, sorted by voice number.
std::span<const VoiceCode> voice_codes();

// The first entry of the table with the number; empty when there is none.
std::string voice_code_in(std::span<const VoiceCode> table, uint32_t id);
std::string voice_code_for(uint32_t id);

// "mirel" for exactly "female", "tarvo" for anything else.
std::string default_voice_for(std::string_view gender);

// The same soul always gets the same voice; the seed is its soul name.
std::string voice_for_persona(std::string_view gender, std::string_view age_label,
                              std::string_view seed);

uint32_t fnv1a32(std::string_view text);

// The sixteen player questions that offer help, in their fixed order.
extern const std::array<std::string_view, 16> stock_asks;

}  // namespace ostrevane
