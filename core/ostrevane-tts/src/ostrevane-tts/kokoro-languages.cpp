/*
 * Maps a language key, a Spanish dialect id or a voice name to the row of letter, default voice
 * and G2P dialect that an engine starts from. The lookups rest on one static table whose rows are
 * handed out by pointer and copied by the callers here. resolve_kokoro_language ties them
 * together: the key comes first, then the dialect, then the voice, and last the voice may turn one
 * English into the other.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-languages.h"

#include <stdexcept>
#include <unordered_map>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-voices.h"

namespace ostrevane_tts {

const KokoroLanguage* find_kokoro_language(std::string_view language) {
    static const std::unordered_map<std::string, KokoroLanguage> table = [] {
        const KokoroLanguage american{'a', "af_heart", "en_us"};
        const KokoroLanguage british{'b', "bf_alice", "en_gb"};
        const KokoroLanguage spanish{'e', "ef_dora", "es-MX"};
        const KokoroLanguage french{'f', "ff_siwis", "fr"};
        const KokoroLanguage hindi{'h', "hf_alpha", "hi"};
        const KokoroLanguage italian{'i', "if_sara", "it"};
        const KokoroLanguage portuguese{'p', "pf_dora", "pt_br"};
        const KokoroLanguage japanese{'j', "jf_alpha", "ja"};
        const KokoroLanguage chinese{'z', "zf_xiaobei", "zh"};
        return std::unordered_map<std::string, KokoroLanguage>{
            {"en_us", american}, {"en", american},    {"en_gb", british}, {"es", spanish},       {"fr", french},
            {"hi", hindi},       {"hi_in", hindi},    {"it", italian},    {"pt_br", portuguese}, {"pt", portuguese},
            {"ja", japanese},    {"ja_jp", japanese}, {"jp", japanese},   {"zh", chinese},       {"zh_hans", chinese},
            {"zh_cn", chinese},  {"zt", chinese}};
    }();
    // The table holds keys in their normalised spelling, so a raw key has to pass through the same
    // normalisation before the lookup. The returned pointer stays valid for the rest of the run
    // because nothing changes the static map.
    auto found = table.find(normalize_language_key(language));
    return found == table.end() ? nullptr : &found->second;
}

bool kokoro_language_for_voice(std::string_view voice, KokoroLanguage& language, std::string& g2p_dialect) {
    const std::string trimmed = trim_blanks(voice);
    // Neither output is written before a match, so on false the caller's language and dialect are
    // as they were.
    if (trimmed.empty()) return false;
    for (const char* key : {"en_us", "en_gb", "es", "fr", "hi", "it", "pt_br", "ja", "zh", "zh_hans"}) {
        const KokoroLanguage* row = find_kokoro_language(key);
        if (row == nullptr || kokoro_voice_prefixes(row->letter).empty()) continue;
        if (!kokoro_voice_matches_language(row->letter, trimmed)) continue;
        language = *row;
        g2p_dialect = row->g2p_dialect != nullptr ? row->g2p_dialect : "";
        return true;
    }
    return false;
}

KokoroLanguageChoice resolve_kokoro_language(std::string_view language, std::string_view voice,
                                             const OstrevaneG2POptions& g2p) {
    KokoroLanguageChoice choice;
    if (const KokoroLanguage* row = find_kokoro_language(language)) {
        choice.language = *row;
        choice.g2p_dialect = row->g2p_dialect != nullptr ? row->g2p_dialect : "";
    } else {
        const std::string dialect = normalize_dialect_id(language);
        if (!dialect.empty() && is_spanish_dialect(dialect, g2p.spanish_narrow_obstruents)) {
            // The row's own dialect pointer is left null because the id is a local string. The
            // choice owns a copy of it in g2p_dialect, which is the field to read.
            choice.language = KokoroLanguage{'e', find_kokoro_language("es")->default_voice, nullptr};
            choice.g2p_dialect = dialect;
        } else if (!kokoro_language_for_voice(voice, choice.language, choice.g2p_dialect)) {
            throw std::runtime_error("OstrevaneTTS: unsupported --lang key \"" + std::string(language) + "\"");
        }
    }
    // The prefix is two letters and the underscore, so shorter names cannot have one. Example: key
    // "en" with voice "bf_alice" first gives letter 'a', then "bf_" switches the row to en_gb and
    // the dialect follows it.
    if (voice.size() >= 3) {
        const std::string_view prefix = voice.substr(0, 3);
        const char* switch_to = nullptr;
        if (choice.language.letter == 'a' && (prefix == "bf_" || prefix == "bm_")) switch_to = "en_gb";
        if (choice.language.letter == 'b' && (prefix == "af_" || prefix == "am_")) switch_to = "en_us";
        if (switch_to != nullptr) {
            choice.language = *find_kokoro_language(switch_to);
            choice.g2p_dialect = choice.language.g2p_dialect;
        }
    }
    return choice;
}

}  // namespace ostrevane_tts
