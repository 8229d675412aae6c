#pragma once

// Plans an utterance into Quavel prompts of bounded token counts: sentences
// packed while their counts stay within a merge budget, pieces over the
// prompt limit cut at sentence or clause ends, then at words, then in halves
// by code points. The prompts keep the order of the text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane_tts {

// A prompt as it is tokenised and spoken.
struct PreparedPrompt {
    std::string text;
    uint64_t word_count = 0;  // whitespace-separated words of the input
};

// Returns the number of token ids the engine's tokenizer gives for a text.
using TokenCounter = std::function<int(std::string_view)>;

constexpr int kQuavelMergeBudget = 50;   // tokens
constexpr int kQuavelPromptLimit = 200;  // tokens

// Whitespace collapsed, the first letter capitalised (a-z and the Latin-1
// lower-case letters only), a full stop added after a final word character.
PreparedPrompt prepare_prompt(std::string_view text);

// The prompts of a text; the sentences are split as English without colon
// cuts. An empty counter throws std::bad_function_call.
std::vector<std::string> split_into_prompts(std::string_view text, const TokenCounter& count_tokens,
                                            int merge_budget, int prompt_limit);

// The cut k in [1, n-1] for n >= 2 words: at a sentence end, else a clause
// end, leaving at least side_minimum tokens on each side; else the most even
// cut by tokens.
size_t choose_word_split(const std::vector<std::string>& words, int side_minimum, const TokenCounter& count_tokens);

// The words [from, to) joined with single spaces.
std::string join_words(const std::vector<std::string>& words, size_t from, size_t to);

// The maximal runs of bytes other than space and 0x09-0x0D.
std::vector<std::string> split_on_ascii_whitespace(std::string_view text);

}  // namespace ostrevane_tts
