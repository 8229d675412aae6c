/*
 * Turns a language key into a dialect, a voice language and a default voice, and a voice name into
 * a stem whose ORT files are then looked for in a folder. Language lookups go through one static
 * table that takes its default voices from the catalogue. Disk lookups reduce a name to its stem,
 * test the three file layouts, and hand back a nominal ".onnx" path that need not exist. Picking a
 * voice and listing voices are built on those two halves, while resolving download names uses the
 * tables alone and does not touch the disk.
 */
#include "core/ostrevane-tts/src/piper-tts/piper-voices.h"

#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-text.h"
#include "core/ostrevane-tts/src/piper-tts/piper-catalog.h"
#include "core/ostrevane-utils/folder-listing.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

using Path = std::filesystem::path;

// Keys on both sides are in normal form, because a lookup normalises the query and not the table.
// An alias leads to a key of `rows` in one hop; an alias of an alias would not be followed.
struct LanguageTable {
    std::unordered_map<std::string, PiperLanguageInfo> rows;
    std::unordered_map<std::string, std::string> aliases;
};

// Callers get pointers into this table, so its rows must not be erased or replaced once it is
// built.
const LanguageTable& language_table() {
    static const LanguageTable table = [] {
        LanguageTable t;
        const struct {
            std::vector<const char*> keys;
            const char* dialect;
            const char* voice_language;
        } rows[] = {
            {{"en_us", "en"}, "en_us", "en_us"},
            {{"en_gb"}, "en_gb", "en_gb"},
            {{"es", "es_mx"}, "es-MX", "es_mx"},
            {{"es_es"}, "es-ES", "es_es"},
            {{"es_ar"}, "es-AR", "es_ar"},
            {{"fr"}, "fr-FR", "fr"},
            {{"hi"}, "hi", "hi"},
            {{"it"}, "it-IT", "it"},
            {{"pt_br", "pt"}, "pt_br", "pt_br"},
            {{"pt_pt"}, "pt_pt", "pt_pt"},
            {{"zh", "zh_hans", "zh_cn", "zt"}, "zh", "zh_hans"},
            {{"ar_msa", "ar"}, "ar", "ar_msa"},
            {{"de"}, "de-DE", "de"},
            {{"nl"}, "nl-NL", "nl"},
            {{"ru"}, "ru-RU", "ru"},
            {{"tr"}, "tr-TR", "tr"},
            {{"uk"}, "uk-UA", "uk"},
            {{"vi"}, "vi-VN", "vi"},
            {{"ko", "ko_kr", "korean"}, "ko", "ko"},
        };
        // Keys of one row share the same values, each under its own copy. The default voice is
        // looked up by `voice_language`, so that column must be spelled as the catalogue spells it
        // ("es_mx"), while `dialect` keeps the G2P spelling ("es-MX").
        for (const auto& row : rows) {
            const PiperLanguageInfo info{row.dialect, row.voice_language,
                                         piper_catalog_default_voice(row.voice_language)};
            for (const char* key : row.keys) t.rows.emplace(key, info);
        }
        // Region spellings that mean a row keyed by the bare language. A new alias needs its
        // target among the keys above, or the lookup ends in null.
        t.aliases = {{"de_de", "de"}, {"fr_fr", "fr"}, {"hi_in", "hi"}, {"it_it", "it"}, {"nl_nl", "nl"},
                     {"ru_ru", "ru"}, {"vi_vn", "vi"}, {"uk_ua", "uk"}, {"tr_tr", "tr"}};
        return t;
    }();
    return table;
}

// The status of the path; "not found" is a status, any other failure is
// thrown.
std::filesystem::file_status checked_status(const Path& path) {
    // The error code is also set for a missing path, so the type has to be checked beside it.
    // Without that check, probing for an absent voice file would throw instead of answering no.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error && status.type() != std::filesystem::file_type::not_found)
        throw std::filesystem::filesystem_error("status", path, error);
    return status;
}

// A missing path gives false, but one whose status cannot be read throws, so callers don't mistake
// a permission error for an absent folder.
bool is_directory_checked(const Path& path) { return std::filesystem::is_directory(checked_status(path)); }

