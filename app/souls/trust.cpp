/*
 * Turns small integers into fixed words for trust and for the gate, and tests a level against a
 * required word. Unlisted numbers read as "open", while an unlisted word admits no level.
 */
#include "app/souls/trust.h"

namespace ostrevane {

bool trust_allows(int32_t level, std::string_view word) {
    if (word == "open") return true;
    if (word == "friendly") return level != 0;
    if (word == "confided") return level == 2;
    return false;
}

std::string_view trust_word(int32_t level) {
    if (level == 1) return "friendly";
    if (level == 2) return "confided";
    return "open";
}

std::string_view gate_word(int32_t gate) {
    switch (gate) {
        case 1: return "asking";
        case 2: return "owed";
        case 3: return "shut";
        default: return "open";
    }
}

}  // namespace ostrevane
