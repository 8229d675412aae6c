#pragma once

// Cuts text into utterances, the sentence-sized pieces the synthesizer speaks
// one at a time. Works on UTF-8; a malformed byte counts as one code point.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrevane_tts {

struct UtteranceSplitOptions {
    std::string language;        // language or dialect id ("en_us", "de"); its first two letters choose the abbreviations
    bool split_on_colon = true;  // ":" followed by whitespace ends an utterance
    int32_t min_codepoints = 0;  // shorter pieces are held back and joined to the next; 0 or less: no minimum
};

struct UtteranceSplit {
    std::vector<std::string> utterances;  // complete utterances, in text order
    std::string rest;                     // the text after the last cut
};

// The complete utterances and the unfinished rest; a streaming caller keeps
// the rest as its new buffer.
UtteranceSplit split_complete_utterances(std::string_view text, const UtteranceSplitOptions& options);

// Every utterance, the trimmed rest (when not empty) as the last one.
std::vector<std::string> split_utterances(std::string_view text, const UtteranceSplitOptions& options);

// The options of the exported split function: "split_on_colon" (a boolean,
// default true) and "min_codepoints" (a number, truncated, default 0); keys
// are case-insensitive with "-" read as "_", other keys are ignored. Throws
// the value parsers' errors.
UtteranceSplitOptions parse_split_options(const std::vector<std::pair<std::string, std::string>>& options,
                                          std::string language);

}  // namespace ostrevane_tts
