// The English converter's JSON files: the first byte picks one, the rest is
// its text.
//   even  g2p-config.json, through the English factory (with a lexicon in
//         memory and no model, so a configuration that passes ends in the
//         missing model's refusal)
//   odd   the out-of-vocabulary model's onnx-config.json

#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/oov-onnx-g2p.h"

namespace {

using namespace ostrevane_tts;

void english_config(std::string_view text) {
    static const std::string lexicon = "the\tðə\n";
    OstrevaneG2POptions options;
    options.g2p_root = "/nonexistent-g2p-root";
    options.files.add("en_us/dict_filtered_heteronyms.tsv", lexicon.data(), lexicon.size());
    options.files.add("en_us/g2p-config.json", text.data(), text.size());
    (void)try_make_english_rule_g2p("en_us", options);
}

void oov_config(std::string_view text) {
    const OovOnnxConfig config = parse_oov_onnx_config(nlohmann::json::parse(text), "fuzz");
    // What the model's runs rely on.
    if (config.max_seq_len < 1 || config.max_seq_len > kOovMaxLength || config.max_phoneme_len < 0 ||
        config.max_phoneme_len > kOovMaxLength)
        __builtin_trap();
    if (config.id_to_phoneme.size() > static_cast<size_t>(kOovMaxVocabId) + 1) __builtin_trap();
    for (size_t id = 0; id < config.id_to_phoneme.size(); ++id) {
        const std::string& symbol = config.id_to_phoneme[id];
        if (!symbol.empty() && config.phoneme_vocab.at(symbol) != static_cast<int64_t>(id)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] % 2 == 0) {
            english_config(text);
        } else {
            oov_config(text);
        }
    } catch (const std::exception&) {
        // a refusal is an answer
    }
    return 0;
}
