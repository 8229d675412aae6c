#pragma once

// The app's small text helpers, all on the bytes of UTF-8 text. Prefix and
// suffix tests are std::string_view's own starts_with and ends_with.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

// Space, tab, CR and LF: what a line of the game or a reply is padded with.
inline constexpr std::string_view kBlanks = " \t\r\n";
// The blanks and the vertical tab and form feed too.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// Without any of `chars` at either end.
std::string_view trim(std::string_view text, std::string_view chars = kWhiteSpace);

// A-Z made a-z; every other byte stays.
std::string lowercase(std::string_view text);

// Runs of blanks (space, tab, CR, LF) become one space, with none at either
// end; a form feed or vertical tab stays.
std::string squash(std::string_view text);

// The text cut at blank lines (lines of only spaces, tabs and CRs), each piece
// trimmed of blanks, empty pieces dropped.
std::vector<std::string> split_paragraphs(std::string_view text);

}  // namespace ostrevane
