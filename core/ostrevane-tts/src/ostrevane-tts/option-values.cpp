/*
 * Builds option keys, 32-bit integers and seeds on top of the shared string parsers, adding the
 * range check and exception types that callers rely on.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/option-values.h"

#include <cmath>
#include <stdexcept>

#include "core/ostrevane-utils/string-utils.h"

namespace ostrevane_tts {

std::string normalize_option_key(const std::string& key) {
    std::string out = to_lowercase(key);
    for (char& c : out) {
        if (c == '-') c = '_';
    }
    return out;
}

int32_t parse_int32_truncated(const std::string& text) {
    const float value = parse_float(text);
    // Compared in double: 2147483647 is not a float, and the truncated value
    // must fit.
    const double truncated = std::trunc(static_cast<double>(value));
    // NaN fails both comparisons, so it has its own test; casting it or an outside value would be
    // undefined. "-1.9" gives -1, while "2147483647" rounds to 2147483648 as a float and throws.
    if (std::isnan(value) || truncated < -2147483648.0 || truncated > 2147483647.0)
        throw std::runtime_error("Invalid float string: '" + text + "': stof argument out of range");
    return static_cast<int32_t>(truncated);
}

uint32_t parse_seed(const std::string& text) {
    try {
        return static_cast<uint32_t>(parse_size_t(text));
    } catch (const std::runtime_error& e) {
        // Only the end of the message tells overflow from bad text.
        if (ends_with(e.what(), "stoul argument out of range")) throw std::out_of_range("stoul argument out of range");
        throw std::invalid_argument("invalid stoul argument");
    }
}

}  // namespace ostrevane_tts
