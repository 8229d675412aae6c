/*
 * Reads numbers from the start of a text and names the part of the day for an hour. The number
 * readers report failure by an empty optional and then leave `used` untouched, so a caller must
 * check the result before using the count. Both integer readers share one digit loop and differ
 * only in whether white space and a sign may come first.
 */
#include "app/game/text_util.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace ostrevane::game_text {

bool is_space(char c) {
    // Unlike std::isspace, this does not depend on the locale, and a negative char is simply no
    // space.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<double> read_number_prefix(std::string_view text, std::size_t* used, bool* out_of_range) {
    // Cleared first, so that an early return does not leave a caller's old value standing.
    if (out_of_range) *out_of_range = false;
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // from_chars takes a minus of its own; a second sign is no number.
    if (i >= text.size() || text[i] == '+' || text[i] == '-') return std::nullopt;
    double value = 0.0;
    const char* first = text.data() + i;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range && out_of_range) *out_of_range = true;
    // from_chars also accepts "nan" and "inf", so the finite check is what refuses them.
    if (ec != std::errc{} || end == first || !std::isfinite(value)) return std::nullopt;
    if (used) *used = static_cast<std::size_t>(end - text.data());
    return negative ? -value : value;
}

namespace {

std::optional<int32_t> read_integer(std::string_view text, std::size_t i, bool allow_sign,
                                    std::size_t* used) {
    bool negative = false;
    if (allow_sign && i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digits = i;
    int64_t value = 0;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (!overflow) {
            value = value * 10 + (text[i] - '0');
            // The limit is one above the 32-bit maximum, so that the digits of -2147483648 pass;
            // the range check below refuses the same digits without a minus. Adding stops once
            // past it, which keeps a digit run of any length from overflowing the 64-bit value.
            if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) overflow = true;
        }
        ++i;
    }
    if (i == digits) return std::nullopt;
    if (negative) value = -value;
    if (overflow || value > std::numeric_limits<int32_t>::max() ||
        value < std::numeric_limits<int32_t>::min())
        return std::nullopt;
    if (used) *used = i;
    return static_cast<int32_t>(value);
}

}  // namespace

std::optional<int32_t> read_long_prefix(std::string_view text, std::size_t* used) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    return read_integer(text, i, true, used);
}

std::optional<int32_t> read_digits_prefix(std::string_view text, std::size_t* used) {
    return read_integer(text, 0, false, used);
}

std::string_view daypart_of(double hour) {
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(hour >= 0.0) || hour > 24.0) return {};
    // Night wraps around midnight, so it is tested from both ends; 24.0 itself is night. Each
    // later test relies on the ones before it: 9.5 is no longer morning but late morning, and 18.0
    // up to 21.3 is left for evening.
    if (hour < 4.7 || hour >= 21.3) return "night";
    if (hour < 9.5) return "morning";
    if (hour < 12.0) return "late morning";
    if (hour < 15.0) return "early afternoon";
    if (hour < 18.0) return "late afternoon";
    return "evening";
}

}  // namespace ostrevane::game_text
