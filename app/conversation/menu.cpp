/*
 * Changes the state of a talk's menu; the letter's progress has a reset of its own, apart from
 * clear_talk().
 */
#include "app/conversation/menu.h"

#include <algorithm>

namespace ostrevane {

const MenuOption& Menu::add_row(MenuOption row) {
    row.row = static_cast<int32_t>(rows_.size()) + 1;
    rows_.push_back(std::move(row));
    return rows_.back();
}

bool Menu::offers(std::string_view key) const {
    return std::any_of(rows_.begin(), rows_.end(), [key](const MenuOption& row) { return row.key == key; });
}

std::vector<MenuOption> Menu::take_held() {
    std::vector<MenuOption> rows = std::move(held_);
    // A moved-from vector has no promised contents, so it is emptied outright.
    held_.clear();
    return rows;
}

bool Menu::unused(std::string_view key) const { return std::find(spent_.begin(), spent_.end(), key) == spent_.end(); }

void Menu::begin_dictation() {
    letter_part_ = 1;
    letter_ways_.clear();
    dictation_pending_ = false;
}

void Menu::letter_way_taken(int32_t part, int32_t action) {
    // Ignores a way for a part that is not due. Actions 2, 1 and 3 for parts 1 to 3 leave "213"
    // and set the part back to 0.
    if (part < 1 || part != letter_part_) return;
    letter_ways_ += std::to_string(action);
    letter_part_ = part >= 3 ? 0 : part + 1;
}

void Menu::reset_letter() {
    letter_part_ = 0;
    letter_ways_.clear();
    dictation_pending_ = false;
}

void Menu::clear_talk() {
    rows_.clear();
    held_.clear();
    spent_.clear();
    topic_turns_ = 0;
    variant_ = 0;
    picked_.clear();
}

}  // namespace ostrevane
