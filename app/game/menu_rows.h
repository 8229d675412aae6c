#pragma once

// The rows of the menu the mod shows under a soul's line, their records in a
// turn file, and the reader of the mod's "BRIDGE picked " line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

struct MenuOption {
    int32_t row = 0;    // place in the menu, 1 for the first row
    std::string key;    // what the program does when it is picked; holds no blank
    std::string text;   // the player's words; may be empty in a picked row
};

// "help", "ask" and "about", numbered 1 to 3.
std::vector<MenuOption> standard_rows();

// "@opt ROW KEY LEN:TEXT". The text is written as it will stand in the turn
// file (dashes cleaned, blanks squashed), and LEN is that text's byte length.
std::string opt_line(const MenuOption& option);
std::string opt_lines(const std::vector<MenuOption>& options);
std::string rows_line(unsigned count, bool closed);
std::string menu_rows_text(const std::vector<MenuOption>& options, bool closed);

// The row of a "BRIDGE picked ROW KEY[ -- TEXT]" line; nothing for a row
// number that is missing, below 1 or out of range.
std::optional<MenuOption> parse_picked(std::string_view line);


}  // namespace ostrevane
