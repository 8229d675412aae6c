#pragma once

// Option arrays as the exported functions read them: the first stage shared
// by every family (pairs, the tracing option taken out), the transcriber's
// names, and the thin layer in front of the G2P and synthesis settings.

#include "core/ostrevane-c-api/ostrevane.h"

#include <string>
#include <utility>
#include <vector>

struct TranscriberOptions;
namespace ostrevane_tts {
struct OstrevaneG2POptions;
}

namespace ostrevane_api {

using OptionPairs = std::vector<std::pair<std::string, std::string>>;

// Names with their ASCII letters lower-cased (nothing else changed), values
// as given; a null array or count 0 gives none, a null text reads as "".
OptionPairs options_to_pairs(const ApiOption* options, size_t count);
// The pairs exactly as given (no lower-casing), null texts as "".
OptionPairs options_to_raw_pairs(const ApiOption* options, size_t count);

// Every pair but those named exactly "log_api_calls", which set the tracing
// switch from their value read as a boolean (the last one wins). Throws the
// invalid-boolean error.
OptionPairs take_log_api_calls(const OptionPairs& pairs);

// Applies the pairs in order; the first unknown name or bad value throws
// std::runtime_error with the pairs before it applied.
void parse_transcriber_options(const OptionPairs& pairs, TranscriberOptions& options);

// The G2P creators' options: the root keys set the root, "lang"/"language"
// the language (and *language_set), the retired keys and "log_api_calls"
// are taken out, and everything else goes to the G2P settings' own parser.
void parse_g2p_options(const ApiOption* options, size_t count, ostrevane_tts::OstrevaneG2POptions& g2p,
                       std::string& language, bool& language_set);

// The same for the G2P asset list, which also passes over the synthesis
// keys a caller may hand it; a null array or count 0 leaves the record alone.
void parse_g2p_dependency_options(const ApiOption* options, size_t count, ostrevane_tts::OstrevaneG2POptions& g2p);

// Appends, once each and in option order, the normalised names of the G2P
// override options given with a non-blank value.
void g2p_dependency_override_ids(const ApiOption* options, size_t count, std::vector<std::string>& ids);

}  // namespace ostrevane_api