// `stage` brings its own leading dot: stem "v" and ".upstream" look for "v.upstream.model.ort"
// with "v.upstream.weights.ort", or else "v.upstream.ort". A graph without its weights does not
// count.
bool has_stage(const Path& folder, const std::string& stem, const char* stage) {
    const std::string base = stem + stage;
    return (is_regular_file_checked(folder / ostrevane::path_from_utf8(base + ".model.ort")) &&
            is_regular_file_checked(folder / ostrevane::path_from_utf8(base + ".weights.ort"))) ||
           is_regular_file_checked(folder / ostrevane::path_from_utf8(base + ".ort"));
}

// Removes the first suffix of the list that the text ends with while being
// longer than it.
void remove_one_suffix(std::string& text, std::initializer_list<std::string_view> suffixes) {
    // The order of the list matters, since the first match ends the search. With ".ort" ahead of
    // ".weights.ort", "v.weights.ort" would shrink to "v.weights" instead of "v".
    for (std::string_view suffix : suffixes) {
        // The strict comparison keeps the subtraction from wrapping and leaves a text that is
        // nothing but the suffix, such as ".ort", as it is rather than empty.
        if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            text.resize(text.size() - suffix.size());
            return;
        }
    }
}

// A relative path is taken from the root, or from the current directory when no root is set.
Path anchored(const Path& root, const Path& path) {
    if (path.is_absolute()) return path;
    return (root.empty() ? std::filesystem::current_path() : root) / path;
}

std::string join_stems(const std::vector<std::string>& stems) {
    std::string joined;
    for (const std::string& stem : stems) joined += (joined.empty() ? "" : ", ") + stem;
    return joined;
}

}  // namespace

// Defined outside the unnamed namespace because the header exports it; the helpers above can call
// it through that declaration.
bool is_regular_file_checked(const Path& path) { return std::filesystem::is_regular_file(checked_status(path)); }

std::string normalize_piper_lang_key(std::string_view key) { return normalize_language_key(key); }

// A direct row wins over an alias. "fr-FR" becomes "fr_fr", which has no row, so its alias "fr" is
// looked up and that row returned.
const PiperLanguageInfo* find_piper_language(std::string_view key) {
    const LanguageTable& table = language_table();
    const std::string normal = normalize_piper_lang_key(key);
    auto row = table.rows.find(normal);
    if (row != table.rows.end()) return &row->second;
    auto alias = table.aliases.find(normal);
    if (alias == table.aliases.end()) return nullptr;
    row = table.rows.find(alias->second);
    return row == table.rows.end() ? nullptr : &row->second;
}

// The language alone would lose the Spanish variant: "es" with the voice language "es_mx" gives
// "es_mx", where the plain normal form would give "es".
std::string piper_voice_lang_key(const std::string& language, std::string_view voice_language) {
    if (voice_language == "es_es" || voice_language == "es_mx" || voice_language == "es_ar")
        return std::string(voice_language);
    return normalize_piper_lang_key(language);
}

PiperLanguageInfo piper_default_voice(std::string_view language, const OstrevaneG2POptions& g2p) {
    // Japanese is refused before any lookup, so that the caller reads where to turn instead of the
    // general message about an unsupported key.
    const std::string key = normalize_piper_lang_key(language);
    if (key == "ja" || key == "jp" || key == "ja_jp")
        throw std::runtime_error(
            "PiperTTS: Japanese is not available as a Piper ONNX bundle here; use OstrevaneTTS (Kokoro).");
    // Spanish goes first so that the result carries the caller's own dialect id; the table row
    // would replace it with the row's fixed dialect.
    const std::string id = normalize_dialect_id(language);
    if (!id.empty() && is_spanish_dialect(id, g2p.spanish_narrow_obstruents)) {
        // Ids that begin with "es-es" take the voices of "es_es", exactly "es-ar" takes "es_ar",
        // and the remaining Spanish dialects share "es_mx".
        const char* voice_language = id.rfind("es-es", 0) == 0 ? "es_es" : id == "es-ar" ? "es_ar" : "es_mx";
        return PiperLanguageInfo{id, voice_language, piper_catalog_default_voice(voice_language)};
    }
    const PiperLanguageInfo* row = find_piper_language(key);
    if (row == nullptr) throw std::runtime_error("PiperTTS: unsupported --lang key \"" + std::string(language) + "\"");
    return *row;
}

