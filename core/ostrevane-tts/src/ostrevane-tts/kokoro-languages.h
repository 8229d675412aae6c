#pragma once

// The languages the Kokoro engine speaks, by key.

#include <string>
#include <string_view>

namespace ostrevane_tts {

struct KokoroLanguage {
    char letter = 'a';                      // Kokoro language letter
    const char* default_voice = "af_heart";
    const char* g2p_dialect = "en_us";      // may be null: no dialect
};

// ASCII white space trimmed at both ends, ' ' and '-' as '_', ASCII lower case.
std::string normalize_language_key(std::string_view language);

// The row of the language's key (after normalize_language_key); null for
// other languages. The table is built once, on first use.
const KokoroLanguage* find_kokoro_language(std::string_view language);

}  // namespace ostrevane_tts
