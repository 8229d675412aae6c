/*
 * Reads one number from a JSON object and checks it before converting it. Both readers look the
 * key up through the same helper, which treats an absent key, a null and a non-object alike, so
 * the fallback is returned unchecked in these cases.
 */
#include "app/models/json_numbers.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace ostrevane {

namespace {

// Prints a bound without padding zeros: 0.5 stays 0.5, where std::to_string would give 0.500000.
std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

}  // namespace

int64_t json_whole(const nlohmann::json& object, std::string_view key, int64_t fallback, int64_t low,
                   int64_t high) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (value->is_number_unsigned()) {
        const uint64_t number = value->get<uint64_t>();
        // A negative bound cast to unsigned would turn huge, so the sign is tested first: with
        // high at -1 the cast alone would let every number through, and with a negative low every
        // unsigned number is already above it.
        if (high >= 0 && number <= static_cast<uint64_t>(high) &&
            (low < 0 || number >= static_cast<uint64_t>(low))) {
            return static_cast<int64_t>(number);
        }
    } else if (value->is_number_integer()) {
        const int64_t number = value->get<int64_t>();
        if (number >= low && number <= high) return number;
    }
    throw std::runtime_error("\"" + std::string(key) + "\" must be a whole number from " + std::to_string(low) +
                             " to " + std::to_string(high));
}

double json_real(const nlohmann::json& object, std::string_view key, double fallback, double low) {
    const nlohmann::json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (value->is_number()) {
        const double number = value->get<double>();
        if (std::isfinite(number) && number >= low) return number;
    }
    throw std::runtime_error("\"" + std::string(key) + "\" must be a finite number of at least " + shown(low));
}

}  // namespace ostrevane
