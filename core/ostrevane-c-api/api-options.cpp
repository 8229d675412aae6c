#include "core/ostrevane-c-api/api-options.h"

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-utils/string-utils.h"
#include "core/transcriber/transcriber-options.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ostrevane_api {

namespace {

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

template <size_t N>
bool one_of(const std::string& name, const std::array<std::string_view, N>& keys) {
    return std::find(keys.begin(), keys.end(), name) != keys.end();
}

constexpr std::array<std::string_view, 4> kRootKeys = {"tts_root", "path_root", "model_root", "g2p_root"};
constexpr std::array<std::string_view, 2> kLanguageKeys = {"lang", "language"};
constexpr std::array<std::string_view, 2> kRetiredKeys = {"use_bundled_cpp_g2p_data", "bundle_g2p_data"};
constexpr std::array<std::string_view, 28> kSynthesisKeys = {
    "voice", "speed", "vocoder_engine", "engine", "output", "o", "normalize_audio", "piper_normalize_audio",
    "output_volume", "piper_output_volume", "kokoro_dir", "kokoro_model", "kokoro_model_onnx", "kokoro_config",
    "kokoro_config_json", "piper_onnx", "piper_model_onnx", "piper_onnx_json", "piper_model_json",
    "piper_onnx_config", "piper_voices_dir", "voices_dir", "piper_voices_json_dir", "voices_json_dir",
    "piper_noise_scale", "piper_noise_scale_override", "piper_noise_w", "piper_noise_w_override"};
constexpr std::array<std::string_view, 3> kOverrideKeys = {"oov_onnx_override", "oov_onnx_config",
                                                            "portuguese_dict_path"};

// The loop both G2P readers share; what the language and synthesis keys do
// is the caller's. Returns the pairs handed on, unchanged.
template <typename OnLanguage>
OptionPairs take_g2p_layer_keys(const ApiOption* options, size_t count, ostrevane_tts::OstrevaneG2POptions& g2p,
                                bool pass_over_synthesis_keys, OnLanguage on_language) {
    OptionPairs handed_on;
    if (options == nullptr) return handed_on;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = text_or_empty(options[i].name);
        const std::string value = text_or_empty(options[i].value);
        const std::string key = normalize_option_name(options[i].name);
        if (one_of(key, kRootKeys)) {
            const std::string root = trim(value, " \t");
            if (!root.empty()) g2p.g2p_root = root;
        } else if (one_of(key, kLanguageKeys)) {
            on_language(trim(value, " \t"));
        } else if (one_of(key, kRetiredKeys)) {
        } else if (key == "log_api_calls") {
            set_api_tracing(parse_bool(value));
        } else if (pass_over_synthesis_keys && one_of(key, kSynthesisKeys)) {
        } else {
            handed_on.emplace_back(name, value);
        }
    }
    return handed_on;
}

}  // namespace

OptionPairs options_to_pairs(const ApiOption* options, size_t count) {
    OptionPairs pairs;
    if (options == nullptr) return pairs;
    pairs.reserve(count);
    for (size_t i = 0; i < count; ++i)
        pairs.emplace_back(to_lowercase(text_or_empty(options[i].name)), text_or_empty(options[i].value));
    return pairs;
}

OptionPairs options_to_raw_pairs(const ApiOption* options, size_t count) {
    OptionPairs pairs;
    if (options == nullptr) return pairs;
    pairs.reserve(count);
    for (size_t i = 0; i < count; ++i)
        pairs.emplace_back(text_or_empty(options[i].name), text_or_empty(options[i].value));
    return pairs;
}

OptionPairs take_log_api_calls(const OptionPairs& pairs) {
    OptionPairs rest;
    rest.reserve(pairs.size());
    for (const auto& pair : pairs) {
        if (pair.first == "log_api_calls")
            set_api_tracing(parse_bool(pair.second));
        else
            rest.push_back(pair);
    }
    return rest;
}

void parse_transcriber_options(const OptionPairs& pairs, TranscriberOptions& options) {
    apply_transcriber_options(options, pairs);
}

void parse_g2p_options(const ApiOption* options, size_t count, ostrevane_tts::OstrevaneG2POptions& g2p,
                       std::string& language, bool& language_set) {
    language.clear();
    language_set = false;
    const OptionPairs handed_on =
        take_g2p_layer_keys(options, count, g2p, false, [&](std::string text) {
            language = std::move(text);
            language_set = true;
        });
    g2p.parse_options(handed_on);
}

void parse_g2p_dependency_options(const ApiOption* options, size_t count, ostrevane_tts::OstrevaneG2POptions& g2p) {
    if (options == nullptr || count == 0) return;
    const OptionPairs handed_on = take_g2p_layer_keys(options, count, g2p, true, [](const std::string&) {});
    g2p.parse_options(handed_on);
}

void g2p_dependency_override_ids(const ApiOption* options, size_t count, std::vector<std::string>& ids) {
    if (options == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
        if (options[i].name == nullptr || options[i].value == nullptr) continue;
        const std::string key = normalize_option_name(options[i].name);
        if (!one_of(key, kOverrideKeys) || trim(options[i].value, " \t").empty()) continue;
        if (std::find(ids.begin(), ids.end(), key) == ids.end()) ids.push_back(key);
    }
}

}  // namespace ostrevane_api
