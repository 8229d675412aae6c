#pragma once

// Small readers shared by the errand and quest text tests.

#include <string>
#include <vector>

#include "app/souls/persona.h"

namespace ostrevane::errand_test {

// "intent>command" of every row, in order.
inline std::vector<std::string> row_keys(const ErrandSituation& s) {
    std::vector<std::string> out;
    for (const ErrandChoice& row : s.rows) out.push_back(row.intent + ">" + row.command);
    return out;
}

inline const ErrandChoice* row_of(const ErrandSituation& s, const std::string& intent) {
    for (const ErrandChoice& row : s.rows)
        if (row.intent == intent) return &row;
    return nullptr;
}

inline bool begins_with(const std::string& text, const std::string& prefix) {
    return text.starts_with(prefix);
}

inline bool ends_with(const std::string& text, const std::string& suffix) {
    return text.ends_with(suffix);
}

inline bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// True when the situation offers nothing at all.
inline bool is_empty(const ErrandSituation& s) {
    return s.block.empty() && s.rows.empty() && s.question.empty() && s.on_yes.empty() && s.direction.empty() &&
           s.opening_commands.empty() && s.apologise_row.empty() && s.visit_greeting.empty();
}

}  // namespace ostrevane::errand_test

#include <gtest/gtest.h>

namespace ostrevane::errand_test {

// One role and state of a builder: how the block begins (empty for an empty
// block), the rows it opens, and whether it asks the yes/no question.
struct StateCase {
    const char* name;
    QuestRole role;
    QuestFacts facts;
    std::string block_start;
    std::vector<std::string> rows;
    bool question = false;
    std::string block_end = {};
};

template <typename Build>
void check_states(const Quest& base, Build build, const std::vector<StateCase>& cases) {
    for (const StateCase& c : cases) {
        Quest q = base;
        q.role = c.role;
        const ErrandSituation s = build(q, c.facts);
        if (c.block_start.empty()) {
            EXPECT_TRUE(s.block.empty()) << c.name << ": " << s.block;
        } else {
            EXPECT_TRUE(begins_with(s.block, c.block_start)) << c.name << ": " << s.block;
        }
        if (!c.block_end.empty()) {
            EXPECT_TRUE(ends_with(s.block, c.block_end)) << c.name << ": " << s.block;
        }
        EXPECT_EQ(row_keys(s), c.rows) << c.name;
        EXPECT_EQ(!s.question.empty(), c.question) << c.name;
        EXPECT_EQ(s.on_yes, c.question ? "accept" : "") << c.name;
        EXPECT_EQ(!s.direction.empty(), c.question) << c.name;
        EXPECT_TRUE(s.opening_commands.empty()) << c.name;
    }
}

// A giver "Marta", a target "Ondra", an item "ring" and a fair purse.
inline Quest errand_quest(const char* kind) {
    Quest q;
    q.quest_id = "q1";
    q.kind = kind;
    q.role = 1;
    q.giver_name = "Marta";
    q.target_name = "Ondra";
    q.item_name = "ring";
    q.reward_groschen = 20;
    return q;
}

inline const char* const kPurse = "a fair purse of groschen";

}  // namespace ostrevane::errand_test
