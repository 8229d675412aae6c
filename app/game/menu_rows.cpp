/*
 * Turns menu rows into the "@opt" and "@rows" records of a turn file, and turns the mod's report
 * of a picked row back into a MenuOption. menu_rows_text joins one opt_line per option and ends
 * with the count from rows_line, while parse_picked works in the other direction on a log line. No
 * state is kept between calls.
 */
#include "app/game/menu_rows.h"

#include "app/common/spoken_text.h"
#include "app/common/text.h"
#include "app/game/text_util.h"

namespace ostrevane {

std::vector<MenuOption> standard_rows() {
    return {
        {1, "help", "Is there anything I can help you with?"},
        {2, "ask", "I have a question."},
        {3, "about", "Tell me about yourself."},
    };
}

std::string opt_line(const MenuOption& option) {
    // The turn file squashes its blanks; the length must count the text the
    // mod will actually find there.
    const std::string text = squash(clean_dashes(option.text));
    // The third standard row comes out as "@opt 3 about 23:Tell me about yourself."
    return "@opt " + std::to_string(option.row) + " " + option.key + " " +
           std::to_string(text.size()) + ":" + text;
}

std::string opt_lines(const std::vector<MenuOption>& options) {
    std::string out;
    for (const MenuOption& option : options) {
        if (!out.empty()) out += ' ';
        out += opt_line(option);
    }
    return out;
}

std::string rows_line(unsigned count, bool closed) {
    std::string out = "@rows " + std::to_string(count);
    if (closed) out += " closed";
    return out;
}

std::string menu_rows_text(const std::vector<MenuOption>& options, bool closed) {
    // An empty menu has no option records to join, so the leading blank is avoided; closed is
    // ignored here.
    if (options.empty()) return "@rows 0";
    return opt_lines(options) + " " + rows_line(static_cast<unsigned>(options.size()), closed);
}

std::optional<MenuOption> parse_picked(std::string_view line) {
    constexpr std::string_view keyword = "BRIDGE picked ";
    const std::size_t at = line.find(keyword);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = trim(line.substr(at + keyword.size()));
    const std::size_t blank = rest.find(' ');
    const std::string_view first = rest.substr(0, blank);
    const std::optional<int32_t> row = game_text::read_long_prefix(first);
    if (!row || *row < 1) return std::nullopt;

    MenuOption option;
    option.row = *row;
    const std::string_view tail =
        blank == std::string_view::npos ? std::string_view{} : trim(rest.substr(blank));
    const std::size_t dashes = tail.find(" -- ");
    if (dashes != std::string_view::npos) {
        option.key = std::string(trim(tail.substr(0, dashes)));
        option.text = std::string(trim(tail.substr(dashes + 4)));
    } else {
        // A lone word has no blank, and substr then takes it whole; the text stays empty.
        option.key = std::string(tail.substr(0, tail.find(' ')));
    }
    return option;
}

}  // namespace ostrevane
