/*
 * Fills the synthesizer's settings record from name=value pairs through one static table that ties
 * each group of key spellings to a setter. parse_options normalizes a key, finds its row and lets
 * the setter write into the record at once; pairs without a row are gathered for the G2P settings
 * and passed on after the loop, and the voice prefix is resolved last. Order matters, since a
 * later pair overwrites what an earlier one set and the prefix can replace the engine. asset_path
 * reads back the file entries that the constructor and setters leave behind.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"

#include <functional>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/option-values.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

namespace ostrevane_tts {

namespace {

// What a setter sees of one pair.
struct OptionPair {
    // The references borrow from the caller's pair and from locals of the parse_options loop, so a
    // setter has to copy whatever it keeps.
    const std::string& given_key;  // as the caller spelled it
    const std::string& key;        // lower-cased, "-" as "_"
    const std::string& value;      // as given
    const std::string& trimmed;    // without leading and trailing blanks and tabs
    std::string* lang;
    // May be null even when lang is given; the language setter tests the two pointers separately.
    bool* lang_set;
};

using Setter = std::function<void(OstrevaneTTSOptions&, const OptionPair&)>;

// One setter with all its spellings. Keys are compared after normalization, so a spelling with a
// capital or a "-" would not match.
struct OptionRow {
    std::vector<const char*> keys;
    Setter set;
};

// The setter keeps the bare pointer, not a copy of the text, so files_key must live as long as the
// static table; the string literals used here do.
Setter file_rule(const char* files_key) {
    return [files_key](OstrevaneTTSOptions& o, const OptionPair& p) { set_or_erase_file(o.files, files_key, p.trimmed); };
}

// Trimmed; empty leaves the field as it is.
Setter number_unless_empty(float OstrevaneTTSOptions::*field) {
    return [field](OstrevaneTTSOptions& o, const OptionPair& p) {
        if (!p.trimmed.empty()) o.*field = parse_float(p.trimmed);
    };
}

// Trimmed; empty clears the field.
Setter optional_number(std::optional<float> OstrevaneTTSOptions::*field) {
    return [field](OstrevaneTTSOptions& o, const OptionPair& p) {
        // Empty takes back a number set by an earlier pair, whereas "0" is stored as a real value
        // and differs from none.
        if (p.trimmed.empty()) {
            (o.*field).reset();
        } else {
            o.*field = parse_float(p.trimmed);
        }
    };
}

// An empty value keeps what the field holds; "3.9" stores 3.
Setter truncated_unless_empty(int32_t OstrevaneTTSOptions::*field) {
    return [field](OstrevaneTTSOptions& o, const OptionPair& p) {
        if (!p.trimmed.empty()) o.*field = parse_int32_truncated(p.trimmed);
    };
}

Setter boolean(bool OstrevaneTTSOptions::*field) {
    return [field](OstrevaneTTSOptions& o, const OptionPair& p) { o.*field = parse_bool(p.value); };
}

// Matching a row is what keeps a key from going to the G2P settings, so these keys are accepted
// and dropped here.
void ignore(OstrevaneTTSOptions&, const OptionPair&) {}

// The 63 keys in the order they are matched.
const std::vector<OptionRow>& option_table() {
    // Built once, on first use, and shared by all records: setters get the record as an argument
    // and must not capture one. The first matching row wins, so a spelling repeated further down
    // would have no effect.
    static const std::vector<OptionRow> table = {
        {{"tts_root", "path_root", "model_root"},
         [](OstrevaneTTSOptions& o, const OptionPair& p) {
             // Empty keeps the present root here, while the g2p_root setter below assigns the
             // empty path, which the synthesizer's constructor later replaces with the current
             // directory.
             if (!p.trimmed.empty()) o.g2p.g2p_root = ostrevane::path_from_utf8(p.trimmed);
         }},
        {{"g2p_root"},
         [](OstrevaneTTSOptions& o, const OptionPair& p) { o.g2p.g2p_root = ostrevane::path_from_utf8(p.trimmed); }},
        {{"use_bundled_cpp_g2p_data", "bundle_g2p_data"}, ignore},
        {{"lang", "language"},
         [](OstrevaneTTSOptions&, const OptionPair& p) {
             // Checked before anything is written, so a refused pair changes neither the language
             // nor the flag.
             if (p.lang == nullptr)
                 throw std::runtime_error("OstrevaneTTSOptions: option \"" + p.given_key +
                                          "\" is invalid without a language output pointer; use parse_options(options, "
                                          "&lang, &lang_set) or pass the language to OstrevaneTTS(language, options).");
             *p.lang = p.trimmed;
             if (p.lang_set != nullptr) *p.lang_set = true;
         }},
        {{"voice"}, [](OstrevaneTTSOptions& o, const OptionPair& p) { o.voice = p.trimmed; }},
        {{"speed"}, [](OstrevaneTTSOptions& o, const OptionPair& p) { o.speed = parse_float(p.value); }},
        {{"kokoro_dir"},
         [](OstrevaneTTSOptions& o, const OptionPair& p) {
             // Without this return an empty folder would point both entries at bare file names.
             // The setter replaces both entries, so a kokoro_model pair has to come after
             // kokoro_dir to override the model alone.
             if (p.trimmed.empty()) return;
             const std::filesystem::path folder = ostrevane::path_from_utf8(p.trimmed);
             o.files.set_path("kokoro/model.ort", folder / "model.ort");
             o.files.set_path("kokoro/config.json", folder / "config.json");
         }},
        {{"kokoro_model", "kokoro_model_onnx"}, file_rule("kokoro/model.ort")},
        {{"kokoro_config", "kokoro_config_json"}, file_rule("kokoro/config.json")},
        {{"piper_onnx", "piper_model_onnx", "piper_model"},
         [](OstrevaneTTSOptions& o, const OptionPair& p) {
             // The check comes before the entry is touched, so a model it rejects by throwing
             // leaves the earlier piper/onnx entry in place.
             if (!p.trimmed.empty())
                 reject_onnx_model(ostrevane::path_from_utf8(p.trimmed), "Piper model given as " + p.key);
             set_or_erase_file(o.files, "piper/onnx", p.trimmed);
         }},
        {{"piper_onnx_json", "piper_model_json", "piper_onnx_config"}, file_rule("piper/onnx.json")},
        {{"piper_voices_dir", "voices_dir"}, file_rule("piper/voices")},
        {{"piper_voices_json_dir", "voices_json_dir"}, file_rule("piper/voices_json")},
        {{"engine", "vocoder_engine"}, ignore},
        {{"output", "o"},
         [](OstrevaneTTSOptions& o, const OptionPair& p) { o.output = ostrevane::path_from_utf8(p.trimmed); }},
        {{"normalize_audio", "piper_normalize_audio"}, boolean(&OstrevaneTTSOptions::normalize_audio)},
        {{"output_volume", "piper_output_volume"},
         [](OstrevaneTTSOptions& o, const OptionPair& p) { o.output_volume = parse_float(p.value); }},
        {{"piper_noise_scale", "piper_noise_scale_override"}, optional_number(&OstrevaneTTSOptions::piper_noise_scale)},
        {{"piper_noise_w", "piper_noise_w_override"}, optional_number(&OstrevaneTTSOptions::piper_noise_w)},
        {{"zipvoice_clone_transcript", "clone_transcript"},
         [](OstrevaneTTSOptions& o, const OptionPair& p) { o.zipvoice_clone_transcript = p.value; }},
        {{"zipvoice_clone_sample_rate", "clone_sample_rate"},
         truncated_unless_empty(&OstrevaneTTSOptions::zipvoice_clone_sample_rate)},
        {{"zipvoice_model", "zipvoice_model_name"},
         [](OstrevaneTTSOptions& o, const OptionPair& p) { o.zipvoice_distill = to_lowercase(p.trimmed) != "zipvoice"; }},
        {{"zipvoice_distill"}, boolean(&OstrevaneTTSOptions::zipvoice_distill)},
        {{"zipvoice_num_step", "num_step"}, truncated_unless_empty(&OstrevaneTTSOptions::zipvoice_num_step)},
        {{"zipvoice_guidance_scale", "guidance_scale"}, number_unless_empty(&OstrevaneTTSOptions::zipvoice_guidance_scale)},
        {{"zipvoice_t_shift", "t_shift"}, number_unless_empty(&OstrevaneTTSOptions::zipvoice_t_shift)},
        {{"quavel_temperature", "temperature"}, number_unless_empty(&OstrevaneTTSOptions::quavel_temperature)},
        {{"quavel_duration_delta", "duration_delta"}, optional_number(&OstrevaneTTSOptions::quavel_duration_delta)},
        {{"quavel_seed", "seed"},
         [](OstrevaneTTSOptions& o, const OptionPair& p) {
             // parse_seed's errors are std::invalid_argument and std::out_of_range, which a
             // handler for std::runtime_error does not catch.
             if (!p.trimmed.empty()) o.quavel_seed = parse_seed(p.trimmed);
         }},
        {{"quavel_normalize_text"}, boolean(&OstrevaneTTSOptions::quavel_normalize_text)},
        {{"quavel_voice_file", "quavel_voice"}, file_rule("quavel/voice")},
        {{"log_profiling"}, boolean(&OstrevaneTTSOptions::log_profiling)},
        {{"ort_providers", "ort_provider"},
         [](OstrevaneTTSOptions& o, const OptionPair& p) { o.ort_providers = parse_ort_providers(p.trimmed); }},
        {{"coreml_cache_dir"}, [](OstrevaneTTSOptions& o, const OptionPair& p) { o.coreml_cache_dir = p.trimmed; }},
    };
    return table;
}

// Scans the rows in order, comparing text rather than pointers. The result points into the static
// table and stays valid; null marks a key for the G2P settings.
const OptionRow* find_row(const std::string& key) {
    for (const OptionRow& row : option_table()) {
        for (const char* name : row.keys) {
            if (key == name) return &row;
        }
    }
    return nullptr;
}

std::string trim_blanks_and_tabs(const std::string& text) { return trim(text, " \t"); }

}  // namespace

OstrevaneTTSOptions::OstrevaneTTSOptions() {
    // Relative default paths, present before any option is read; kokoro_dir, kokoro_model and
    // kokoro_config work on these same keys.
    files.set_path("kokoro/model.ort", "kokoro/model.ort");
    files.set_path("kokoro/config.json", "kokoro/config.json");
}

void OstrevaneTTSOptions::parse_options(const OptionPairs& options, std::string* lang, bool* lang_set) {
    OptionPairs g2p_pairs;
    for (const auto& [given_key, value] : options) {
        const std::string key = normalize_option_key(given_key);
        const OptionRow* row = find_row(key);
        if (row == nullptr) {
            // Forwarded with the caller's spelling and untrimmed value, since the G2P settings do
            // their own reading.
            g2p_pairs.emplace_back(given_key, value);
            continue;
        }
        // A named local, because OptionPair holds only a reference to it during the setter call.
        const std::string trimmed = trim_blanks_and_tabs(value);
        row->set(*this, OptionPair{given_key, key, value, trimmed, lang, lang_set});
    }
    if (!g2p_pairs.empty()) g2p.parse_options(g2p_pairs);
    // Done once after the loop so that only the final voice counts: "piper_a" followed by
    // "kokoro_b" selects kokoro with voice "b". It also runs when no pairs are given, and then
    // resolves a voice set directly in the record.
    apply_voice_prefix();
}

void OstrevaneTTSOptions::apply_voice_prefix() {
    voice = trim_blanks_and_tabs(voice);
    if (voice.empty()) return;
    // Prefixes are matched on the lower-case copy but cut from the original, so the rest keeps its
    // case: "Quavel_Tarvo" gives engine "quavel" and voice "Tarvo".
    const std::string lower = to_lowercase(voice);
    auto take = [&](const char* engine, size_t prefix_length) {
        vocoder_engine = engine;
        voice = trim_blanks_and_tabs(voice.substr(prefix_length));
    };
    if (lower.rfind("kokoro_", 0) == 0) {
        take("kokoro", 7);
    } else if (lower.rfind("piper_", 0) == 0) {
        take("piper", 6);
    } else if (lower.rfind("zipvoice_", 0) == 0) {
        take("zipvoice", 9);
    } else if (lower == "zipvoice") {
        // Cutting the full length leaves an empty voice, which is valid for substr. Only zipvoice
        // and quavel may stand alone; a bare "kokoro" or "piper" stays a voice name and leaves the
        // engine unchanged.
        take("zipvoice", voice.size());
    } else if (lower.rfind("quavel_", 0) == 0) {
        take("quavel", 7);
    } else if (lower == "quavel") {
        take("quavel", voice.size());
    }
}

std::filesystem::path OstrevaneTTSOptions::asset_path(std::string_view key) const {
    auto found = files.entries.find(std::string(key));
    return found != files.entries.end() ? found->second.path : ostrevane::path_from_utf8(key);
}

}  // namespace ostrevane_tts
