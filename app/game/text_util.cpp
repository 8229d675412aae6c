#include "app/game/text_util.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace ostrevane::game_text {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<double> read_number_prefix(std::string_view text, std::size_t* used) {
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

namespace {

bool sentence_end(char c) { return c == '.' || c == '!' || c == '?'; }
bool clause_mark(char c) { return c == ',' || c == ':' || c == ';'; }

}  // namespace

std::size_t dash_run_length(std::string_view text, std::size_t p) {
    const std::size_t n = text.size();
    if (p + 2 < n && static_cast<unsigned char>(text[p]) == 0xE2 &&
        static_cast<unsigned char>(text[p + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[p + 2]) == 0x93 ||
         static_cast<unsigned char>(text[p + 2]) == 0x94))
        return 3;
    if (p >= n || text[p] != '-') return 0;
    std::size_t count = 0;
    while (p + count < n && text[p + count] == '-') ++count;
    if (count >= 2) return count;
    if (p > 0 && text[p - 1] == ' ' && p + 1 < n && text[p + 1] == ' ') return 1;
    return 0;
}

std::string clean_dashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t run = dash_run_length(text, i);
        if (run == 0) {
            out.push_back(text[i++]);
            continue;
        }
        i += run;
        while (i < text.size() && text[i] == ' ') ++i;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        if (out.empty() || out.back() == '\n' || out.back() == '(') continue;
        const char prev = out.back();
        if (i >= text.size() || text[i] == '\n' || text[i] == '\r') {
            if (!sentence_end(prev) && !clause_mark(prev)) out.push_back('.');
            continue;
        }
        const char next = text[i];
        if (sentence_end(next) || clause_mark(next) || next == ')') continue;
        if (sentence_end(prev) || clause_mark(prev)) {
            out.push_back(' ');
        } else if ((next >= '0' && next <= '9') || (next >= 'A' && next <= 'Z') || next == '"' ||
                   next == '\'') {
            out += ". ";
        } else {
            out += ", ";
        }
    }
    return out;
}

std::string squash(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool dropped = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            dropped = true;
            continue;
        }
        if (dropped && !out.empty()) out.push_back(' ');
        dropped = false;
        out.push_back(c);
    }
    return out;
}

std::string_view daypart_of(double hour) {
    if (!(hour >= 0.0) || hour > 24.0) return {};
    if (hour < 4.7 || hour >= 21.3) return "night";
    if (hour < 9.5) return "morning";
    if (hour < 12.0) return "late morning";
    if (hour < 15.0) return "early afternoon";
    if (hour < 18.0) return "late afternoon";
    return "evening";
}

}  // namespace ostrevane::game_text
