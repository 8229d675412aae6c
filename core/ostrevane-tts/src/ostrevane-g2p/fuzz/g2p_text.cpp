// The G2P text path of every language, on texts up to 64 KB: the first byte
// of the input picks the language, the rest is the text. A path that grows
// faster than the text shows as a timeout, phonemes that are not well-formed
// UTF-8 as a crash. Each converter is built once, from the G2P test assets
// (the stand-in models) and a small lexicon in memory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-utils/utf8-decoder.h"

namespace {

struct G2pLanguage {
    const char* dialect;
    const char* lexicon_key;  // nullptr: the language reads no lexicon
    const char* lexicon;      // "word<TAB>ipa" lines
};

ostrevane_tts::OstrevaneG2P* g2p_for(const G2pLanguage& language) {
    static std::map<std::string, std::unique_ptr<ostrevane_tts::OstrevaneG2P>> built;
    auto found = built.find(language.dialect);
    if (found != built.end()) return found->second.get();
    ostrevane_tts::OstrevaneG2POptions options;
    options.g2p_root = std::string(OSTREVANE_ONNX_FIXTURE_DIR) + "/g2p";
    if (language.lexicon_key != nullptr) {
        const std::string_view text(language.lexicon);
        options.files.add(language.lexicon_key, text.data(), text.size());
    }
    std::unique_ptr<ostrevane_tts::OstrevaneG2P> g2p;
    try {
        g2p = std::make_unique<ostrevane_tts::OstrevaneG2P>(language.dialect, options);
    } catch (const std::exception& e) {
        // No converter to fuzz: the assets are missing, which is no finding.
        std::fprintf(stderr, "g2p %s: %s\n", language.dialect, e.what());
    }
    return built.emplace(language.dialect, std::move(g2p)).first->second.get();
}

const G2pLanguage kLanguages[] = {
    {"en_us", "en_us/dict_filtered_heteronyms.tsv", "the\tðə\nread\tɹˈɛd\nread(2)\tɹˈid\n"},
    {"en_gb", "en_us/dict_filtered_heteronyms.tsv", "tomato\ttəmˈeɪtˌoʊ\ntomato\ttəmˈɑtˌoʊ\n"},
    {"de", "de/dict.tsv", "haus\thˈaʊs\n"},
    {"fr", "fr/dict.tsv", "maison\tmɛzɔ̃\n"},
    {"nl", "nl/dict.tsv", "huis\thœys\n"},
    {"it", "it/dict.tsv", "casa\tkˈaza\n"},
    {"ru", "ru/dict.tsv", "дом\tdˈom\n"},
    {"pt_br", "pt_br/dict.tsv", "casa\tkˈazɐ\n"},
    {"pt_pt", "pt_pt/dict.tsv", "casa\tkˈazɐ\n"},
    {"ar", "ar_msa/dict.tsv", "قلم\tqalam\n"},
    {"es-MX", nullptr, nullptr},
    {"es-ES", nullptr, nullptr},
    {"tr", nullptr, nullptr},
    {"uk", nullptr, nullptr},
    {"zh", "zh_hans/dict.tsv", "你好\tni˧˩˧ xau˧˩˧\n"},
    {"ja", "ja/dict.tsv", "私\twatakɕi\n"},
    {"ko", "ko/dict.tsv", "집\tt͡ɕip̚\n"},
    {"vi", "vi/dict.tsv", "nhà\tɲa˨˩\n"},
    {"hi", "hi/dict.tsv", "घर\tɡʱər\n"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ostrevane_tts::OstrevaneG2P* g2p = g2p_for(kLanguages[data[0] % std::size(kLanguages)]);
    if (g2p == nullptr) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<ostrevane_tts::G2pWordTrace> trace;
    std::string ipa;
    try {
        ipa = g2p->text_to_ipa(text, &trace);
    } catch (const std::exception&) {
        return 0;  // a refusal is an answer
    }
    // Whatever the text, the phonemes are well-formed UTF-8 without a NUL.
    if (!is_well_formed_utf8(ipa) || ipa.find('\0') != std::string::npos) __builtin_trap();
    return 0;
}
