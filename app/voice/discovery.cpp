/*
 * Locates voices, synthesis data and recognition models on disk by trying candidate folders in a
 * fixed order, the first that holds the expected files winning. Candidates come from the caller,
 * environment variables, per-user cache folders and, for synthesis, the current folder and those
 * above it. A failed search gives an empty path rather than an exception, so callers must test for
 * that. Results are not remembered here: each call reads the environment and the disk again.
 */
#include "app/voice/discovery.h"

#include <cstdlib>
#include <fstream>
#include <optional>

#include "app/common/system_text.h"
#include "core/ostrevane-utils/folder-listing.h"

namespace ostrevane {

namespace fs = std::filesystem;

namespace {

// Environment values name folders here.
std::optional<fs::path> env(const char* name) {
    const std::optional<std::string> value = environment_value(name);
    if (!value) return std::nullopt;
    return utf8_path(*value);
}

// Resolves links and ".." in the part of the path that exists; if that fails, the path is returned
// as it came.
fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(p, ec);
    return ec ? p : result;
}

// This check and the two below use the error-code overloads, so a path that cannot be examined
// counts as absent instead of throwing.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

const std::string kHost(kDownloadHost);

}  // namespace

std::string trim_voice_name(std::string_view name) {
    std::size_t begin = 0, end = name.size();
    while (begin < end && (name[begin] == ' ' || name[begin] == '\t')) ++begin;
    while (end > begin && (name[end - 1] == ' ' || name[end - 1] == '\t')) --end;
    std::string_view trimmed = name.substr(begin, end - begin);
    // Done after trimming, so " kokoro_anna " becomes "anna". A bare "kokoro_" becomes empty, and
    // list_voices drops such entries.
    if (trimmed.substr(0, 7) == "kokoro_") trimmed.remove_prefix(7);
    return std::string(trimmed);
}

// Entries of voices.txt come first, in file order and with their notes; voice files in the folder
// then add the names not yet present. Either source may be missing.
std::vector<VoiceEntry> list_voices(const fs::path& voices_dir) {
    std::vector<VoiceEntry> voices;
    if (std::ifstream in(voices_dir / "voices.txt"); in) {
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            const std::size_t tab = line.find('\t');
            VoiceEntry entry;
            // The first tab parts name from note: "kokoro_anna", a tab and "calm" give the name
            // "anna" and the note "calm". Later tabs stay in the note.
            entry.name = trim_voice_name(tab == std::string::npos ? line : line.substr(0, tab));
            if (tab != std::string::npos) entry.note = line.substr(tab + 1);
            if (!entry.name.empty()) voices.push_back(std::move(entry));
        }
    }
    if (is_dir(voices_dir)) {
        for (const FolderEntry& item : list_folder(voices_dir)) {
            if (item.path.extension() != ".kokorovoice") continue;
            const std::string name = item.path.stem().string();
            bool listed = false;
            for (const auto& v : voices) listed = listed || v.name == name;
            if (!listed) voices.push_back({name, ""});
        }
    }
    return voices;
}

bool valid_tts_root(const fs::path& dir) {
    return is_file(dir / "kokoro" / "prosody.model.ort") && is_dir(dir / "en_gb");
}

fs::path find_tts_root(const fs::path& explicit_dir) {
    std::vector<fs::path> candidates;
    // May be empty; the final loop skips empty candidates.
    candidates.push_back(explicit_dir);
    // Unlike QUAVEL_MODEL_DIR in quavel_model_dir, this folder must pass valid_tts_root too, or
    // the search moves on.
    if (auto root = env("OSTREVANE_TTS_ROOT")) candidates.emplace_back(*root);
    if (auto home = env("HOME")) {
        candidates.push_back(fs::path(*home) / ("Library/Caches/ostrevane_voice/" + kHost + "/tts"));
        candidates.push_back(fs::path(*home) / (".cache/ostrevane_voice/" + kHost + "/tts"));
    }
    if (auto local = env("LOCALAPPDATA")) candidates.push_back(fs::path(*local) / "ostrevane_voice" / kHost / "tts");
    std::error_code ec;
    fs::path d = fs::current_path(ec);
    // Covers the current folder and up to three above it. If the current folder cannot be read,
    // the path is empty and the loop does not run. At the root the parent is the root itself, so
    // remaining rounds only repeat candidates.
    for (int i = 0; i < 4 && !d.empty(); ++i) {
        candidates.push_back(d / "ostrevane" / "core" / "ostrevane-tts" / "data");
        candidates.push_back(d / ".." / "ostrevane" / "core" / "ostrevane-tts" / "data");
        d = d.parent_path();
    }
    for (const auto& c : candidates) {
        if (!c.empty() && valid_tts_root(c)) return canonical_or_same(c);
    }
    return {};
}

// The tokenizer is required, together with at least one of three model files.
bool is_stt_model_folder(const fs::path& dir) {
    if (!is_dir(dir) || !path_exists(dir / "tokenizer.bin")) return false;
    return path_exists(dir / "frontend.ort") || path_exists(dir / "frontend.model.ort") || path_exists(dir / "encoder_model.ort");
}

