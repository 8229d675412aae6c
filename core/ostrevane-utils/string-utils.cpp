/*
 * Parses numbers and booleans out of text and does small string work such as joining, splitting
 * and replacing. Floating-point text goes through read_c_number_as, which lays C's number syntax
 * over from_chars and returns how many characters it used; the callers that need a whole value
 * then check that only white space follows. The parse functions throw std::runtime_error quoting
 * the text, while the read_whole functions return nothing for text that is no number. The forms
 * taking a C string refuse null and hand the rest on.
 */
#include "core/ostrevane-utils/string-utils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

std::string join_path(std::string folder, std::string name) {
    // At most one slash is taken from each side, so "a/" and "/b" give "a/b". An empty side adds
    // no separator.
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    return folder + "/" + name;
}

bool parse_bool(const std::string& text) {
    // Letter case is ignored, but white space is not trimmed: "TRUE" passes and " true" throws.
    const std::string lower = to_lowercase(text);
    if (lower == "true" || lower == "1") return true;
    if (lower == "false" || lower == "0") return false;
    throw std::runtime_error("Invalid boolean string: '" + text + "'");
}

bool parse_bool(const char* text) {
    if (text == nullptr) throw std::runtime_error("Invalid boolean string: nullptr");
    return parse_bool(std::string(text));
}

