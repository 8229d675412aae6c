#pragma once

// The report of one soul as a JSON document: what a conversation with it
// would start from. Written by hand in a fixed key order and layout.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/game/approach.h"
#include "app/game/save_records.h"
#include "app/models/llm.h"
#include "app/souls/persona_db.h"

namespace ostrevane {

std::string write_soul_json(const Soul& soul, std::string_view world, const Approach& approach,
                            const Activity& activity, const Options& options, uint64_t buffer_chars,
                            bool written_greetings, const QuestFacts& facts, const std::string& memory,
                            const QuestStates& states);

// A JSON string: the two-character escapes for tab, line feed, carriage
// return, quote and backslash, "\u00XX" for other control bytes, UTF-8 text
// unchanged, and U+FFFD in place of each sequence that is not UTF-8 (a stray
// byte, a cut or overlong sequence, a surrogate), so the result always parses.
std::string json_quote(std::string_view text);
// The shortest "%.*g" text of 6 to 16 digits that reads back exactly;
// "null" for a value that is not finite.
std::string json_number(double value);
std::string_view json_bool(bool value);
// One top-level member line: two blanks, key, value, then "," unless last.
void json_field(std::string& out, std::string_view key, std::string_view value, bool last = false);

}  // namespace ostrevane
