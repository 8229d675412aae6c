#pragma once

// The languages the Kokoro engine speaks, by key.

#include <string>
#include <string_view>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-text.h"

namespace ostrevane_tts {

struct KokoroLanguage {
    char letter = 'a';  // Kokoro language letter
    const char* default_voice = "af_heart";
    const char* g2p_dialect = "en_us";  // may be null: no dialect
};

// The row of the language's key (after normalize_language_key); null for
// other languages. The table is built once, on first use.
const KokoroLanguage* find_kokoro_language(std::string_view language);

// A language row and the dialect its G2P converter gets.
struct KokoroLanguageChoice {
    KokoroLanguage language;
    std::string g2p_dialect;
};

// The row of the voice's prefix (tried for en_us, en_gb, es, fr, hi, it,
// pt_br, ja, zh, zh_hans in that order) and its dialect; false for an empty
// voice or one of no language.
bool kokoro_language_for_voice(std::string_view voice, KokoroLanguage& language, std::string& g2p_dialect);

// The table's row of the key, else Spanish for a Spanish dialect id (the id
// as the dialect), else the requested voice's language; then an American row
// with a British voice becomes British and the other way round. Throws
// "OstrevaneTTS: unsupported --lang key \"<key>\"" when nothing fits.
KokoroLanguageChoice resolve_kokoro_language(std::string_view language, std::string_view voice,
                                             const OstrevaneG2POptions& g2p);

}  // namespace ostrevane_tts