namespace {

[[noreturn]] void throw_parse_error(const char* kind, const std::string& text, const char* description) {
    throw std::runtime_error(std::string("Invalid ") + kind + " string: '" + text + "': " + description);
}

// White space as the C locale has it, whatever locale the host has set.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// True when only white space is left from end on: a number must be the
// whole value, or "5x" would pass as 5.
bool nothing_after(const char* end) {
    while (*end != '\0' && is_c_space(*end)) ++end;
    return *end == '\0';
}

// Whether a number that from_chars found beyond its type's range is so for
// its size (an overflow) rather than its smallness: the power of its first
// significant digit plus its exponent is above 0. `first` to `last` are its
// digits, point and exponent, without the sign and the "0x".
bool beyond_range_by_size(const char* first, const char* last, bool hex) {
    long long integer_digits = 0;
    long long zeros_after_point = 0;
    bool in_fraction = false;
    bool significant = false;
    const char* p = first;
    // In hexadecimal "e" is a digit, so there only "p" starts the exponent.
    for (; p < last && *p != (hex ? 'p' : 'e') && *p != (hex ? 'P' : 'E'); ++p) {
        if (*p == '.') {
            in_fraction = true;
        } else if (*p != '0' || significant) {
            // Leading zeros do not count, later ones do: "007" has one integer digit and "100" has
            // three.
            significant = true;
            if (!in_fraction) ++integer_digits;
        } else if (in_fraction) {
            ++zeros_after_point;
        }
    }
    long long exponent = 0;
    bool negative = false;
    if (p < last) ++p;
    if (p < last && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // The cap keeps a long run of exponent digits from overflowing the sum.
    for (; p < last && *p >= '0' && *p <= '9'; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1000000LL);
    // For "12.5e400" the power is 2 and the sum 402, an overflow; for "0.001e-400" it is -2 and
    // the sum -402, an underflow. A hexadecimal digit is worth four powers of two, the unit of a
    // "p" exponent, hence the factor below. The estimate may be rough near 0, since numbers out of
    // range lie far from it.
    const long long power = integer_digits > 0 ? integer_digits : -zeros_after_point;
    return (hex ? 4 * power : power) + (negative ? -exponent : exponent) > 0;
}

// Returns the number of characters used, counting leading white space and sign, or 0 when there is
// no number; value is written only on success.
template <typename T>
std::size_t read_c_number_as(const char* first, const char* last, T& value, bool& overflow) {
    overflow = false;
    const char* p = first;
    while (p < last && is_c_space(*p)) ++p;
    bool negative = false;
    // The sign is taken off here because from_chars accepts no plus, and a minus would stand in
    // front of the "0x" that is skipped below.
    if (p < last && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // from_chars takes a minus of its own: a second sign is no number.
    if (p == last || *p == '+' || *p == '-') return 0;
    T read = 0;
    const char* digits = p;
    bool hex = false;
    std::from_chars_result result{p, std::errc::invalid_argument};
    // from_chars knows no "0x" prefix, so it is skipped by hand. The look at the next character
    // keeps out text such as "0x-1", whose minus from_chars would accept.
    if (last - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        (std::isxdigit(static_cast<unsigned char>(p[2])) || p[2] == '.')) {
        result = std::from_chars(p + 2, last, read, std::chars_format::hex);
        hex = result.ptr != p + 2;
        if (hex) digits = p + 2;
    }
    // "0x" without hexadecimal digits is the number 0 followed by an "x".
    if (!hex) result = std::from_chars(p, last, read);
    // The end has not moved past the start, so no digits were read.
    if (result.ptr == digits) return 0;
    // from_chars leaves read untouched when the number is out of range, so the result is chosen
    // here: "1e400" becomes infinity and "1e-400" becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
        overflow = beyond_range_by_size(digits, result.ptr, hex);
        read = overflow ? std::numeric_limits<T>::infinity() : T{0};
    } else if (result.ec != std::errc{}) {
        return 0;
    }
    // Applying the sign last keeps negative zero and makes "-1e400" negative infinity.
    value = negative ? -read : read;
    return static_cast<std::size_t>(result.ptr - first);
}

}  // namespace

std::size_t read_c_number(const char* first, const char* last, double& value, bool& overflow) {
    return read_c_number_as(first, last, value, overflow);
}

std::size_t read_c_number(const char* first, const char* last, float& value, bool& overflow) {
    return read_c_number_as(first, last, value, overflow);
}

std::optional<double> read_whole_double(const std::string& text) {
    double value = 0;
    bool overflow = false;
    const std::size_t used = read_c_number(text.data(), text.data() + text.size(), value, overflow);
    // Overflow is not refused here: "1e999" gives infinity, where parse_float throws.
    if (used == 0 || !nothing_after(text.c_str() + used)) return std::nullopt;
    return value;
}

std::optional<long long> read_whole_integer(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long value = std::strtoll(begin, &end, 10);
    // An end still at the beginning means no digits, as for empty or blank text. A number too long
    // for the type comes back as the nearest limit.
    if (end == begin || !nothing_after(end)) return std::nullopt;
    return value;
}

float parse_float(const std::string& text) {
    float value = 0;
    bool overflow = false;
    // Read directly as a float, so the range is the float's own: "1e39" overflows here though a
    // double would hold it.
    const std::size_t used = read_c_number(text.data(), text.data() + text.size(), value, overflow);
    if (used == 0 || !nothing_after(text.c_str() + used)) throw_parse_error("float", text, "invalid stof argument");
    // Underflow gives the nearest float (0 or a subnormal), which is the
    // value meant; only overflow has no float to give.
    if (overflow) throw_parse_error("float", text, "stof argument out of range");
    return value;
}

float parse_float(const char* text) {
    if (text == nullptr) throw std::runtime_error("Invalid float string: nullptr");
    return parse_float(std::string(text));
}

int32_t parse_int32(const std::string& text) {
    const std::optional<long long> value = read_whole_integer(text);
    if (!value) throw_parse_error("int32_t", text, "invalid stoi argument");
    // strtoll saturates on overflow, which lands outside the 32-bit range too.
    if (*value < INT32_MIN || *value > INT32_MAX) throw_parse_error("int32_t", text, "stoi argument out of range");
    return static_cast<int32_t>(*value);
}

int32_t parse_int32(const char* text) {
    if (text == nullptr) throw std::runtime_error("Invalid int32_t string: nullptr");
    return parse_int32(std::string(text));
}

size_t parse_size_t(const std::string& text) {
    // A 32-bit strtoul: unsigned long is 64-bit here, and "-1" must give
    // 4294967295, not 2^64 - 1.
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A digit must follow the sign at once, which refuses "", "+-5" and "- 5".
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        throw_parse_error("size_t", text, "invalid stoul argument");
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // The magnitude is at most UINT32_MAX before this step, so ten times it plus a digit stays
        // well within 64 bits.
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        if (magnitude > UINT32_MAX) {
            overflow = true;
            magnitude = UINT32_MAX;  // keeps the loop from wrapping on long digit runs
        }
    }
    // Checked before the overflow, so "99999999999x" is reported as an invalid argument rather
    // than as out of range.
    if (!nothing_after(text.c_str() + i)) throw_parse_error("size_t", text, "invalid stoul argument");
    if (overflow) throw_parse_error("size_t", text, "stoul argument out of range");
    const uint32_t value = static_cast<uint32_t>(magnitude);
    // Negation wraps modulo 2^32, so "-5" gives 4294967291.
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

size_t parse_size_t(const char* text) {
    if (text == nullptr) throw std::runtime_error("Invalid size_t string: nullptr");
    return parse_size_t(std::string(text));
}

bool ends_with(const std::string& text, const std::string& suffix) {
    // The size test comes first because the subtraction would wrap for a suffix longer than the
    // text. An empty suffix matches.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::map<std::string, size_t> build_name_index(const std::vector<const char*>& names) {
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < names.size(); ++i) {
        // Null names are skipped but still take up a position, and a repeated name keeps its last
        // one: "a", null, "a" maps "a" to 2.
        if (names[i] != nullptr) index[names[i]] = i;
    }
    return index;
}

std::string replace_all(std::string text, const std::string& pattern, const std::string& replacement) {
    // An empty pattern would be found at the same place forever.
    if (pattern.empty()) return text;
    size_t found = text.find(pattern);
    if (found == std::string::npos) return text;
    // One pass into a new string: replacing in place would shift the tail at
    // every occurrence.
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (found != std::string::npos) {
        out.append(text, start, found - start);
        out += replacement;
        // The search goes on behind the match, so replacements are not searched again: "aaa" with
        // "aa" replaced by "b" gives "ba".
        start = found + pattern.size();
        found = text.find(pattern, start);
    }
    out.append(text, start, std::string::npos);
    return out;
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    // An empty delimiter would match without moving on, so the text stays one piece.
    if (delimiter.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    size_t found;
    while ((found = text.find(delimiter, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
    // The rest is added even when empty: "a,,b," split at "," gives "a", "", "b" and "", and empty
    // text gives one empty piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string to_lowercase(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        // Only ASCII letters change, so the bytes of other UTF-8 letters stay intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string trim(const std::string& text, const std::string& set) {
    const size_t first = text.find_first_not_of(set);
    // Text that is empty or made up wholly of characters from the set has no first position, and
    // substr would throw on it.
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}
