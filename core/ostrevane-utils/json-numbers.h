#pragma once

// Whole numbers read from JSON files that came from outside. The JSON
// library converts a number to a narrower type with a plain cast, which is
// undefined for a float out of the type's range and wraps an integer; these
// helpers check the range first.

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace ostrevane {

// The value as an `Int` the way the JSON library converts it (integers as
// they are, floats cut toward zero, booleans 0 or 1, any other type the
// library's type error), or nothing when the number does not fit the type.
template <class Int>
std::optional<Int> json_whole_number(const nlohmann::json& value) {
    static_assert(std::numeric_limits<Int>::is_integer && std::numeric_limits<Int>::is_signed);
    constexpr auto low = std::numeric_limits<Int>::min();
    constexpr auto high = std::numeric_limits<Int>::max();
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(high)) return std::nullopt;
    } else if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        if (n < low || n > high) return std::nullopt;
    } else if (value.is_number_float()) {
        const double cut = std::trunc(value.get<double>());
        // -low is 2^31 or 2^63, exact as a double (high is not, for 64 bits).
        if (!(cut >= static_cast<double>(low) && cut < -static_cast<double>(low))) return std::nullopt;
        return static_cast<Int>(cut);
    }
    return value.get<Int>();
}

}  // namespace ostrevane