std::string piper_voice_stem(std::string_view name) {
    std::string stem = trim_blanks(name);
    // The model suffix has to go first, because it hides the stage suffix:
    // "v.upstream.weights.ort" becomes "v.upstream", then "v". A bare stem passes through
    // unchanged.
    remove_one_suffix(stem, {".weights.ort", ".model.ort", ".onnx", ".ort"});
    remove_one_suffix(stem, {".upstream", ".generator"});
    return stem;
}

Path piper_voice_onnx_path(const Path& folder, const std::string& stem) {
    return folder / ostrevane::path_from_utf8(stem + ".onnx");
}

// A graph whose weights are absent is passed over, so a half-copied split voice can still be
// served by S.ort beside it.
Path find_single_stage_model(const Path& folder, const std::string& stem) {
    const Path graph = folder / ostrevane::path_from_utf8(stem + ".model.ort");
    if (is_regular_file_checked(graph) &&
        is_regular_file_checked(folder / ostrevane::path_from_utf8(stem + ".weights.ort")))
        return graph;
    const Path single = folder / ostrevane::path_from_utf8(stem + ".ort");
    if (is_regular_file_checked(single)) return single;
    return {};
}

// Both stages must be present, but each is tested alone, so one may be split and the other a
// single file.
bool has_two_stage_voice(const Path& folder, const std::string& stem) {
    return has_stage(folder, stem, ".upstream") && has_stage(folder, stem, ".generator");
}

bool piper_voice_available(const Path& folder, const std::string& stem) {
    return has_two_stage_voice(folder, stem) || !find_single_stage_model(folder, stem).empty();
}

