#pragma once

// Readers of option keys and values shared by the synthesis options, the
// per-call options and the exported split function.

#include <cstdint>
#include <string>

namespace ostrevane_tts {

// ASCII lower case with every "-" read as "_".
std::string normalize_option_key(const std::string& key);

// parse_float of the text truncated toward zero into 32 bits; NaN or a value
// outside the 32-bit range gets parse_float's out-of-range error for the text.
int32_t parse_int32_truncated(const std::string& text);

// An unsigned decimal read as a 32-bit strtoul reads it ("-1" gives
// 4294967295). No leading digits: std::invalid_argument "invalid stoul
// argument"; a magnitude beyond 32 bits: std::out_of_range "stoul argument out
// of range".
uint32_t parse_seed(const std::string& text);

}  // namespace ostrevane_tts
