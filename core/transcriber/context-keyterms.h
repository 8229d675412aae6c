#pragma once

// Picks key terms out of a free context text: words of three or more
// characters without digits that the recognition model's tokenizer splits into
// two or more tokens, most frequent first.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using TokenCounter = std::function<uint64_t(const std::string&)>;

// At most max_terms terms (200 when max_terms is below 1); none when
// count_tokens is empty. count_tokens receives " " + the word.
std::vector<std::string> keyterms_from_context(const std::string& context, int32_t max_terms,
                                               const TokenCounter& count_tokens);

// The candidate words of a text, in text order.
std::vector<std::string> split_context_words(const std::string& text);

// Without leading and trailing "'" and "-".
std::string trim_apostrophes_and_hyphens(const std::string& word);

// Without a final "'s" or "'S"; otherwise without a final "'".
std::string strip_possessive(const std::string& word);
