#pragma once

// Small byte-level readers shared by the game link's parsers. None throws; a
// number that does not fit its type counts as no number.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrevane::game_text {

bool is_space(char c);  // blank, tab, LF, VT, FF, CR

// A decimal floating-point number at the start of `text` (leading white
// space, an optional sign, digits with an optional fraction and exponent),
// with "." as its point whatever the locale. `used` receives the bytes read.
// Nothing when no number stands there, or it is out of range (then
// `out_of_range` is set) or not finite.
std::optional<double> read_number_prefix(std::string_view text, std::size_t* used = nullptr,
                                         bool* out_of_range = nullptr);

// Like strtol in base 10 (leading white space, an optional sign, digits),
// limited to 32 bits. `used` receives the bytes read.
std::optional<int32_t> read_long_prefix(std::string_view text, std::size_t* used = nullptr);

// The leading decimal digits only (no sign, no white space).
std::optional<int32_t> read_digits_prefix(std::string_view text, std::size_t* used = nullptr);

// The part of the day an hour falls in ("night", "morning", "late morning",
// "early afternoon", "late afternoon", "evening"); empty outside 0 to 24.
std::string_view daypart_of(double hour);

}  // namespace ostrevane::game_text
