#pragma once

// Folding a soul's earlier conversations into one remembered paragraph: the
// request to the model, its settings, and the check of its answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/game/save_records.h"
#include "app/models/llm.h"

namespace ostrevane {

struct FoldRequest {
    uint32_t replaced = 0;          // notes from the first that the paragraph replaces
    std::vector<Message> messages;  // the instruction, then what is remembered
};

// Nothing when there is nothing worth folding: no earlier meeting, or no more
// than 600 words of earlier conversation.
std::optional<FoldRequest> fold_prompt(const SoulRecord& record, std::string_view soul,
                                       std::string_view player);
Options fold_options(Options options);
// Empty when the paragraph is accepted, otherwise why it is refused.
std::string check_fold(std::string_view paragraph);
int32_t count_words(std::string_view text);

}  // namespace ostrevane
