#pragma once

// Putting one yes/no question to the model over a chat and reading its answer.

#include <string_view>
#include <vector>

#include "app/models/llm.h"

namespace ostrevane {

enum class Verdict { yes = 0, no = 1, unclear = 2 };

// Appends the question to the last message when it is the player's, else adds
// a user message of its own.
std::vector<Message> ask_yes_no(std::vector<Message> chat, std::string_view question);

// Greedy decoding of at most four tokens.
Options judge_options(const Options& options);

// The first word decides when it is a yes or a no word; otherwise a lone yes or
// no anywhere in the reply does.
Verdict read_yes_no(std::string_view reply);

// "yes", "no" or "unclear".
std::string_view verdict_word(Verdict verdict);

}  // namespace ostrevane
