#pragma once

// The menu of one talk: the rows on offer, the rows held for the next offer,
// the rows spent, the row the player picked, and where the letter's
// dictation stands. Copyable, so a pick whose turn could not be written can
// be put back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/game/menu_rows.h"

namespace ostrevane {

class Menu {
public:
    // The rows on offer, numbered from one in the order they were added.
    const std::vector<MenuOption>& rows() const { return rows_; }
    // Numbers the row and adds it; returns it as added.
    const MenuOption& add_row(MenuOption row);
    void clear_rows() { rows_.clear(); }
    bool offers(std::string_view key) const;

    // Rows laid by an answer for the next offer to take.
    void hold(MenuOption row) { held_.push_back(std::move(row)); }
    void hold_all(std::vector<MenuOption> rows) { held_ = std::move(rows); }
    std::vector<MenuOption> take_held();
    void clear_held() { held_.clear(); }

    // A spent row is not offered again, nor answered as written again.
    bool unused(std::string_view key) const;
    bool used(std::string_view key) const { return !unused(key); }
    void spend(std::string key) { spent_.push_back(std::move(key)); }

    // The row the player picked for the line they are about to say.
    const std::string& picked() const { return picked_; }
    void pick(std::string key) { picked_ = std::move(key); }
    void clear_pick() { picked_.clear(); }

    // How many topic menus were shown, which turns the topics on offer.
    int32_t topic_turns() const { return topic_turns_; }
    void topic_menu_shown() { ++topic_turns_; }
    // Where the rotation of the extra rows (topics and remarks) stands.
    uint32_t variant() const { return variant_; }
    void advance_variant(uint32_t rows) { variant_ += rows; }

    // The letter: 0 before and after the dictation, else the part (1 to 3)
    // the writer waits on; the ways taken so far, one digit a part.
    int32_t letter_part() const { return letter_part_; }
    const std::string& letter_ways() const { return letter_ways_; }
    // The dictation may be offered as a row of its own.
    bool dictation_pending() const { return dictation_pending_; }
    void offer_dictation() {
        if (letter_part_ == 0) dictation_pending_ = true;
    }
    void begin_dictation();
    // A way was taken for the part the writer waits on; the next part is
    // due, or the letter is done after the third.
    void letter_way_taken(int32_t part, int32_t action);
    void reset_letter();

    // What one talk built up and the next may not see (the letter stays).
    void clear_talk();

private:
    std::vector<MenuOption> rows_;
    std::vector<MenuOption> held_;
    std::vector<std::string> spent_;
    std::string picked_;
    int32_t topic_turns_ = 0;
    uint32_t variant_ = 0;
    int32_t letter_part_ = 0;
    std::string letter_ways_;
    bool dictation_pending_ = false;
};

}  // namespace ostrevane
