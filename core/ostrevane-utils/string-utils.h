#pragma once

// Small string and option-value helpers shared by the speech library. They
// work on bytes: UTF-8 passes through unchanged.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// folder + "/" + name, without doubling a "/" at the seam; only "/" is a
// separator.
std::string join_path(std::string folder, std::string name);

// "true"/"1" and "false"/"0" in any letter case, untrimmed; anything else
// throws std::runtime_error.
bool parse_bool(const std::string& text);
bool parse_bool(const char* text);

// The number that is the whole text (white space around it allowed; "5x" and
// an empty text are no number); no number or a value beyond the type's range
// throws std::runtime_error. A float too small for its type reads as the
// nearest one.
float parse_float(const std::string& text);
float parse_float(const char* text);
int32_t parse_int32(const std::string& text);
int32_t parse_int32(const char* text);
// A 32-bit unsigned value; a leading minus negates modulo 2^32.
size_t parse_size_t(const std::string& text);
size_t parse_size_t(const char* text);

// The number at the start of first..last as strtod and strtof read it in the
// C locale, whatever locale the host has set ("." is the decimal point):
// white space, a sign, decimal or "0x" hexadecimal digits with an exponent,
// "inf", "infinity" or "nan". Returns the bytes read, 0 when no number
// starts there. A value beyond the type's range is an infinity with overflow
// set; one too small for it is the nearest value.
std::size_t read_c_number(const char* first, const char* last, double& value, bool& overflow);
std::size_t read_c_number(const char* first, const char* last, float& value, bool& overflow);

// The whole text read as parse_float reads it, in double precision (a value
// beyond double's range is an infinity), or as a decimal integer (saturated
// at the 64-bit limits); nothing when the text is no such number.
std::optional<double> read_whole_double(const std::string& text);
std::optional<long long> read_whole_integer(const std::string& text);

bool ends_with(const std::string& text, const std::string& suffix);
bool starts_with(const std::string& text, const std::string& prefix);

// Each name to its position; a repeated name keeps its last position.
std::map<std::string, size_t> build_name_index(const std::vector<const char*>& names);

// Every occurrence of the pattern, left to right; replaced text is not
// searched again. An empty pattern changes nothing.
std::string replace_all(std::string text, const std::string& pattern, const std::string& replacement);

// The pieces between delimiters, empty pieces kept.
std::vector<std::string> split(const std::string& text, const std::string& delimiter);

// ASCII A-Z to a-z; every other byte unchanged.
std::string to_lowercase(const std::string& text);

// Without the leading and trailing bytes that occur in the set.
std::string trim(const std::string& text, const std::string& set);
