/*
 * Turns name=value options into settings and finds the assets those settings point to. The
 * constructor fills the asset map with the manifest's paths, and parse_options then changes fields
 * and entries through a static table of handlers. The reading methods go through find_asset, which
 * picks a caller's buffer or a path under g2p_root. Paths are stored unresolved and joined to the
 * root at each query, so the root may be set before or after the asset paths.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <system_error>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

namespace ostrevane_tts {

namespace {

namespace fs = std::filesystem;

using Setter = std::function<void(OstrevaneG2POptions&, const std::string&)>;

std::string trim_spaces_tabs(const std::string& value) { return trim(value, " \t"); }

// Captures a pointer to the member, not to a field of some record, so one shared table can serve
// every options object. parse_bool runs before the assignment, so a value it rejects leaves the
// switch as it was.
Setter switch_setter(bool OstrevaneG2POptions::*field) {
    return [field](OstrevaneG2POptions& o, const std::string& value) { o.*field = parse_bool(value); };
}

// The handler keeps its own copy of the key, because it lives in the static table long after the
// strings used to build it are gone.
Setter asset_setter(std::string asset_key) {
    return [asset_key](OstrevaneG2POptions& o, const std::string& value) {
        set_or_erase_file(o.files, asset_key, value);
    };
}

// Every option key with its handler; the key set is this table's keys.
const std::map<std::string, Setter, std::less<>>& option_table() {
    static const std::map<std::string, Setter, std::less<>> table = [] {
        std::map<std::string, Setter, std::less<>> t;
        // Shared by the three root names below. They write the same field, so when several are
        // given the last pair wins.
        const Setter root = [](OstrevaneG2POptions& o, const std::string& v) {
            o.g2p_root = ostrevane::path_from_utf8(trim_spaces_tabs(v));
        };
        t["g2p_root"] = root;
        t["path_root"] = root;
        t["model_root"] = root;
        t["use_cuda"] = switch_setter(&OstrevaneG2POptions::use_cuda);
        const Setter providers = [](OstrevaneG2POptions& o, const std::string& v) {
            o.ort_providers = parse_ort_providers(trim_spaces_tabs(v));
        };
        t["ort_providers"] = providers;
        t["ort_provider"] = providers;
        t["coreml_cache_dir"] = [](OstrevaneG2POptions& o, const std::string& v) {
            o.coreml_cache_dir = trim_spaces_tabs(v);
        };
        // Pairs each option name with its field. A new switch needs a row here besides its member,
        // otherwise parse_options rejects the name as unknown.
        const std::pair<const char*, bool OstrevaneG2POptions::*> switches[] = {
            {"spanish_with_stress", &OstrevaneG2POptions::spanish_with_stress},
            {"spanish_narrow_obstruents", &OstrevaneG2POptions::spanish_narrow_obstruents},
            {"german_with_stress", &OstrevaneG2POptions::german_with_stress},
            {"german_vocoder_stress", &OstrevaneG2POptions::german_vocoder_stress},
            {"french_with_stress", &OstrevaneG2POptions::french_with_stress},
            {"french_liaison", &OstrevaneG2POptions::french_liaison},
            {"french_liaison_optional", &OstrevaneG2POptions::french_liaison_optional},
            {"french_oov_rules", &OstrevaneG2POptions::french_oov_rules},
            {"french_expand_cardinal_digits", &OstrevaneG2POptions::french_expand_cardinal_digits},
            {"dutch_with_stress", &OstrevaneG2POptions::dutch_with_stress},
            {"dutch_vocoder_stress", &OstrevaneG2POptions::dutch_vocoder_stress},
            {"dutch_expand_cardinal_digits", &OstrevaneG2POptions::dutch_expand_cardinal_digits},
            {"italian_with_stress", &OstrevaneG2POptions::italian_with_stress},
            {"italian_vocoder_stress", &OstrevaneG2POptions::italian_vocoder_stress},
            {"italian_expand_cardinal_digits", &OstrevaneG2POptions::italian_expand_cardinal_digits},
            {"russian_with_stress", &OstrevaneG2POptions::russian_with_stress},
            {"russian_vocoder_stress", &OstrevaneG2POptions::russian_vocoder_stress},
            {"korean_expand_cardinal_digits", &OstrevaneG2POptions::korean_expand_cardinal_digits},
            {"portuguese_with_stress", &OstrevaneG2POptions::portuguese_with_stress},
            {"portuguese_vocoder_stress", &OstrevaneG2POptions::portuguese_vocoder_stress},
            {"portuguese_keep_syllable_dots", &OstrevaneG2POptions::portuguese_keep_syllable_dots},
            {"portuguese_expand_cardinal_digits", &OstrevaneG2POptions::portuguese_expand_cardinal_digits},
            {"portuguese_apply_pt_pt_final_esh", &OstrevaneG2POptions::portuguese_apply_pt_pt_final_esh},
            {"turkish_with_stress", &OstrevaneG2POptions::turkish_with_stress},
            {"turkish_expand_cardinal_digits", &OstrevaneG2POptions::turkish_expand_cardinal_digits},
            {"ukrainian_with_stress", &OstrevaneG2POptions::ukrainian_with_stress},
            {"ukrainian_expand_cardinal_digits", &OstrevaneG2POptions::ukrainian_expand_cardinal_digits},
            {"hindi_with_stress", &OstrevaneG2POptions::hindi_with_stress},
            {"hindi_expand_cardinal_digits", &OstrevaneG2POptions::hindi_expand_cardinal_digits},
            {"log_profiling", &OstrevaneG2POptions::log_profiling},
        };
        for (const auto& [key, field] : switches) t[key] = switch_setter(field);
        // Pairs each option name with the key it changes in the asset map. Most lexicon options
        // reuse a manifest path and so replace a default entry. The keys of "french_csv_dir", the
        // three model folders, "portuguese_dict_path" and the two "oov_onnx" options are not
        // manifest paths, so the defaults hold no entry for them.
        const std::pair<const char*, std::string> assets[] = {
            {"english_dict_path", "en_us/dict_filtered_heteronyms.tsv"},
            {"german_dict_path", "de/dict.tsv"},
            {"french_dict_path", "fr/dict.tsv"},
            {"french_csv_dir", "fr"},
            {"dutch_dict_path", "nl/dict.tsv"},
            {"italian_dict_path", "it/dict.tsv"},
            {"russian_dict_path", "ru/dict.tsv"},
            {"chinese_dict_path", "zh_hans/dict.tsv"},
            {"chinese_onnx_model_dir", std::string(kChineseBundleKey)},
            {"korean_dict_path", "ko/dict.tsv"},
            {"vietnamese_dict_path", "vi/dict.tsv"},
            {"japanese_dict_path", "ja/dict.tsv"},
            {"japanese_onnx_model_dir", std::string(kJapaneseBundleKey)},
            {"arabic_dict_path", "ar_msa/dict.tsv"},
            {"arabic_onnx_model_dir", std::string(kArabicBundleKey)},
            {"hindi_dict_path", "hi/dict.tsv"},
            {"portuguese_dict_path", "portuguese_dict_path"},
            {"oov_onnx_override", "oov_onnx_override"},
            {"oov_onnx_config", "oov_onnx_config"},
        };
        for (const auto& [key, asset] : assets) t[key] = asset_setter(asset);
        // Accepts the name without reading its value, so option lists that contain it pass the
        // name check and change nothing.
        t["allow_builtin_g2p_data"] = [](OstrevaneG2POptions&, const std::string&) {};
        return t;
    }();
    return table;
}

// The entry under the key, or the key itself as a path.
FileInformation find_asset(const OstrevaneG2POptions& options, std::string_view key) {
    // Builds a separate value from the entry, so resolving the path below leaves the stored one
    // relative. Without an entry the key serves as the path: with root "/data", "de/dict.tsv"
    // becomes "/data/de/dict.tsv". Removing a default entry therefore brings back the default path
    // and does not make the asset unavailable.
    const auto found = options.files.entries.find(std::string(key));
    FileInformation asset = found != options.files.entries.end()
                                ? FileInformation(found->second.path, found->second.data, found->second.size)
                                : FileInformation(ostrevane::path_from_utf8(key), nullptr, 0);
    // A buffer wins over a path. Otherwise data and size are cleared, so that the result carries a
    // path and nothing else.
    if (!asset.in_memory()) {
        asset.data = nullptr;
        asset.size = 0;
        asset.path = resolve_under_root(options.g2p_root, asset.path);
    }
    return asset;
}

}  // namespace

OstrevaneG2POptions::OstrevaneG2POptions() { add_default_g2p_files(files); }

void OstrevaneG2POptions::parse_options(const std::vector<std::pair<std::string, std::string>>& options) {
    const auto& table = option_table();
    // Collects the handlers first, so an unknown name anywhere in the list throws before a single
    // field changes. The pointers stay valid because the table is static and is not modified after
    // it is built.
    std::vector<const Setter*> setters;
    setters.reserve(options.size());
    for (const auto& [name, value] : options) {
        // Names match in any ASCII case here, while is_g2p_option_key looks up the text exactly:
        // "G2P_ROOT" is accepted by this method but is false there.
        const auto found = table.find(to_lowercase(name));
        if (found == table.end()) throw std::runtime_error("Unknown G2P option: '" + name + "'");
        setters.push_back(&found->second);
    }
    // Handlers run in the caller's order, so for a repeated name the last value stands.
    for (size_t i = 0; i < options.size(); ++i) (*setters[i])(*this, options[i].second);
}

bool OstrevaneG2POptions::has_file(std::string_view key) const {
    const FileInformation asset = find_asset(*this, key);
    if (asset.in_memory()) return true;
    return regular_file_exists(asset.path);
}

std::vector<uint8_t> OstrevaneG2POptions::read_file_bytes(std::string_view key) const {
    FileInformation asset = find_asset(*this, key);
    const uint8_t* data = nullptr;
    size_t size = 0;
    asset.load(&data, &size);
    // Copies the bytes while the asset is still in scope, so the result does not depend on the
    // buffer that load pointed to.
    return std::vector<uint8_t>(data, data + size);
}

std::string OstrevaneG2POptions::read_file_text(std::string_view key) const {
    FileInformation asset = find_asset(*this, key);
    const uint8_t* data = nullptr;
    size_t size = 0;
    asset.load(&data, &size);
    return std::string(reinterpret_cast<const char*>(data), size);
}

fs::path OstrevaneG2POptions::file_path_for(std::string_view key) const {
    const auto found = files.entries.find(std::string(key));
    // Only a missing entry falls back to the key; an entry whose path is empty returns that empty
    // path. A caller that wants to open the file must still resolve it under the root.
    if (found == files.entries.end()) return ostrevane::path_from_utf8(key);
    return found->second.path;
}

// The constructor's defaults count as explicit too: "de/dict.tsv" has a path from the start, while
// "oov_onnx_override" has one only after it was set.
std::optional<fs::path> OstrevaneG2POptions::explicit_file_path(std::string_view key) const {
    const auto found = files.entries.find(std::string(key));
    if (found == files.entries.end() || found->second.path.empty()) return std::nullopt;
    return found->second.path;
}

bool is_g2p_option_key(std::string_view key) {
    const auto& table = option_table();
    return table.find(key) != table.end();
}

fs::path resolve_under_root(const fs::path& root, const fs::path& path) {
    // An empty path stays empty; joined to the root it would name the root folder itself. Resolve
    // a path once only: with the relative root "data", a second call would turn "data/a.tsv" into
    // "data/data/a.tsv".
    if (path.empty() || path.is_absolute() || root.empty()) return path;
    return root / path;
}

void set_or_erase_file(FileInformationMap& files, std::string_view key, std::string_view value) {
    // Trims the ends alone, so a file name with inner spaces survives. A value of nothing but
    // blanks counts as empty and removes the entry.
    const std::string path = trim_spaces_tabs(std::string(value));
    if (path.empty()) {
        files.entries.erase(std::string(key));
        return;
    }
    files.set_path(key, ostrevane::path_from_utf8(path));
}

bool regular_file_exists(const fs::path& path) {
    if (path.empty()) return false;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) {
        // These errors mean that no such file can be there, so the asset simply counts as missing.
        // Others, such as denied permission, are thrown so that an unreadable folder is not
        // mistaken for an absent file.
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
            error == std::errc::filename_too_long || error == std::errc::invalid_argument)
            return false;
        throw fs::filesystem_error("status", path, error);
    }
    // A folder has a valid status but is not a regular file, so it gives false.
    return fs::is_regular_file(status);
}

std::string generic_path_text(const fs::path& path) {
    std::string text = ostrevane::path_to_utf8(path);
    // Replacing single bytes is fine in UTF-8, where a backslash byte is never part of a longer
    // character.
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

void add_default_g2p_files(FileInformationMap& files) {
    // Key and path are the same text, which keeps the entries relative until find_asset applies
    // the root.
    for (const std::string& path : all_g2p_dependency_files()) files.set_path(path, ostrevane::path_from_utf8(path));
}

}  // namespace ostrevane_tts
