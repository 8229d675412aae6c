#pragma once

// Small text helpers shared by the Session's files.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/text.h"
#include "app/game/game_files.h"
#include "app/souls/people.h"
#include "app/souls/quest_rules.h"

namespace ostrevane {

inline bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}


// The first n bytes (bytes, not characters), for log sentences.
inline std::string first_bytes(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, std::min(n, text.size())));
}

inline std::string quest_tag_line(const Quest& quest, std::string_view command) {
    return quest_tag_line(quest.quest_id, command);
}

}  // namespace ostrevane
