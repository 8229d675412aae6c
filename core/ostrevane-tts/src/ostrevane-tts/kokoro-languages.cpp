#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-languages.h"

#include <unordered_map>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

std::string normalize_language_key(std::string_view language) {
    std::string key = trim_blanks(language);
    for (char& c : key) {
        if (c == ' ' || c == '-') {
            c = '_';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

const KokoroLanguage* find_kokoro_language(std::string_view language) {
    static const std::unordered_map<std::string, KokoroLanguage> table = [] {
        const KokoroLanguage american{'a', "af_heart", "en_us"};
        const KokoroLanguage british{'b', "bf_emma", "en_gb"};
        const KokoroLanguage spanish{'e', "ef_dora", "es-MX"};
        const KokoroLanguage french{'f', "ff_siwis", "fr"};
        const KokoroLanguage hindi{'h', "hf_alpha", "hi"};
        const KokoroLanguage italian{'i', "if_sara", "it"};
        const KokoroLanguage portuguese{'p', "pf_dora", "pt_br"};
        const KokoroLanguage japanese{'j', "jf_alpha", "ja"};
        const KokoroLanguage chinese{'z', "zf_xiaobei", "zh"};
        return std::unordered_map<std::string, KokoroLanguage>{
            {"en_us", american}, {"en", american},       {"en_gb", british},    {"es", spanish},
            {"fr", french},      {"hi", hindi},          {"hi_in", hindi},      {"it", italian},
            {"pt_br", portuguese}, {"pt", portuguese},   {"ja", japanese},      {"ja_jp", japanese},
            {"jp", japanese},    {"zh", chinese},        {"zh_hans", chinese},  {"zh_cn", chinese},
            {"zt", chinese}};
    }();
    auto found = table.find(normalize_language_key(language));
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace ostrevane_tts