std::vector<std::string> list_piper_voice_stems(const Path& folder) {
    if (!is_directory_checked(folder)) return {};
    // The set merges the several files of one voice and gives the sorted order that the fallback
    // choice depends on.
    std::set<std::string> stems;
    for (const ostrevane::FolderEntry& entry : ostrevane::list_folder(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = ostrevane::path_to_utf8(entry.path.filename());
        const std::string stem = piper_voice_stem(name);
        // An unchanged name had no known suffix and is no model file; "v.onnx.json" is dropped
        // here.
        if (stem == name) continue;
        // A suffix makes a name a candidate and no more: "v.onnx" alone yields "v", which then
        // fails this test.
        if (piper_voice_available(folder, stem)) stems.insert(stem);
    }
    return std::vector<std::string>(stems.begin(), stems.end());
}

Path pick_piper_onnx_path(const Path& voices_dir, std::string_view voice, std::string_view default_voice_file,
                          bool log) {
    if (!is_directory_checked(voices_dir))
        throw std::runtime_error("PiperTTS: voices_dir is not a directory: " + ostrevane::path_to_utf8(voices_dir));
    if (!voice.empty()) {
        const std::string stem = piper_voice_stem(voice);
        if (piper_voice_available(voices_dir, stem)) return piper_voice_onnx_path(voices_dir, stem);
        if (log) {
            // The views need not end in a null character, hence the explicit lengths.
            OSTREVANE_LOG("Requested Piper voice '%.*s' not found in '%s', falling back to '%.*s'",
                          static_cast<int>(voice.size()), voice.data(), ostrevane::path_to_utf8(voices_dir).c_str(),
                          static_cast<int>(default_voice_file.size()), default_voice_file.data());
        }
    }
    const std::string default_stem = piper_voice_stem(default_voice_file);
    if (piper_voice_available(voices_dir, default_stem))
        return voices_dir / ostrevane::path_from_utf8(default_stem + ".onnx");
    // Reached when neither the requested nor the default voice is there, so the folder is listed
    // only in that case.
    const std::vector<std::string> stems = list_piper_voice_stems(voices_dir);
    if (!voice.empty() && log) {
        OSTREVANE_LOG("  Available Piper voices: %s", stems.empty() ? "(none)" : join_stems(stems).c_str());
    }
    if (stems.empty())
        throw std::runtime_error("PiperTTS: no voice model files in " + ostrevane::path_to_utf8(voices_dir) +
                                 onnx_only_folder_note(voices_dir, ". "));
    // The stems are sorted, so the same folder contents give the same choice.
    return voices_dir / ostrevane::path_from_utf8(stems.front() + ".onnx");
}

Path piper_config_path(const Path& model_path, const Path& voices_json_dir) {
    if (!voices_json_dir.empty())
        return voices_json_dir / ostrevane::path_from_utf8(ostrevane::path_to_utf8(model_path.filename()) + ".json");
    Path config = model_path;
    // Only the last extension is replaced: "v.onnx" gives "v.onnx.json", as the branch above
    // would, but "v.model.ort" gives "v.model.onnx.json" here and "v.model.ort.json" there.
    config.replace_extension(".onnx.json");
    return config;
}

std::vector<std::pair<std::string, bool>> list_piper_voices(const PiperTTSOptions& options) {
    const Path& root = options.g2p.g2p_root;
    if (!options.model_path.empty()) {
        const Path model = anchored(root, options.model_path);
        const std::string stem = piper_voice_stem(ostrevane::path_to_utf8(model.filename()));
        // The given path may be nominal, so the ORT files of its stem in the same folder count
        // too. Failing both, bytes supplied under "piper/onnx" make it available.
        bool available = is_regular_file_checked(model) || piper_voice_available(model.parent_path(), stem);
        if (!available) {
            auto given = options.files.entries.find("piper/onnx");
            available = given != options.files.entries.end() && given->second.data != nullptr && given->second.size > 0;
        }
        return {{stem, available}};
    }
    const std::string key = normalize_piper_lang_key(options.language);
    // Listing answers Japanese with nothing, where the next call would throw; other unsupported
    // languages still throw from it.
    if (key == "ja" || key == "jp" || key == "ja_jp") return {};
    const PiperLanguageInfo info = piper_default_voice(options.language, options.g2p);
    const Path folder = !options.voices_dir.empty()
                            ? options.voices_dir
                            : (root.empty() ? std::filesystem::current_path() : root) /
                                  ostrevane::path_from_utf8(info.voice_language) / "piper-voices";
    // The map sorts by id and lets the later folder pass overwrite an entry instead of adding a
    // duplicate.
    std::map<std::string, bool> voices;
    const std::vector<std::string>& ids = piper_catalog_voices(info.voice_language);
    if (ids.empty()) {
        const std::string stem = piper_voice_stem(info.default_voice_file);
        voices[stem] = piper_voice_available(folder, stem);
    }
    for (const std::string& id : ids) voices[id] = piper_voice_available(folder, id);
    // These stems have passed the availability test, so true is right for them, including voices
    // that the catalogue does not know.
    for (const std::string& stem : list_piper_voice_stems(folder)) voices[stem] = true;
    return std::vector<std::pair<std::string, bool>>(voices.begin(), voices.end());
}

bool resolve_piper_voice_files(std::string_view language, const OstrevaneG2POptions& g2p,
                               std::vector<std::string>* model_files, std::string* config_file,
                               std::string_view voice) {
    if (model_files == nullptr || config_file == nullptr) return false;
    try {
        const PiperLanguageInfo info = piper_default_voice(language, g2p);
        // Trimmed before the test for empty, so a voice of blanks means the default one.
        std::string requested = trim_blanks(voice);
        if (requested.empty()) requested = info.default_voice_file;
        const std::string stem = piper_voice_stem(requested);
        const std::string prefix = info.voice_language + "/piper-voices/";
        // Both results are built in locals first, so an exception on the way leaves the caller's
        // outputs as they were.
        std::vector<std::string> files;
        for (const std::string& name : piper_stage_model_files(stem)) files.push_back(prefix + name);
        std::string config = prefix + stem + ".onnx.json";
        *model_files = std::move(files);
        *config_file = std::move(config);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace ostrevane_tts
