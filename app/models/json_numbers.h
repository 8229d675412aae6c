#pragma once

// Numbers read from JSON that came from outside (a request, a server's
// reply), checked before they are converted: a value out of its range is an
// error that names its key, never a conversion that overflows.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace ostrevane {

// The whole number at `key` of `object`, or `fallback` when the key is absent
// (or null). Throws std::runtime_error "\"KEY\" must be a whole number from
// LOW to HIGH" for any other value, a fraction or a value out of range.
int64_t json_whole(const nlohmann::json& object, std::string_view key, int64_t fallback, int64_t low,
                   int64_t high);
// The number at `key`, or `fallback`; throws "\"KEY\" must be a finite
// number of at least LOW" unless it is one.
double json_real(const nlohmann::json& object, std::string_view key, double fallback, double low);

}  // namespace ostrevane
