#pragma once

// A soul's remembered meetings as prose for its character sheet, the time
// phrases they use, and the two record lines that ask the mod to store memory
// in the save ("@memory " and "@said ").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/game/save_records.h"

namespace ostrevane {

// One earlier conversation, or one folded paragraph, grouped from the notes.
// Refers into the record it was grouped from and must not outlive it.
struct Meeting {
    bool summary = false;
    double time = -1.0;    // of its "sum" or "gap" note; -1.0 not known
    std::string gap_text;  // the "gap" note's key=value text
    std::string text;      // a summary's paragraph
    std::vector<std::reference_wrapper<const MemoryNote>> lines;  // its "p" and "n" notes
    int32_t words = 0;
};

std::string since_text(double seconds);  // "yesterday", "three weeks ago", ...; empty below 0
std::string later_text(double seconds);  // "the next day", "two days later", ...; empty below 0
std::string span_text(double seconds);   // "a week", "two months", ...
std::string count_text(uint32_t n, std::string_view singular, std::string_view plural);
std::string_view number_word(uint32_t n);  // "no", "one" ... "twelve"; empty above
std::string capitalise(std::string text);  // first byte upper-cased, a-z only
std::string one_line(std::string_view text);  // white-space runs become one blank, trimmed

// Index of the last "gap" note: the present meeting starts there. The number
// of notes when there is none.
std::size_t last_gap_index(const std::vector<MemoryNote>& notes);
std::vector<Meeting> split_meetings(const std::vector<MemoryNote>& notes, std::size_t end);
std::string daypart_phrase(std::string_view daypart);
double gap_hour(std::string_view gap_text);
std::string meeting_lines(const Meeting& meeting, std::string_view player);
std::string meeting_text(const Meeting& meeting, std::string_view player, std::string_view when);

// What the soul remembers of meetings before the present one, for the sheet;
// empty when there is nothing to tell.
std::string meetings_text(const SoulRecord& record, std::string_view player);

// "@memory SOUL compact REV COUNT LEN:PARAGRAPH", the paragraph on one line.
std::string memory_line(std::string_view soul, uint32_t revision, uint32_t replaced,
                        std::string_view paragraph);
// "@said LEN:TEXT", the text on one line.
std::string said_line(std::string_view text);

}  // namespace ostrevane
