/*
 * Answers a chat with a fixed sentence that carries a running turn number, handed to the sink
 * piece by piece as a streamed reply would be.
 */
#include "app/models/llm.h"

#include <algorithm>

namespace ostrevane {

Timing CannedLlm::chat(const std::vector<Message>&, const Options& options,
                       const PieceSink& on_piece) {
    // Warm-up and prefill calls ask for one token and pass silently.
    if (options.reply_tokens <= 1) return Timing{};
    ++turn;
    const std::string text = "This is canned turn " + std::to_string(turn) +
                             ", standing in for something a model would have said. "
                             "If you can read this, the mod found the file and said the words.";
    constexpr std::size_t piece = 16;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        // The last piece takes what is left: 40 characters would go out as 16, 16 and 8.
        on_piece(std::string_view(text).substr(at, std::min(piece, text.size() - at)));
    }
    return Timing{};
}

std::string CannedLlm::describe() const { return "canned replies, no model"; }

}  // namespace ostrevane
