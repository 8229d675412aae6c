/*
 * Answers two questions for a caller: which files a synthesis with the given options needs, and
 * which voices there are, each with a flag for whether its files are present. Both entry points
 * first run prepare, which fills in the root, applies the engine prefix of the voice and settles
 * the engine and language; they then hand over to the functions for one engine. Those functions
 * return plain voice ids, and list_tts_voices puts the engine prefix in front. Defaults are filled
 * in on copies, so the caller's options stay unchanged.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/tts-lists.h"

#include <algorithm>
#include <map>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-tts.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-voices.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "core/ostrevane-tts/src/piper-tts/piper-voices.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-voices.h"
#include "core/ostrevane-tts/src/zipvoice-tts/reference-voices.h"
#include "core/ostrevane-utils/folder-listing.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

namespace ostrevane_tts {

namespace {

using Path = std::filesystem::path;

// model.json has to stay last: list_zipvoice_voices leaves out the final entry when it tests for
// files.
const char* const kZipVoiceKeys[] = {"zipvoice/text_encoder.ort", "zipvoice/fm_decoder.ort", "zipvoice/vocoder.ort",
                                     "zipvoice/tokens.txt", "zipvoice/model.json"};
const char* const kQuavelKeys[] = {"quavel/embed_prompt.ort", "quavel/embed_latent.ort", "quavel/backbone.ort",
                                   "quavel/flow_head.ort",    "quavel/mimi_transformer.ort", "quavel/mimi_seanet.ort",
                                   "quavel/model.json",       "quavel/tokenizer.bin", "quavel/voices.json"};
const std::string kKokoroVoicesKey = "kokoro/voices/";
const std::string kKokoroVoiceSuffix = ".kokorovoice";

// The caller's options with the root set and the voice's engine prefix
// applied, and the engine they name.
struct Prepared {
    OstrevaneTTSOptions options;
    std::string engine;  // empty: not one of the five
    std::string language_key;
    // Worked out for kokoro, piper and auto only; false for the others says nothing about the
    // language.
    bool kokoro_language = false;
};

Prepared prepare(std::string_view language, const OstrevaneTTSOptions& options) {
    Prepared p{options, {}, {}, false};
    if (p.options.g2p.g2p_root.empty()) p.options.g2p.g2p_root = std::filesystem::current_path();
    // Must come before the engine name is read, because a prefix such as "quavel_" in the voice
    // can change the engine.
    p.options.apply_voice_prefix();
    std::string name = to_lowercase(trim_blanks(p.options.vocoder_engine));
    if (name.empty()) name = "auto";
    // An unknown name is not an error here: the empty engine makes the callers return empty lists.
    if (name != "kokoro" && name != "piper" && name != "zipvoice" && name != "quavel" && name != "auto") return p;
    p.engine = name;
    p.language_key = normalize_language_key(language);
    if (name == "kokoro" || name == "piper" || name == "auto")
        p.kokoro_language = kokoro_supports_language(p.language_key, p.options.g2p);
    return p;
}

Path under_root(const OstrevaneTTSOptions& options, const Path& path) {
    return resolve_under_root(options.g2p.g2p_root, path);
}

// The Kokoro language of the key and voice, and the folder of its voices.
struct KokoroPlace {
    KokoroLanguageChoice language;
    Path voices_dir;
};

// Finds the voices folder beside the Kokoro model file: kokoro/voices under the root by default,
// or models/voices if the given path is models/a.ort. The model itself need not exist, as just its
// folder is used. The root is filled in on a local copy, because the Kokoro functions can also be
// called without prepare.
KokoroPlace kokoro_place(const std::string& language_key, const OstrevaneTTSOptions& options) {
    OstrevaneG2POptions g2p = options.g2p;
    if (g2p.g2p_root.empty()) g2p.g2p_root = std::filesystem::current_path();
    KokoroPlace place{resolve_kokoro_language(language_key, options.voice, g2p), {}};
    auto model = options.files.entries.find("kokoro/model.ort");
    // An entry that holds just a buffer has no path to derive a folder from, so the default
    // applies.
    const Path model_path = model != options.files.entries.end() && !model->second.path.empty()
                                ? model->second.path
                                : Path("kokoro/model.ort");
    place.voices_dir = resolve_under_root(g2p.g2p_root, model_path).parent_path() / "voices";
    return place;
}

// Gives ids in the form that options.voice accepts, so a listed id such as "quavel_mira" can be
// passed back to choose engine and voice.
std::vector<TtsVoice> prefixed(std::vector<TtsVoice> voices, const std::string& prefix) {
    for (TtsVoice& voice : voices) voice.id = prefix + voice.id;
    return voices;
}

std::vector<TtsVoice> piper_voices(std::string_view language, const OstrevaneTTSOptions& options) {
    std::vector<TtsVoice> voices;
    for (const auto& [id, found] : list_piper_voices(make_piper_options(options, language))) voices.push_back({id, found});
    return voices;
}

void append(std::vector<TtsVoice>& out, std::vector<TtsVoice> more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// Tries a buffer that is not empty, then the entry's path, then the key as a path under the root.
// A given path is final: if its file is missing, the result is false even when the root holds the
// key's own file. An entry with neither buffer nor path counts as no entry.
bool asset_available(const OstrevaneTTSOptions& options, std::string_view key) {
    auto entry = options.files.entries.find(std::string(key));
    if (entry != options.files.entries.end()) {
        if (entry->second.data != nullptr && entry->second.size > 0) return true;
        if (!entry->second.path.empty()) return is_regular_file_checked(under_root(options, entry->second.path));
    }
    return is_regular_file_checked(under_root(options, ostrevane::path_from_utf8(key)));
}

std::vector<std::string> kokoro_dependency_files(const std::string& language_key, const OstrevaneTTSOptions& options) {
    const KokoroPlace place = kokoro_place(language_key, options);
    const char letter = place.language.language.letter;
    std::string voice = trim_blanks(options.voice);
    // A voice of the right language is taken by name without looking for its file, so that the
    // result can name a file that is not there yet. An empty voice or one of another language goes
    // to select_voice_id, which gets the language's default and the places to look in.
    if (voice.empty() || !kokoro_voice_matches_language(letter, voice)) {
        const Path root = options.g2p.g2p_root.empty() ? std::filesystem::current_path() : options.g2p.g2p_root;
        voice = KokoroTtsEngine::select_voice_id(letter, options.voice, place.language.language.default_voice,
                                                 place.voices_dir, options.files, root);
    }
    return {"kokoro/prosody.model.ort", "kokoro/prosody.weights.ort", "kokoro/decoder.model.ort",
            "kokoro/decoder.weights.ort", "kokoro/config.json", kokoro_voice_key(voice)};
}

std::vector<std::string> piper_dependency_files(const std::string& language_key, const OstrevaneTTSOptions& options) {
    if (options.files.entries.count("piper/onnx") != 0) return {"piper/onnx", "piper/onnx.json"};
    OstrevaneG2POptions g2p = options.g2p;
    if (g2p.g2p_root.empty()) g2p.g2p_root = std::filesystem::current_path();
    std::vector<std::string> files;
    std::string config;
    // A lookup without a result, as for "ja", gives an empty list and not an error.
    if (!resolve_piper_voice_files(language_key, g2p, &files, &config, options.voice)) return {};
    files.push_back(config);
    return files;
}

std::vector<std::string> quavel_dependency_files(std::string_view voice) {
    std::vector<std::string> keys(std::begin(kQuavelKeys), std::end(kQuavelKeys));
    const std::string name = trim_blanks(voice);
    // The name is not checked against the catalogue; a blank voice leaves the nine shared files.
    if (!name.empty()) keys.push_back("quavel/voices/" + name + ".safetensors");
    return keys;
}

std::vector<std::string> tts_dependency_files(std::string_view language, const OstrevaneTTSOptions& options) {
    const Prepared p = prepare(language, options);
    if (p.engine.empty()) return {};
    if (p.engine == "zipvoice") return std::vector<std::string>(std::begin(kZipVoiceKeys), std::end(kZipVoiceKeys));
    if (p.engine == "quavel") return quavel_dependency_files(p.options.voice);
    // Auto prefers Kokoro and falls back to Piper, so "de" goes to Piper. It does not choose
    // ZipVoice or Quavel here, although list_tts_voices includes their voices for English.
    if (p.engine == "kokoro" || (p.engine == "auto" && p.kokoro_language))
        return kokoro_dependency_files(p.language_key, p.options);
    return piper_dependency_files(p.language_key, p.options);
}

std::vector<TtsVoice> list_kokoro_voices(const std::string& language_key, const OstrevaneTTSOptions& options) {
    const KokoroPlace place = kokoro_place(language_key, options);
    const char letter = place.language.language.letter;
    const Path root = options.g2p.g2p_root.empty() ? std::filesystem::current_path() : options.g2p.g2p_root;
    // The map keeps each id once and in sorted order, so a voice known from table, folder and
    // files gives one row.
    std::map<std::string, bool> voices;
    auto enter = [&](const std::string& id) {
        // The first sighting is enough, since availability is tested the same way wherever the id
        // came from.
        if (voices.count(id) != 0 || !kokoro_voice_matches_language(letter, id)) return;
        voices[id] = kokoro_voice_available(id, place.voices_dir, &options.files, root);
    };
    for (const std::string& id : kokoro_builtin_voices()) enter(id);
    if (std::filesystem::is_directory(place.voices_dir)) {
        for (const ostrevane::FolderEntry& entry : ostrevane::list_folder(place.voices_dir)) {
            if (entry.is_regular_file() && ostrevane::path_to_utf8(entry.path.extension()) == kKokoroVoiceSuffix)
                enter(ostrevane::path_to_utf8(entry.path.stem()));
        }
    }
    for (const auto& entry : options.files.entries) {
        const std::string& key = entry.first;
        // The length test demands an id of at least one character and keeps the subtraction below
        // from wrapping. The key kokoro/voices/am_given.kokorovoice has 34 characters; less 14 for
        // the prefix and 12 for the suffix, the 8 of am_given remain.
        if (key.size() > kKokoroVoicesKey.size() + kKokoroVoiceSuffix.size() && key.rfind(kKokoroVoicesKey, 0) == 0 &&
            ends_with(key, kKokoroVoiceSuffix))
            enter(key.substr(kKokoroVoicesKey.size(),
                             key.size() - kKokoroVoicesKey.size() - kKokoroVoiceSuffix.size()));
    }
    std::vector<TtsVoice> out;
    for (const auto& [id, found] : voices) out.push_back({id, found});
    return out;
}

bool quavel_assets_available(const OstrevaneTTSOptions& options) {
    return std::all_of(std::begin(kQuavelKeys), std::end(kQuavelKeys),
                       [&](const char* key) { return asset_available(options, key); });
}

std::vector<TtsVoice> list_quavel_voices(const OstrevaneTTSOptions& options) {
    const bool models = quavel_assets_available(options);
    auto entry = options.files.entries.find("quavel/voices.json");
    // Voice files are named relative to the catalogue, so a path given for voices.json also moves
    // the folder in which they are looked for.
    const Path catalogue = under_root(options, entry != options.files.entries.end() && !entry->second.path.empty()
                                                   ? entry->second.path
                                                   : Path("quavel/voices.json"));
    std::vector<TtsVoice> voices;
    for (const QuavelVoiceInfo& voice : read_quavel_voice_catalog(options.g2p, options.files)) {
        const Path file =
            catalogue.parent_path() / ostrevane::path_from_utf8(voice.file);  // an absolute file stands for itself
        voices.push_back({voice.id, models && is_regular_file_checked(file)});
    }
    return voices;
}

std::vector<TtsVoice> list_zipvoice_voices(const OstrevaneTTSOptions& options) {
    // model.json is not needed to speak: its absence changes nothing.
    const bool found = std::all_of(std::begin(kZipVoiceKeys), std::end(kZipVoiceKeys) - 1,
                                   [&](const char* key) { return asset_available(options, key); });
    size_t count = 0;
    const ZipVoiceReferenceVoice* rows = zipvoice_reference_voices(&count);
    std::vector<TtsVoice> voices;
    // One flag serves all rows, because no file is tested for a single reference voice.
    for (size_t i = 0; i < count; ++i) voices.push_back({rows[i].id, found});
    return voices;
}

std::vector<TtsVoice> list_tts_voices(std::string_view language, const OstrevaneTTSOptions& options) {
    const Prepared p = prepare(language, options);
    if (p.engine == "zipvoice") return prefixed(list_zipvoice_voices(p.options), "zipvoice_");
    if (p.engine == "quavel") return prefixed(list_quavel_voices(p.options), "quavel_");
    // The voice is passed on here, as it can decide the language row: "bf_emma" with "en_us" lists
    // British voices.
    if (p.engine == "kokoro") return prefixed(list_kokoro_voices(p.language_key, p.options), "kokoro_");
    if (p.engine == "piper") return prefixed(piper_voices(language, p.options), "piper_");
    if (p.engine != "auto") return {};
    OstrevaneTTSOptions unvoiced = p.options;
    // With several engines listed, the chosen voice must not shift the Kokoro language away from
    // the one asked for.
    unvoiced.voice.clear();
    std::vector<TtsVoice> voices;
    // Guarded because resolving an unsupported language throws, which would lose the voices of the
    // other engines too.
    if (p.kokoro_language) append(voices, prefixed(list_kokoro_voices(p.language_key, unvoiced), "kokoro_"));
    append(voices, prefixed(piper_voices(language, unvoiced), "piper_"));
    if (p.language_key.size() >= 2 && p.language_key.compare(0, 2, "en") == 0) {
        append(voices, prefixed(list_zipvoice_voices(unvoiced), "zipvoice_"));
        append(voices, prefixed(list_quavel_voices(unvoiced), "quavel_"));
    }
    // The prefix is part of the id, so sorting also groups the list by engine: kokoro, piper,
    // quavel, zipvoice.
    std::sort(voices.begin(), voices.end(), [](const TtsVoice& a, const TtsVoice& b) { return a.id < b.id; });
    return voices;
}

}  // namespace ostrevane_tts