// The folder itself wins over its "quantized" subfolder; empty when neither holds a model.
fs::path stt_model_folder_or_quantized(const fs::path& dir) {
    if (is_stt_model_folder(dir)) return dir;
    if (is_stt_model_folder(dir / "quantized")) return dir / "quantized";
    return {};
}

std::vector<fs::path> stt_model_roots() {
    std::vector<fs::path> roots;
    if (auto root = env("OSTREVANE_STT_ROOT")) roots.emplace_back(*root);
    if (auto home = env("HOME")) {
        roots.push_back(fs::path(*home) / "Library/Caches/ostrevane_voice" / kHost / "model");
        roots.push_back(fs::path(*home) / ".cache/ostrevane_voice" / kHost / "model");
    }
    if (auto local = env("LOCALAPPDATA")) {
        roots.push_back(fs::path(*local) / "ostrevane_voice" / kHost / "model");
        roots.push_back(fs::path(*local) / "ostrevane_voice" / "ostrevane_voice" / "Cache" / kHost / "model");
    }
    if (auto profile = env("USERPROFILE")) roots.push_back(fs::path(*profile) / ".cache" / "ostrevane_voice" / kHost / "model");
    return roots;
}

fs::path find_stt_model(const fs::path& given) {
    if (!given.empty()) {
        // Tried as a path first, so even a plain name matches a folder in the current directory
        // before the roots are searched.
        if (fs::path found = stt_model_folder_or_quantized(given); !found.empty()) return found;
        // A value that names a place is never looked up under the roots.
        if (given.has_parent_path() && given.parent_path() != ".") return {};
    }
    // With nothing given, the default model is looked for under the roots.
    const fs::path name = given.empty() ? fs::path("medium-streaming-en") : given;
    for (const auto& root : stt_model_roots()) {
        if (fs::path found = stt_model_folder_or_quantized(root / name); !found.empty()) return canonical_or_same(found);
    }
    return {};
}

// A quantized folder is named after its parent: "medium-streaming-en/quantized" gives
// "medium-streaming-en". The match ignores ASCII case and needs only the beginning, so
// "Quantized-8bit" counts as well.
std::string stt_model_name(const fs::path& dir) {
    const std::string last = dir.filename().string();
    std::string lower = last;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.rfind("quantized", 0) == 0) return dir.parent_path().filename().string();
    return last;
}

// Reads the architecture number from the folder's name or, failing that, from the two folders
// above it. For "tiny-en/quantized" the first level matches nothing and the second gives 0;
// "tiny-streaming-en" gives 2. The result is -1 when no level matches.
int stt_arch_from_path(const fs::path& dir) {
    fs::path p = dir;
    for (int level = 0; level < 3 && !p.empty(); ++level) {
        std::string name = p.filename().string();
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        auto begins = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
        // Tested first, because the same size prefix means a different number for a streaming
        // model. "small" and "medium" are known only as streaming; without that word the search
        // goes on to the parent.
        if (name.find("streaming") != std::string::npos) {
            if (begins("tiny")) return 2;
            if (begins("base")) return 3;
            if (begins("small")) return 4;
            if (begins("medium")) return 5;
        } else {
            if (begins("tiny")) return 0;
            if (begins("base")) return 1;
        }
        const fs::path parent = p.parent_path();
        // The root is its own parent, so climbing further would only repeat it.
        if (parent == p) break;
        p = parent;
    }
    return -1;
}

bool has_quavel_model_files(const fs::path& dir) {
    return is_file(dir / "backbone.ort") && is_file(dir / "model.json") && is_file(dir / "tokenizer.bin");
}

fs::path quavel_model_dir() {
    // Returned without checking for the model files, so a folder set here is never silently
    // replaced by a model found elsewhere. The caller may therefore get a folder that lacks them.
    if (auto dir = env("QUAVEL_MODEL_DIR"); dir && !dir->empty()) return *dir;
    std::error_code ec;
    fs::path d = fs::current_path(ec);
    // A model under the current folder or up to three above it comes before the per-user caches.
    for (int i = 0; i < 4 && !d.empty(); ++i) {
        if (has_quavel_model_files(d / "models" / "quavel")) return d / "models" / "quavel";
        if (d == d.parent_path()) break;
        d = d.parent_path();
    }
    std::vector<fs::path> caches;
    if (auto home = env("HOME")) {
        caches.push_back(fs::path(*home) / "Library/Caches/ostrevane_voice" / kHost / "tts/quavel");
        caches.push_back(fs::path(*home) / ".cache/ostrevane_voice" / kHost / "tts/quavel");
    }
    if (auto local = env("LOCALAPPDATA")) caches.push_back(fs::path(*local) / "ostrevane_voice" / kHost / "tts" / "quavel");
    for (const auto& c : caches) {
        if (has_quavel_model_files(c)) return c;
    }
    return {};
}

}  // namespace ostrevane
