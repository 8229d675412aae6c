// The English factory: lexicon, English folder, configuration test, and the
// model for words the lexicon lacks (buffers or a model file).

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/model-bundles.h"

namespace ostrevane_tts {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLexiconKey = "en_us/dict_filtered_heteronyms.tsv";
constexpr std::string_view kConfigKey = "en_us/g2p-config.json";
constexpr std::string_view kModelKey = "en_us/oov/model.ort";
constexpr std::string_view kModelConfigKey = "en_us/oov/onnx-config.json";
// The override may be given as a path, or as model bytes together with the configuration under the
// next key.
constexpr std::string_view kOverrideKey = "oov_onnx_override";
constexpr std::string_view kOverrideConfigKey = "oov_onnx_config";

constexpr const char* kLfsAdvice = " is a Git LFS pointer stub, not JSON. From the ostrevane-tts directory run: git lfs pull";

// An absent key or a value that is no object counts as false, which both callers turn into an
// error. A value that is not a boolean makes get<bool> throw the JSON library's own exception.
bool uses_oov_model(const nlohmann::json& config) {
    if (!config.is_object() || !config.contains("uses_oov_model")) return false;
    return config.at("uses_oov_model").get<bool>();
}

// The configuration handed over as an asset (a buffer, or its file under the
// root).
void check_config_text(const std::string& text) {
    // Tested before parsing, because a pointer stub is not JSON and would otherwise end in a parse
    // error without the advice on how to fetch the real file.
    if (is_git_lfs_pointer_text(text))
        throw std::runtime_error(std::string("English G2P: in-memory g2p-config.json") + kLfsAdvice);
    if (!uses_oov_model(nlohmann::json::parse(text)))
        throw std::runtime_error("English G2P: bundled g2p-config.json must set uses_oov_model true");
}

// The configuration beside the lexicon file.
void check_config_file(const fs::path& path) {
    const std::string shown = generic_path_text(path);
    if (is_git_lfs_pointer_file(path)) throw std::runtime_error("English G2P: " + shown + kLfsAdvice);
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open JSON: " + shown);
    nlohmann::json config;
    in >> config;
    if (!uses_oov_model(config)) throw std::runtime_error("English G2P: " + shown + " must set uses_oov_model true");
}

}  // namespace

// Builds the converter for an English dialect, or returns nullopt for any other. Once the dialect
// matches, a missing lexicon or model is an exception, not nullopt.
std::optional<RuleG2pSelection> try_make_english_rule_g2p(std::string_view dialect,
                                                          const OstrevaneG2POptions& options) {
    if (!EnglishRuleG2p::matches_dialect(dialect)) return std::nullopt;

    const bool lexicon_supplied = options.has_file(kLexiconKey);
    const fs::path lexicon_path = resolve_asset_path(options, kLexiconKey);
    const bool lexicon_file = regular_file_exists(lexicon_path);
    if (!lexicon_supplied && !lexicon_file)
        throw std::runtime_error("English G2P: lexicon not found at " + generic_path_text(lexicon_path) +
                                 " (set OstrevaneG2POptions::files / english_dict_path)");

    // The configuration and the default model are looked for beside the lexicon file. With a
    // lexicon supplied in the options and no such file on disk, en_us under the root takes that
    // place.
    const fs::path folder =
        lexicon_file ? lexicon_path.parent_path() : resolve_under_root(options.g2p_root, fs::path("en_us"));

    // A configuration in the options wins over the one in the folder. Having neither is accepted;
    // one that is found must set uses_oov_model true.
    if (options.has_file(kConfigKey)) {
        check_config_text(options.read_file_text(kConfigKey));
    } else if (const fs::path config_file = folder / "g2p-config.json"; regular_file_exists(config_file)) {
        check_config_file(config_file);
    }

    std::optional<fs::path> model_path = ort_model_path(folder / "oov", "model.ort");
    if (const std::optional<fs::path> override_path = options.explicit_file_path(kOverrideKey)) {
        model_path = resolve_under_root(options.g2p_root, *override_path);
        reject_onnx_model(*model_path, "English OOV model override");
    }

    // One choice sets both keys, so model bytes are never paired with the other model's
    // configuration. If the override key is present without its configuration, the bundled buffers
    // are not tried and the model has to come from model_path.
    const bool override_pair = options.files.entries.count(std::string(kOverrideKey)) > 0;
    const std::string_view model_key = override_pair ? kOverrideKey : kModelKey;
    const std::string_view model_config_key = override_pair ? kOverrideConfigKey : kModelConfigKey;
    std::optional<OovModelBuffers> buffers;
    if (options.has_file(model_key) && options.has_file(model_config_key)) {
        buffers = OovModelBuffers{options.read_file_bytes(model_key), options.read_file_text(model_config_key)};
        // With the path dropped, the converter has no model file to fall back to and depends on
        // the buffers alone.
        model_path.reset();
    }
    // buffers has to be tested first: the path was reset above when they were set, and must not be
    // dereferenced then.
    if (!buffers && !regular_file_exists(*model_path))
        throw std::runtime_error(
            "English G2P: OOV ONNX missing (place model.onnx or model.ort and onnx-config.json under en_us/oov/ "
            "beneath g2p_root, or register buffers for keys " +
            std::string(kModelKey) + " and " + std::string(kModelConfigKey) + ")");

    const bool british = is_british_dialect(dialect);
    std::unique_ptr<RuleBasedG2p> g2p;
    // The supplied lexicon wins when a file exists too; in that case the file has still decided
    // the folder used above.
    if (lexicon_supplied)
        g2p = std::make_unique<EnglishRuleG2p>(options.read_file_text(kLexiconKey), model_path, std::move(buffers),
                                               british, options.ort_providers, options.coreml_cache_dir);
    else
        g2p = std::make_unique<EnglishRuleG2p>(lexicon_path, model_path, std::move(buffers), british,
                                               options.ort_providers, options.coreml_cache_dir);
    // The reported dialect is one of two ids, whichever alias was asked for: "english" gives
    // "en_us", "british" gives "en_gb".
    return RuleG2pSelection{std::move(g2p), british ? "en_gb" : "en_us", RuleG2pBackend::English};
}

}  // namespace ostrevane_tts
