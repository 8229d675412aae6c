#pragma once

// Small text helpers shared by the Session's files.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/game/game_files.h"
#include "app/souls/people.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

// The steady clock in nanoseconds, the unit the Session keeps its times in.
inline int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

inline bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Without blanks (space, tab, CR, LF) at either end.
inline std::string_view trim_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The first n bytes (bytes, not characters), for log sentences.
inline std::string first_bytes(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, std::min(n, text.size())));
}

inline std::string quest_tag_line(const Quest& quest, std::string_view command) {
    return quest_tag_line(quest.quest_id, command);
}

}  // namespace ostrevane
