// The G2P text path of every language, on texts up to 64 KB: the first byte
// of the input picks the language, the rest is the text. A path that grows
// faster than the text shows as a timeout, phonemes that are not well-formed
// UTF-8 as a crash. Each converter is built once, from the G2P test assets
// (the stand-in models) and a small lexicon in memory.
//
// An input has a few seconds at most, which a cost per chunk over the rest
// of the text must pass within 64 KB: so the Chinese and Japanese taggers
// read a window of 16 tokens rather than their bundles' 512, which makes 32
// times as many chunks (64 KB of one punctuation mark took seconds so, where
// it now takes hundredths). English reads at most 16 KB, since each word the
// lexicon lacks is decoded by the stand-in model, about half a millisecond
// under the sanitizers: its words take the same paths in a shorter text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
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
    const char* tagger = nullptr;     // the tagger bundle whose window is narrowed
    size_t most_bytes = size_t{1} << 16;  // of the text read
};

constexpr int32_t kTaggerWindow = 16;

// The bundle's meta.json with the narrow window, kept for the converter's
// life; empty when the bundle has none to read.
std::string_view narrow_window_meta(const std::string& root, const char* bundle) {
    static std::list<std::string> kept;
    std::ifstream in(root + "/" + bundle + "/meta.json");
    nlohmann::json meta = nlohmann::json::parse(in, nullptr, false);
    if (!meta.is_object()) return {};
    meta["max_sequence_length"] = kTaggerWindow;
    return kept.emplace_back(meta.dump());
}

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
    if (language.tagger != nullptr) {
        const std::string_view meta = narrow_window_meta(options.g2p_root.string(), language.tagger);
        if (!meta.empty()) options.files.add(std::string(language.tagger) + "/meta.json", meta.data(), meta.size());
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
    {"en_us", "en_us/dict_filtered_heteronyms.tsv", "the\tðə\nread\tɹˈɛd\nread(2)\tɹˈid\n", nullptr, 16384},
    {"en_gb", "en_us/dict_filtered_heteronyms.tsv", "tomato\ttəmˈeɪtˌoʊ\ntomato\ttəmˈɑtˌoʊ\n", nullptr, 16384},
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
    {"zh", "zh_hans/dict.tsv", "你好\tni˧˩˧ xau˧˩˧\n", "zh_hans/roberta_chinese_base_upos_onnx"},
    {"ja", "ja/dict.tsv", "私\twatakɕi\n", "ja/roberta_japanese_char_luw_upos_onnx"},
    {"ko", "ko/dict.tsv", "집\tt͡ɕip̚\n"},
    {"vi", "vi/dict.tsv", "nhà\tɲa˨˩\n"},
    {"hi", "hi/dict.tsv", "घर\tɡʱər\n"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const G2pLanguage& language = kLanguages[data[0] % std::size(kLanguages)];
    ostrevane_tts::OstrevaneG2P* g2p = g2p_for(language);
    if (g2p == nullptr) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), std::min(size - 1, language.most_bytes));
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
