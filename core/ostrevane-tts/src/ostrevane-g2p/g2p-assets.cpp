/*
 * Locates the lexicons, word lists and model bundles that the language converters need, asking the
 * caller's options first and then looking under g2p_root. A lexicon comes back as either its text
 * or a path still to be read, a model bundle as its directory. The lexicon finders and
 * require_model_bundle throw when the asset is missing, with a message that names the place
 * searched and the option to set. No state is kept between calls; everything comes from the
 * options passed in.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-assets.h"

#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-manifest.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/model-bundles.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace fs = std::filesystem;

const char* rule_g2p_backend_name(RuleG2pBackend backend) {
    // The names must stand in the order of the enum values, as the value is the index. A name too
    // many fails to compile, but one too few would leave a null pointer at the end.
    static constexpr const char* kNames[kRuleG2pBackendCount] = {
        "English", "Spanish",  "German", "French", "Dutch",      "Italian", "Russian",   "Chinese",
        "Korean",  "Vietnamese", "Japanese", "Arabic", "Portuguese", "Turkish", "Ukrainian", "Hindi",
    };
    const auto index = static_cast<int32_t>(backend);
    // An enum can hold a value outside its named ones through a cast, so the range is checked
    // before the table is indexed.
    if (index < 0 || index >= kRuleG2pBackendCount) return "Unknown";
    return kNames[index];
}

// Whether anything exists at the path is not reported here; find_lexicon and require_model_bundle
// check that themselves.
fs::path resolve_asset_path(const OstrevaneG2POptions& options, std::string_view key) {
    return resolve_under_root(options.g2p_root, options.file_path_for(key));
}

std::string lexicon_not_found_message(std::string_view language, const fs::path& path, std::string_view option_key) {
    return std::string(language) + " G2P: lexicon not found at " + generic_path_text(path) +
           " (set OstrevaneG2POptions::files / " + std::string(option_key) + ")";
}

LexiconSource find_lexicon(const OstrevaneG2POptions& options, std::string_view asset_key, std::string_view language,
                           std::string_view option_key) {
    // Text available from the options wins, and the disk is then not looked at, so a caller can
    // run without any lexicon file.
    if (options.has_file(asset_key)) return options.read_file_text(asset_key);
    const fs::path path = resolve_asset_path(options, asset_key);
    // Checked now, although the file is read later, so that the error can name the language and
    // the option to set.
    if (!regular_file_exists(path)) throw std::runtime_error(lexicon_not_found_message(language, path, option_key));
    return path;
}

// An entry under portuguese_dict_path replaces the dialect's default lexicon, and the european
// flag then has no effect. Without such an entry the flag picks pt_pt or pt_br.
LexiconSource find_portuguese_lexicon(const OstrevaneG2POptions& options, bool european) {
    constexpr std::string_view kOptionKey = "portuguese_dict_path";
    fs::path path;
    // Looks at the entries themselves rather than has_file, to tell a key that was never set from
    // one that was set but gives no text.
    if (options.files.entries.count(std::string(kOptionKey)) == 0) {
        const std::string_view key = european ? "pt_pt/dict.tsv" : "pt_br/dict.tsv";
        if (options.has_file(key)) return options.read_file_text(key);
        path = ostrevane::path_from_utf8(key);
    } else {
        if (options.has_file(kOptionKey)) return options.read_file_text(kOptionKey);
        const std::optional<fs::path> explicit_path = options.explicit_file_path(kOptionKey);
        // An entry with neither text nor path is refused instead of falling back to the default
        // lexicon, which would hide the wrong setting.
        if (!explicit_path)
            throw std::runtime_error(
                "Portuguese G2P: portuguese_dict_path map entry has no path and no in-memory buffer (set a path or "
                "register bytes under that key)");
        path = *explicit_path;
    }
    // The default key and the explicit path meet here, so both are resolved against the root and
    // checked in the same way.
    path = resolve_under_root(options.g2p_root, path);
    if (!regular_file_exists(path)) throw std::runtime_error(lexicon_not_found_message("Portuguese", path, kOptionKey));
    return path;
}

fs::path require_model_bundle(const OstrevaneG2POptions& options, RuleG2pBackend language) {
    std::string_view bundle_key;
    switch (language) {
        case RuleG2pBackend::Chinese: bundle_key = kChineseBundleKey; break;
        case RuleG2pBackend::Japanese: bundle_key = kJapaneseBundleKey; break;
        case RuleG2pBackend::Arabic: bundle_key = kArabicBundleKey; break;
        // A logic_error, unlike the runtime_error for missing files: asking for a language without
        // a bundle is a mistake in the calling code, not in the installation.
        default: throw std::logic_error("require_model_bundle: the language has no model bundle");
    }
    const fs::path model_dir = resolve_asset_path(options, bundle_key);
    // The options are passed along with the directory because bundle parts may be registered in
    // memory, so a returned directory does not by itself mean that its files are on disk.
    if (classifier_bundle_complete(options, bundle_key, model_dir)) return model_dir;

    const std::string dir = generic_path_text(model_dir);
    const std::string key(bundle_key);
    // Reached only for an incomplete bundle. The first switch has let just three languages
    // through, so default means Arabic here; a language added above needs its own case here too,
    // or it would report the Arabic message.
    switch (language) {
        case RuleG2pBackend::Chinese:
            throw std::runtime_error(
                "Chinese G2P: ONNX tokenizer bundle incomplete (need meta.json, tokenizer files, and the "
                "onnx_model_file named in meta.json under " +
                dir + ", or register matching memory buffers under keys like " + key +
                "/meta.json; set OstrevaneG2POptions::files / chinese_onnx_model_dir or export "
                "roberta_chinese_base_upos_onnx to data/" +
                key + "/)");
        case RuleG2pBackend::Japanese:
            throw std::runtime_error("Japanese G2P: ONNX tokenizer bundle incomplete under " + dir +
                                     " (need meta.json, tokenizer files, and onnx_model_file; or in-memory keys "
                                     "under " +
                                     key +
                                     "/\xE2\x80\xA6); set OstrevaneG2POptions::files / japanese_onnx_model_dir or "
                                     "export the char-LUW model to data/" +
                                     key + "/)");
        default:
            throw std::runtime_error("Arabic G2P: ONNX tokenizer bundle incomplete under " + dir +
                                     " (need meta.json, tokenizer files, and onnx_model_file; or in-memory keys "
                                     "under " +
                                     key +
                                     "/\xE2\x80\xA6); set OstrevaneG2POptions::files / arabic_onnx_model_dir or run "
                                     "scripts/export_arabic_msa_diacritizer_onnx.py)");
    }
}

// Collects only the lists registered in the options and scans no directory; with none registered
// the map is empty. A key "fr/noun.csv" is stored under "NOUN".
std::map<std::string, std::string> load_french_pos_lists(const OstrevaneG2POptions& options) {
    std::map<std::string, std::string> lists;
    for (const auto& [key, asset] : options.files.entries) {
        // "fr/" and ".csv" take 7 characters together, so the minimum of 8 demands at least one
        // character between them.
        if (key.size() < 8 || !key.starts_with("fr/") || !key.ends_with(".csv") || !options.has_file(key)) continue;
        // ASCII upper case only: the list names are ASCII, and the library
        // leaves the process locale alone.
        std::string name = ostrevane::path_to_utf8(ostrevane::path_from_utf8(key).stem());
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Keys that differ only in letter case or in a subdirectory give the same name, and the
        // one visited last replaces the earlier text.
        lists[name] = options.read_file_text(key);
    }
    return lists;
}

// Like french_lexicon_path below, gives the location without testing it or throwing, so a caller
// has to deal with a missing directory or file.
fs::path french_csv_dir(const OstrevaneG2POptions& options) { return resolve_asset_path(options, "fr"); }

fs::path french_lexicon_path(const OstrevaneG2POptions& options) { return resolve_asset_path(options, "fr/dict.tsv"); }

}  // namespace ostrevane_tts
