/*
 * Builds a Kokoro speech engine from a config, a voice and ONNX Runtime models, and turns text or
 * IPA into float samples. The constructor resolves paths, loads the vocabulary and models, settles
 * the language and then the voice, since later steps read what earlier ones set. A call runs G2P,
 * phoneme normalisation, chunking, token ids and a style row, then either the whole model or the
 * prosody and decoder stages. Streaming uses the stages through cached_prosody, which the engine's
 * chunk sources share. The weights live outside the graphs of split models and are passed as extra
 * inputs on every run of them.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-tts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-phonemes.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-voices.h"
#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"
#include "core/ostrevane-utils/json-numbers.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

using Clock = std::chrono::steady_clock;

// Keys of the file map. The model and config keys also serve as relative paths under the root when
// the map has no entry for them.
const char* const kModelKey = "kokoro/model.ort";
const char* const kSplitGraphKey = "kokoro/model.model.ort";
const char* const kSplitWeightsKey = "kokoro/model.weights.ort";
const char* const kConfigKey = "kokoro/config.json";
// A chunk of 510 code points plus a zero id at both ends makes 512.
constexpr size_t kMaxTokenIds = 512;

long long elapsed_ms(Clock::time_point since) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Kokoro's speed errors carry the synthesizer's name.
void check_speed(double value) { check_engine_speed(value, "OstrevaneTTS"); }

// Replaces the last extension, so "model.ort" with ".model.ort" becomes "model.model.ort". The
// path is taken by value, which leaves the caller's copy unchanged.
std::filesystem::path with_extension(std::filesystem::path path, const char* extension) {
    return path.replace_extension(extension);
}

// Empty text counts as blank, so callers need no separate test for it.
bool is_ascii_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The tensor is a view of the caller's memory, not a copy: data has to stay in place until the run
// that uses it has returned. The const_cast is there because the API takes a mutable pointer, even
// for inputs.
template <typename T>
Ort::Value tensor_over(const Ort::MemoryInfo& memory_info, const T* data, size_t count,
                       const std::vector<int64_t>& shape) {
    return Ort::Value::CreateTensor<T>(memory_info, const_cast<T*>(data), count, shape.data(), shape.size());
}

// The float elements of an output after checking its type; at least `need`
// of them.
const float* float_output(Ort::Value& value, const char* name, size_t need, size_t& count) {
    if (!value.IsTensor())
        throw std::runtime_error(std::string("OstrevaneTTS: Kokoro output '") + name + "' is not a tensor");
    const Ort::TensorTypeAndShapeInfo info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        if (std::strcmp(name, "waveform") == 0) throw std::runtime_error("OstrevaneTTS: ONNX output is not float32");
        throw std::runtime_error(std::string("OstrevaneTTS: Kokoro output '") + name + "' is not float32");
    }
    count = info.GetElementCount();
    if (count < need)
        throw std::runtime_error(std::string("OstrevaneTTS: Kokoro output '") + name + "' holds " +
                                 std::to_string(count) + " values, " + std::to_string(need) + " are needed");
    // The pointer leads into the tensor's own buffer and holds only as long as that value lives.
    return value.GetTensorData<float>();
}

// The samples of a waveform tensor (none for a null one); with `peak`, their
// largest magnitude, taken in the copy.
std::vector<float> waveform_of(Ort::Value value, float* peak) {
    if (peak != nullptr) *peak = 0.0f;
    // A null value stands for "nothing to decode", as decoder_waveform returns for an empty range.
    // It has to be caught before the tensor is asked about its type.
    if (static_cast<OrtValue*>(value) == nullptr) return {};
    size_t count = 0;
    const float* data = float_output(value, "waveform", 0, count);
    // The samples are copied because the tensor is owned by this function and freed on return.
    if (peak == nullptr) return std::vector<float>(data, data + count);
    std::vector<float> out;
    *peak = append_with_peak(out, data, count);
    return out;
}

}  // namespace

// Any failure leaves by exception, so a constructed engine has a vocabulary, a voice and at least
// one way to run a model. Paths come first because the loaders read them, and the language comes
// before the voice because its letter decides which voices fit.
KokoroTtsEngine::KokoroTtsEngine(std::string_view language_key, OstrevaneTTSOptions options)
    : EngineRuntime("ostrevane_tts") {
    const Clock::time_point start = Clock::now();
    check_speed(options.speed);
    speed = options.speed;
    normalize_audio = options.normalize_audio;
    output_volume = options.output_volume;
    log_profiling = options.log_profiling;
    g2p_options = std::move(options.g2p);
    // Only g2p and files are moved out of the options. The voice, the providers and the cache
    // folder are still read from them further down.
    files = std::move(options.files);
    const std::filesystem::path& root = g2p_options.g2p_root;

    // A path given in the map wins over the key read as a path.
    auto asset_path_of = [this](const char* key) {
        auto found = files.entries.find(key);
        return found != files.entries.end() ? found->second.path : ostrevane::path_from_utf8(key);
    };
    model_path = resolve_under_root(root, asset_path_of(kModelKey));
    reject_onnx_model(model_path, "Kokoro model");
    config_path = resolve_under_root(root, asset_path_of(kConfigKey));
    // The voices folder, the split model and the stages are all looked for beside the model, so
    // mapping the model to another folder moves their default places too.
    voices_dir = model_path.parent_path() / "voices";
    if (log_profiling)
        OSTREVANE_LOG("KokoroTtsEngine: model='%s', config='%s'", ostrevane::path_to_utf8(model_path).c_str(),
                      ostrevane::path_to_utf8(config_path).c_str());

    const Clock::time_point config_start = Clock::now();
    load_config();
    if (log_profiling) {
        OSTREVANE_LOG("KokoroTtsEngine: loaded vocab with %zu tokens", vocab.size());
        OSTREVANE_LOG("kokoro_load_config took %lld milliseconds", elapsed_ms(config_start));
    }

    const Clock::time_point model_start = Clock::now();
    {
        const Ort::SessionOptions session_options =
            make_ort_session_options(options.ort_providers, options.coreml_cache_dir, 0, 0);
        // Both forms are tried and may both be present: the whole model then serves synthesize,
        // while the stages serve streaming. One of them is enough to go on.
        model_loaded = load_model(session_options);
        load_stages(session_options);
    }
    if (!model_loaded && !stages_loaded)
        throw std::runtime_error("OstrevaneTTS: no Kokoro model found. Looked for the stages " +
                                 ostrevane::path_to_utf8(model_path.parent_path() / "prosody.model.ort") +
                                 " plus decoder.model.ort and their weights, and for a whole-utterance model at " +
                                 ostrevane::path_to_utf8(model_path) + "." +
                                 onnx_only_folder_note(model_path.parent_path(), " "));
    if (log_profiling) OSTREVANE_LOG("kokoro_load_model took %lld milliseconds", elapsed_ms(model_start));
    // These two read the inputs of the whole model's session, which is not set up when just the
    // stages were found.
    if (model_loaded) {
        choose_style_input();
        probe_speed_input();
    }

    const KokoroLanguageChoice choice = resolve_kokoro_language(language_key, options.voice, g2p_options);
    language = choice.language;
    g2p_dialect = choice.g2p_dialect;
    kokoro_lang = language.letter;
    if (log_profiling)
        OSTREVANE_LOG("KokoroTtsEngine: language='%.*s', g2p_dialect='%s', kokoro_lang='%c'",
                      static_cast<int>(language_key.size()), language_key.data(), g2p_dialect.c_str(), kokoro_lang);

    const Clock::time_point g2p_start = Clock::now();
    // The converter is made after the voice has had its say on the language, so "en" with a
    // British voice gets the British dialect.
    g2p = std::make_unique<OstrevaneG2P>(g2p_dialect, g2p_options);
    if (log_profiling) OSTREVANE_LOG("kokoro_g2p_init took %lld milliseconds", elapsed_ms(g2p_start));

    voice_id = select_voice_id(kokoro_lang, options.voice, language.default_voice, voices_dir, files, root);
    if (log_profiling) OSTREVANE_LOG("KokoroTtsEngine: voice='%s', speed=%.2f", voice_id.c_str(), speed);

    const Clock::time_point voice_start = Clock::now();
    load_voice();
    if (log_profiling) {
        OSTREVANE_LOG("KokoroTtsEngine: voice tensor %ux%u", voice_rows, voice_cols);
        OSTREVANE_LOG("kokoro_load_voice took %lld milliseconds", elapsed_ms(voice_start));
        OSTREVANE_LOG("kokoro_engine_init took %lld milliseconds", elapsed_ms(start));
    }
}

// The sessions are dropped in the body, before any member or the base class is destroyed, so
// whatever they refer to still exists at that point.
KokoroTtsEngine::~KokoroTtsEngine() {
    session = Ort::Session{nullptr};
    prosody_session = Ort::Session{nullptr};
    decoder_session = Ort::Session{nullptr};
}

void KokoroTtsEngine::set_speed(double value) {
    // Checked before the assignment, so a refused speed leaves the previous one in force.
    check_speed(value);
    speed = value;
}

// Fills vocab and vocab_symbols from the config's "vocab" object. The map needs an entry under the
// config key, even one that just names a file; without it this throws and does not search the
// disk.
void KokoroTtsEngine::load_config() {
    auto found = files.entries.find(kConfigKey);
    if (found == files.entries.end())
        throw std::runtime_error("OstrevaneTTS: missing Kokoro file map entry (config key)");
    FileInformation& entry = found->second;
    // The entry is given the path already resolved against the root, so loading does not depend on
    // the working folder.
    entry.path = config_path;
    const uint8_t* data = nullptr;
    size_t size = 0;
    entry.load(&data, &size);
    if (data == nullptr || size == 0) {
        entry.release();
        throw std::runtime_error("OstrevaneTTS: empty Kokoro config (" + ostrevane::path_to_utf8(config_path) + ")");
    }
    nlohmann::json config;
    try {
        // Parsing must finish before the release, because data points at the entry's bytes. The
        // JSON value keeps its own copies, so it can be read afterwards.
        config = nlohmann::json::parse(data, data + size);
    } catch (...) {
        entry.release();
        throw;
    }
    entry.release();
    if (!config.is_object() || !config.contains("vocab") || !config["vocab"].is_object())
        throw std::runtime_error("OstrevaneTTS: config.json missing vocab object");
    for (const auto& [symbol, id] : config["vocab"].items()) {
        const std::optional<int32_t> n = ostrevane::json_whole_number<int32_t>(id);
        if (!n) throw std::runtime_error("OstrevaneTTS: config.json vocab id of \"" + symbol + "\" is out of range");
        // The two containers are filled together so that they agree: the normaliser keeps a symbol
        // by the set, and phonemes_to_ids then finds it in the map.
        vocab[symbol] = *n;
        vocab_symbols.insert(symbol);
    }
}

// True for bytes handed in by the caller. Bytes the entry holds in file_bytes do not count, so a
// file that was read earlier is not mistaken for a supplied buffer.
bool KokoroTtsEngine::has_memory_asset(const std::string& key) const {
    auto found = files.entries.find(key);
    return found != files.entries.end() && found->second.data != nullptr && found->second.size > 0 &&
           found->second.file_bytes.empty();
}

// Finds the bytes of an asset in this order: a supplied buffer, the map's own path, the default
// path. False means the asset is absent or empty, which callers treat as a reason to try another
// form of the model. On success out points into the map entry, so the caller must finish with the
// bytes before it calls release_asset.
bool KokoroTtsEngine::read_asset(const std::string& key, const std::filesystem::path& default_path, KokoroAsset& out) {
    auto found = files.entries.find(key);
    if (has_memory_asset(key)) {
        found->second.load(&out.data, &out.size);
        return out.size > 0;
    }
    std::filesystem::path path = default_path;
    if (found != files.entries.end() && !found->second.path.empty()) {
        const std::filesystem::path given = resolve_under_root(g2p_options.g2p_root, found->second.path);
        // A mapped path that is not a regular file is passed over in favour of the default.
        if (kokoro_is_regular_file(given)) path = given;
    }
    if (!kokoro_is_regular_file(path)) return false;
    // The index operator creates the entry when the map has none. Storing the file there gives the
    // bytes an owner that release_asset can later find by key.
    FileInformation& entry = files.entries[key];
    entry = FileInformation(path, nullptr, 0);
    entry.load(&out.data, &out.size);
    return out.size > 0;
}

void KokoroTtsEngine::release_asset(const std::string& key) {
    auto found = files.entries.find(key);
    if (found != files.entries.end()) found->second.release();
}

// Loads the whole-utterance model, either as graph plus weights or as a single file, and tells
// whether one was found. Absence gives false, while bytes in the wrong format throw.
bool KokoroTtsEngine::load_model(const Ort::SessionOptions& options) {
    const std::filesystem::path graph_path = with_extension(model_path, ".model.ort");
    const std::filesystem::path weights_path = with_extension(model_path, ".weights.ort");
    auto load_split = [&]() {
        size_t sizes[2] = {0, 0};
        if (!load_pair(kSplitGraphKey, kSplitWeightsKey, graph_path, weights_path, "Kokoro model", "Kokoro weights",
                       options, session, weights, sizes))
            return false;
        if (log_profiling)
            OSTREVANE_LOG("KokoroTtsEngine: split model loaded (%zu + %zu bytes, %zu weight tensors)", sizes[0],
                          sizes[1], weights.size());
        return true;
    };
    auto load_single = [&]() {
        KokoroAsset model;
        if (!read_asset(kModelKey, model_path, model)) return false;
        require_ort_format(model.data, model.size, "Kokoro model");
        session = Ort::Session(env, model.data, model.size, options);
        // The bytes are released after the session has been built from them, not before.
        release_asset(kModelKey);
        if (log_profiling) OSTREVANE_LOG("KokoroTtsEngine: model loaded (%zu bytes)", model.size);
        return true;
    };
    // Supplied buffers decide the order. A whole-model buffer without a split graph buffer goes
    // straight to the single form, so split files that happen to lie on disk cannot take its
    // place. Otherwise the split form is tried first and the single one is the fallback.
    if (has_memory_asset(kSplitGraphKey)) return load_split() || load_single();
    if (has_memory_asset(kModelKey)) return load_single();
    return load_split() || load_single();
}

// Loads a graph and its weights as a unit. When either is missing it returns false with the output
// session and weights untouched, so the caller can try something else.
bool KokoroTtsEngine::load_pair(const std::string& graph_key, const std::string& weights_key,
                                const std::filesystem::path& graph_path, const std::filesystem::path& weights_path,
                                const char* graph_name, const char* weights_name, const Ort::SessionOptions& options,
                                Ort::Session& out_session, std::vector<WeightRecord>& out_weights, size_t sizes[2]) {
    KokoroAsset graph;
    if (!read_asset(graph_key, graph_path, graph)) return false;
    KokoroAsset weight_bytes;
    if (!read_asset(weights_key, weights_path, weight_bytes)) {
        // The graph's bytes are already held at this point and would stay in the map if they were
        // not released here.
        release_asset(graph_key);
        return false;
    }
    require_ort_format(graph.data, graph.size, graph_name);
    require_ort_format(weight_bytes.data, weight_bytes.size, weights_name);
    // The weights are read and their bytes released before the graph's session is built, so the
    // weight file is not held in memory through that step.
    out_weights = load_split_weights(env, weight_bytes.data, weight_bytes.size, options);
    release_asset(weights_key);
    out_session = Ort::Session(env, graph.data, graph.size, options);
    release_asset(graph_key);
    // The sizes are plain copies and remain good after the release; the data pointers beside them
    // do not.
    sizes[0] = graph.size;
    sizes[1] = weight_bytes.size;
    return true;
}

bool KokoroTtsEngine::load_stage(const std::string& graph_key, const std::string& weights_key,
                                 const std::filesystem::path& graph_path, const std::filesystem::path& weights_path,
                                 const Ort::SessionOptions& options, Ort::Session& out_session,
                                 std::vector<WeightRecord>& out_weights) {
    size_t sizes[2] = {0, 0};
    return load_pair(graph_key, weights_key, graph_path, weights_path, "Kokoro stage", "Kokoro stage weights", options,
                     out_session, out_weights, sizes);
}

// Loads the prosody and decoder stages, which are of use just as a pair. Finding none is no error
// here: the constructor decides whether anything usable was loaded.
void KokoroTtsEngine::load_stages(const Ort::SessionOptions& options) {
    const std::filesystem::path folder = model_path.parent_path();
    if (!load_stage("kokoro/prosody.model.ort", "kokoro/prosody.weights.ort", folder / "prosody.model.ort",
                    folder / "prosody.weights.ort", options, prosody_session, prosody_weights))
        return;
    if (!load_stage("kokoro/decoder.model.ort", "kokoro/decoder.weights.ort", folder / "decoder.model.ort",
                    folder / "decoder.weights.ort", options, decoder_session, decoder_weights)) {
        // Without a decoder the prosody stage is undone, which frees its memory and leaves
        // stages_loaded as the one flag that vouches for both sessions.
        prosody_session = Ort::Session{nullptr};
        prosody_weights.clear();
        return;
    }
    stages_loaded = true;
    if (log_profiling)
        OSTREVANE_LOG(
            "KokoroTtsEngine: prosody/decoder stages loaded (%zu + %zu weight tensors), sub-sentence streaming "
            "available",
            prosody_weights.size(), decoder_weights.size());
}

// Switches the name to "style" if the model has an input of that name; otherwise style_input_name
// keeps the value it had.
void KokoroTtsEngine::choose_style_input() {
    Ort::AllocatorWithDefaultOptions allocator;
    for (size_t i = 0; i < session.GetInputCount(); ++i) {
        if (std::string(session.GetInputNameAllocated(i, allocator).get()) == "style") {
            style_input_name = "style";
            return;
        }
    }
}

// Records how the model wants its speed. A model without a tensor input named "speed" leaves
// has_speed_input as it was, and whole_model_waveform then passes no speed.
void KokoroTtsEngine::probe_speed_input() {
    Ort::AllocatorWithDefaultOptions allocator;
    for (size_t i = 0; i < session.GetInputCount(); ++i) {
        if (std::string(session.GetInputNameAllocated(i, allocator).get()) != "speed") continue;
        // Kept in a local because the shape information read below is a view into it.
        const Ort::TypeInfo type = session.GetInputTypeInfo(i);
        if (type.GetONNXType() != ONNX_TYPE_TENSOR) return;
        const auto info = type.GetTensorTypeAndShapeInfo();
        const int32_t element = static_cast<int32_t>(info.GetElementType());
        if (element != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && element != ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE)
            throw std::runtime_error("OstrevaneTTS: Kokoro model input 'speed' must be float or double");
        speed_element_type = element;
        // A scalar input gets an empty shape and any other rank the shape {1}; both hold one
        // value.
        speed_rank = info.GetDimensionsCount() == 0 ? 0 : 1;
        has_speed_input = true;
        return;
    }
}

// Picks a voice in falling order of preference: the requested one, the language's default, the
// first built-in voice that fits. To fit, a voice needs both the letter's prefix and a file or map
// entry. A request that does not fit is logged with the alternatives and does not throw.
std::string KokoroTtsEngine::select_voice_id(char letter, std::string_view requested, std::string_view default_voice,
                                             const std::filesystem::path& voices_dir, const FileInformationMap& files,
                                             const std::filesystem::path& root) {
    auto fits = [&](const std::string& id) {
        return kokoro_voice_matches_language(letter, id) && kokoro_voice_available(id, voices_dir, &files, root);
    };
    const std::string wanted(requested);
    if (!wanted.empty()) {
        if (fits(wanted)) return wanted;
        if (!kokoro_voice_matches_language(letter, wanted)) {
            OSTREVANE_LOG("Requested Kokoro voice '%s' has wrong prefix for language '%c'", wanted.c_str(), letter);
        } else {
            OSTREVANE_LOG("Requested Kokoro voice '%s' not found", wanted.c_str());
        }
        std::string list;
        for (const std::string& id : kokoro_builtin_voices()) {
            if (!fits(id)) continue;
            if (!list.empty()) list += ", ";
            list += id;
        }
        OSTREVANE_LOG("  Available Kokoro voices for this language: %s", list.empty() ? "(none)" : list.c_str());
    }
    const std::string fallback(default_voice);
    if (fits(fallback)) return fallback;
    for (const std::string& id : kokoro_builtin_voices()) {
        if (!fits(id)) continue;
        if (id != fallback)
            OSTREVANE_LOG("Default Kokoro voice '%s' not found; using '%s' instead", fallback.c_str(), id.c_str());
        return id;
    }
    // Nothing is available at this point. Returning a name anyway lets load_voice fail with a
    // message about that voice, the requested one if its prefix was right.
    if (!wanted.empty() && kokoro_voice_matches_language(letter, wanted)) return wanted;
    return fallback;
}

// Reads the voice table into voice_data, voice_rows and voice_cols. A map entry with a buffer or a
// path is final: if reading it fails, the folders are not tried.
void KokoroTtsEngine::load_voice() {
    const std::string key = kokoro_voice_key(voice_id);
    const std::filesystem::path& root = g2p_options.g2p_root;
    auto found = files.entries.find(key);
    if (found != files.entries.end()) {
        FileInformation& entry = found->second;
        const bool buffer = entry.data != nullptr && entry.size > 0;
        // An entry with neither a buffer nor a path is looked for like no entry.
        if (buffer || !entry.path.empty()) {
            // A relative path is resolved against the root before loading. With a buffer the path
            // plays no part and is left alone.
            if (!buffer) entry.path = resolve_under_root(root, entry.path);
            const uint8_t* data = nullptr;
            size_t size = 0;
            entry.load(&data, &size);
            try {
                read_kokoro_voice(data, size, key, voice_data, voice_rows, voice_cols);
            } catch (...) {
                // The entry is released on failure as well, so the map does not keep the bytes of
                // a voice that could not be read.
                entry.release();
                throw;
            }
            entry.release();
            return;
        }
    }
    // The same places as kokoro_voice_available: the voices folder beside the
    // model, then the key under the root.
    const std::filesystem::path in_folder = kokoro_voice_path(voices_dir, voice_id);
    const std::filesystem::path under_root = resolve_under_root(root, ostrevane::path_from_utf8(key));
    if (kokoro_is_regular_file(in_folder)) return read_kokoro_voice_file(in_folder, voice_data, voice_rows, voice_cols);
    if (kokoro_is_regular_file(under_root))
        return read_kokoro_voice_file(under_root, voice_data, voice_rows, voice_cols);

    // The advice depends on what is on disk: with the PyTorch pack present the export command is
    // enough, otherwise the download command comes first.
    const std::filesystem::path pack = voices_dir / ostrevane::path_from_utf8(voice_id + ".pt");
    const std::string export_line = "  python scripts/export_kokoro_voice_for_cpp.py \"" +
                                    ostrevane::path_to_utf8(pack) + "\" \"" + ostrevane::path_to_utf8(in_folder) + "\"";
    std::string message = "OstrevaneTTS: missing voice file " + ostrevane::path_to_utf8(in_folder);
    if (kokoro_is_regular_file(pack)) {
        message += "\n  Export from PyTorch voice pack:\n" + export_line;
    } else {
        message += "\n  Install voices under " + ostrevane::path_to_utf8(voices_dir) +
                   " (e.g. python scripts/download_kokoro_onnx.py --out-dir " +
                   ostrevane::path_to_utf8(model_path.parent_path()) + " --voices " + voice_id + "), then export:\n" +
                   export_line;
    }
    throw std::runtime_error(message);
}

// Symbols without an id are skipped without notice. The zero ids at both ends are added even to
// empty input, so three known symbols give five ids and none gives two.
std::vector<int64_t> KokoroTtsEngine::phonemes_to_ids(std::string_view phonemes) const {
    std::vector<int64_t> ids{0};
    // A code point takes at least one byte, so the byte count plus the two boundary ids is an
    // upper bound and the vector does not grow again.
    ids.reserve(phonemes.size() + 2);
    for_each_code_point(phonemes, [&](uint32_t, size_t offset, size_t length) {
        auto found = vocab.find(phonemes.substr(offset, length));
        if (found != vocab.end()) ids.push_back(found->second);
    });
    ids.push_back(0);
    return ids;
}

// The voice table has one row per phoneme length, counted in code points and not in ids. A text of
// 12 code points takes row 11, an empty one takes row 0, and one longer than the table takes the
// last row.
std::vector<float> KokoroTtsEngine::style_for_phonemes(std::string_view phonemes) const {
    const size_t length = utf8_to_utf32(phonemes).size();
    const size_t row = voice_rows == 0 ? 0 : std::min<size_t>(voice_rows - 1, std::max<size_t>(length, 1) - 1);
    const size_t begin = row * voice_cols;
    // An empty table or a row past the end of the data gives an empty style, which
    // synthesize_from_ipa turns into an exception.
    if (voice_cols == 0 || begin + voice_cols > voice_data.size()) return {};
    return std::vector<float>(voice_data.begin() + static_cast<std::ptrdiff_t>(begin),
                              voice_data.begin() + static_cast<std::ptrdiff_t>(begin + voice_cols));
}

std::vector<float> KokoroTtsEngine::synthesize(std::string_view text) { return synthesize(text, SynthesisCallOptions{}); }

std::vector<float> KokoroTtsEngine::synthesize_from_ipa(std::string_view phonemes) {
    return synthesize_from_ipa(phonemes, SynthesisCallOptions{});
}

void KokoroTtsEngine::check_call(const SynthesisCallOptions& call) const {
    if (call.speed) check_speed(*call.speed);
}

std::vector<float> KokoroTtsEngine::synthesize(std::string_view text, const SynthesisCallOptions& call) {
    // A bad speed is refused before the G2P work is spent on it. synthesize_from_ipa checks again
    // because it can also be called directly.
    check_call(call);
    const Clock::time_point start = Clock::now();
    const std::string ipa = g2p->text_to_ipa(text);
    if (log_profiling) OSTREVANE_LOG("kokoro_g2p took %lld milliseconds", elapsed_ms(start));
    return synthesize_from_ipa(ipa, call);
}

// The common path of all whole-utterance synthesis. Input that is blank, or has no symbol the
// vocabulary knows, gives no samples and no error.
std::vector<float> KokoroTtsEngine::synthesize_from_ipa(std::string_view phonemes, const SynthesisCallOptions& call) {
    check_call(call);
    // From here on speed, volume and normalisation are read from this local value, so options
    // given for one call do not change the engine.
    const SynthesisSettings settings = own_settings().with(call);
    const Clock::time_point start = Clock::now();
    if (is_ascii_blank(phonemes)) return {};
    const Clock::time_point normalize_start = Clock::now();
    const std::string normalized = normalize_kokoro_phonemes(std::string(phonemes), kokoro_lang, vocab_symbols);
    if (log_profiling) OSTREVANE_LOG("kokoro_normalize_ipa took %lld milliseconds", elapsed_ms(normalize_start));
    if (normalized.empty()) return {};
    const std::vector<std::string> chunks = split_phoneme_chunks(normalized);
    if (chunks.empty()) return {};
    if (log_profiling) {
        const size_t shown = std::min<size_t>(300, normalized.size());
        OSTREVANE_LOG("KokoroTtsEngine::synthesize: %zu phoneme chunk(s), phonemes='%.*s'%s", chunks.size(),
                      static_cast<int>(shown), normalized.data(), normalized.size() > 300 ? "..." : "");
    }
    // Each chunk's waveform stays in its tensor until the peak of them all
    // gives the gain; each is then copied out once, through the gain.
    std::vector<Ort::Value> waveforms;
    // These pointers lead into the tensors kept in waveforms. Moving a value into that vector
    // hands over its handle and leaves the sample buffer where it is, so they stay good even when
    // the vector grows.
    std::vector<std::pair<const float*, size_t>> pieces;
    size_t total = 0;
    float peak = 0.0f;  // taken while each tensor is still in the cache
    for (size_t index = 0; index < chunks.size(); ++index) {
        const std::string& chunk = chunks[index];
        if (is_ascii_blank(chunk)) continue;
        const std::vector<int64_t> ids = phonemes_to_ids(chunk);
        // Chunks of at most 510 code points give at most 512 ids, so this holds as long as the
        // chunk size and the id limit are changed together.
        if (ids.size() > kMaxTokenIds)
            throw std::runtime_error("OstrevaneTTS: phoneme token sequence too long for Kokoro (>512)");
        if (log_profiling)
            OSTREVANE_LOG("KokoroTtsEngine::synthesize: chunk %zu/%zu, %zu tokens", index + 1, chunks.size(),
                          ids.size());
        std::vector<float> style = style_for_phonemes(chunk);
        if (style.empty()) throw std::runtime_error("OstrevaneTTS: voice tensor index out of range");
        const Clock::time_point run_start = Clock::now();
        // The whole model is preferred when both forms are loaded; the stages run in sequence
        // otherwise.
        Ort::Value waveform = model_loaded ? whole_model_waveform(ids, style, settings.speed)
                                           : staged_waveform(ids, style, settings.speed);
        size_t count = 0;
        const float* data =
            static_cast<OrtValue*>(waveform) != nullptr ? float_output(waveform, "waveform", 0, count) : nullptr;
        if (settings.normalize_audio) {
            // One peak is kept across the chunks so that they share a gain. A gain per chunk would
            // make the loudness jump where two chunks meet.
            const float chunk_peak = peak_magnitude(data, count);
            peak = chunk_peak > peak ? chunk_peak : peak;
        }
        if (log_profiling) OSTREVANE_LOG("kokoro_onnx_run took %lld milliseconds", elapsed_ms(run_start));
        if (log_profiling)
            OSTREVANE_LOG("KokoroTtsEngine::synthesize: chunk %zu produced %zu samples", index + 1, count);
        pieces.emplace_back(data, count);
        total += count;
        waveforms.push_back(std::move(waveform));
    }
    const OutputGain gain = output_gain_for(settings.normalize_audio, settings.output_volume, peak);
    std::vector<float> out;
    // The total is known by now, so the output is allocated once for all the chunks.
    out.reserve(total);
    for (const auto& [data, count] : pieces) append_with_gain(out, data, count, gain);
    if (log_profiling) {
        OSTREVANE_LOG("KokoroTtsEngine::synthesize: total %zu samples (%.2fs at %dHz)", out.size(),
                      static_cast<double>(out.size()) / 24000.0, kKokoroSampleRate);
        OSTREVANE_LOG("kokoro_synthesize took %lld milliseconds", elapsed_ms(start));
    }
    return out;
}

// Returns the model's samples at the engine's own speed, without gain or normalisation.
std::vector<float> KokoroTtsEngine::run_whole_model(const std::vector<int64_t>& ids, const std::vector<float>& style) {
    return waveform_of(whole_model_waveform(ids, style, speed), nullptr);
}

// Runs the whole model once and returns its tensor unchecked; float_output tests the type later.
// The vectors of names and values run in parallel, so whatever is added to one must be added to
// the other at the same position.
Ort::Value KokoroTtsEngine::whole_model_waveform(const std::vector<int64_t>& ids, const std::vector<float>& style,
                                                 double call_speed) {
    std::vector<Ort::Value> values;
    std::vector<const char*> names;
    const std::vector<int64_t> id_shape{1, static_cast<int64_t>(ids.size())};
    const std::vector<int64_t> style_shape{1, static_cast<int64_t>(style.size())};
    values.push_back(tensor_over(memory_info, ids.data(), ids.size(), id_shape));
    names.push_back("input_ids");
    values.push_back(tensor_over(memory_info, style.data(), style.size(), style_shape));
    names.push_back(style_input_name.c_str());
    // Both forms of the speed are declared out here because the tensor just points at the one it
    // uses. A variable inside the branch below would be gone by the time of the run.
    const float speed_float = static_cast<float>(call_speed);
    const double speed_double = call_speed;
    const std::vector<int64_t> speed_shape = speed_rank == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{1};
    if (has_speed_input) {
        if (speed_element_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            values.push_back(tensor_over(memory_info, &speed_float, 1, speed_shape));
        } else {
            values.push_back(tensor_over(memory_info, &speed_double, 1, speed_shape));
        }
        names.push_back("speed");
    }
    append_weight_tensors(weights, memory_info, values, names);
    const char* output_name = "waveform";
    std::vector<Ort::Value> outputs =
        session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output_name, 1);
    return std::move(outputs[0]);
}

KokoroProsody KokoroTtsEngine::run_prosody(const std::vector<int64_t>& ids, const std::vector<float>& style) {
    return run_prosody(ids, style, speed);
}

// Runs the first stage and copies its outputs, so the result does not depend on the tensors.
// Missing stages, empty inputs or an "asr" output that is not a three-dimensional tensor give an
// empty result, and the caller has to test frames.
KokoroProsody KokoroTtsEngine::run_prosody(const std::vector<int64_t>& ids, const std::vector<float>& style,
                                           double call_speed) {
    KokoroProsody prosody;
    if (!stages_loaded || ids.empty() || style.empty()) return prosody;
    std::vector<Ort::Value> values;
    std::vector<const char*> names;
    const std::vector<int64_t> id_shape{1, static_cast<int64_t>(ids.size())};
    const std::vector<int64_t> style_shape{1, static_cast<int64_t>(voice_cols)};
    const float speed_float = static_cast<float>(call_speed);
    const std::vector<int64_t> speed_shape{1};
    values.push_back(tensor_over(memory_info, ids.data(), ids.size(), id_shape));
    names.push_back("input_ids");
    // The shape promises voice_cols values, which is the length style_for_phonemes returns. A
    // longer style is cut to it.
    values.push_back(tensor_over(memory_info, style.data(), std::min<size_t>(style.size(), voice_cols), style_shape));
    names.push_back("style");
    values.push_back(tensor_over(memory_info, &speed_float, 1, speed_shape));
    names.push_back("speed");
    append_weight_tensors(prosody_weights, memory_info, values, names);
    const char* output_names[] = {"asr", "f0", "n"};
    std::vector<Ort::Value> outputs =
        prosody_session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), output_names, 3);
    if (!outputs[0].IsTensor()) return prosody;
    const std::vector<int64_t> shape = outputs[0].GetTensorTypeAndShapeInfo().GetShape();
    if (shape.size() != 3) return prosody;
    // Checked before the casts: a negative size would turn into a huge unsigned one, and frames is
    // stored in 32 bits.
    if (shape[1] < 0 || shape[2] < 0 || shape[2] > std::numeric_limits<int32_t>::max())
        throw std::runtime_error("OstrevaneTTS: Kokoro output 'asr' has a bad shape");
    const size_t dim = static_cast<size_t>(shape[1]);
    const size_t frames = static_cast<size_t>(shape[2]);
    size_t count = 0;
    // The needed counts come from the shape of "asr". With a shape of 1, 512, 80 that is 512 * 80
    // = 40960 values here and 2 * 80 = 160 in both outputs below. Testing them first keeps the
    // copies within the buffers.
    const float* asr = float_output(outputs[0], "asr", dim * frames, count);
    const float* f0 = float_output(outputs[1], "f0", 2 * frames, count);
    const float* n = float_output(outputs[2], "n", 2 * frames, count);
    prosody.asr.assign(asr, asr + dim * frames);
    prosody.asr_dim = shape[1];
    prosody.frames = static_cast<int32_t>(frames);
    prosody.f0.assign(f0, f0 + 2 * frames);
    prosody.n.assign(n, n + 2 * frames);
    // The style travels with the result because the decoder takes it too, possibly much later and
    // slice by slice.
    prosody.style = style;
    return prosody;
}

std::vector<float> KokoroTtsEngine::decode_frames(const KokoroProsody& prosody, int32_t start_frame,
                                                  int32_t end_frame, float* peak) {
    return waveform_of(decoder_waveform(prosody, start_frame, end_frame), peak);
}

// Decodes the frames from start_frame up to, but not including, end_frame. The range is clamped
// rather than refused, and a null value is returned when nothing is left of it.
Ort::Value KokoroTtsEngine::decoder_waveform(const KokoroProsody& prosody, int32_t start_frame, int32_t end_frame) {
    if (!stages_loaded || prosody.frames <= 0) return Ort::Value(nullptr);
    const int32_t frames = prosody.frames;
    const int32_t start = std::clamp(start_frame, 0, frames);
    // Using start as the lower bound makes a reversed range empty instead of negative. Example:
    // with 80 frames, 70 to 100 becomes 70 to 80, and 50 to 20 becomes 50 to 50.
    const int32_t end = std::clamp(end_frame, start, frames);
    if (start == end) return Ort::Value(nullptr);
    const size_t k = static_cast<size_t>(end - start);
    const size_t dim = static_cast<size_t>(prosody.asr_dim);
    // The prosody can come from a caller, so its vectors are measured against the range before
    // they are sliced.
    if (prosody.f0.size() < 2 * static_cast<size_t>(end) || prosody.n.size() < 2 * static_cast<size_t>(end) ||
        prosody.asr.size() < dim * static_cast<size_t>(frames))
        return Ort::Value(nullptr);
    std::vector<float> asr(dim * k);
    // The data is stored row by row with all frames of a row together, so a range of frames is not
    // one block and has to be gathered. With 80 frames and start 10, row 2 is read from 2 * 80 +
    // 10 = 170.
    for (size_t r = 0; r < dim; ++r)
        std::copy_n(prosody.asr.begin() + static_cast<std::ptrdiff_t>(r * frames + start), k, asr.begin() + r * k);
    // These two vectors hold two values per frame in time order, so a range is one block: frames
    // 10 to 30 are the values 20 to 60.
    std::vector<float> f0(prosody.f0.begin() + 2 * start, prosody.f0.begin() + 2 * end);
    std::vector<float> n(prosody.n.begin() + 2 * start, prosody.n.begin() + 2 * end);
    std::vector<Ort::Value> values;
    std::vector<const char*> names;
    const std::vector<int64_t> asr_shape{1, prosody.asr_dim, static_cast<int64_t>(k)};
    const std::vector<int64_t> curve_shape{1, static_cast<int64_t>(2 * k)};
    const std::vector<int64_t> style_shape{1, static_cast<int64_t>(prosody.style.size())};
    values.push_back(tensor_over(memory_info, asr.data(), asr.size(), asr_shape));
    names.push_back("asr");
    values.push_back(tensor_over(memory_info, f0.data(), f0.size(), curve_shape));
    names.push_back("f0");
    values.push_back(tensor_over(memory_info, n.data(), n.size(), curve_shape));
    names.push_back("n");
    values.push_back(tensor_over(memory_info, prosody.style.data(), prosody.style.size(), style_shape));
    names.push_back("style");
    append_weight_tensors(decoder_weights, memory_info, values, names);
    const char* output_name = "waveform";
    std::vector<Ort::Value> outputs =
        decoder_session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output_name, 1);
    return std::move(outputs[0]);
}

// Depends on cached_prosody, which the chunk source's first callback fills for the current text.
std::vector<float> KokoroTtsEngine::decode_cached_frames(int32_t start_frame, int32_t end_frame) {
    return decode_frames(cached_prosody, start_frame, end_frame);
}

// The returned source calls back into this engine through this, so the engine must outlive it and
// stay at the same address.
std::unique_ptr<ChunkSource> KokoroTtsEngine::make_chunk_source(const ChunkPolicyOptions& policy) {
    WholeUtteranceFunction whole = [this](std::string_view text) { return synthesize(text); };
    if (!stages_loaded) return std::make_unique<WholeUtteranceChunkSource>(std::move(whole), kKokoroSampleRate);
    // A slice cannot be peak-normalised alone: the voice's level stands in.
    const float gain = normalize_audio ? kokoro_voice_factor(voice_id) * output_volume : output_volume;
    return std::make_unique<SlicedDecodeChunkSource>(
        [this](std::string_view text) {
            // The engine has one cache, so the slices of a text must be decoded before another
            // text is analysed, also by a second source of the same engine.
            cached_prosody = utterance_prosody(text);
            return SlicedDecodeChunkSource::Prosody{cached_prosody.frames, cached_prosody.f0, cached_prosody.n};
        },
        [this, gain](int start, int end) {
            std::vector<float> samples = decode_cached_frames(start, end);
            // The false turns peak normalisation off and leaves the fixed gain, so neighbouring
            // slices keep the same level.
            apply_output_gain(samples, false, gain);
            return samples;
        },
        std::move(whole), policy, kKokoroSamplesPerFrame, kKokoroSampleRate);
}

std::vector<float> KokoroTtsEngine::synthesize_staged(const std::vector<int64_t>& ids, std::vector<float> style) {
    return waveform_of(staged_waveform(ids, style, speed), nullptr);
}

Ort::Value KokoroTtsEngine::staged_waveform(const std::vector<int64_t>& ids, const std::vector<float>& style,
                                            double call_speed) {
    const KokoroProsody prosody = run_prosody(ids, style, call_speed);
    // An empty result from run_prosody becomes an error here; passed on, it would come out as
    // silence without a reason.
    if (prosody.frames < 1) throw std::runtime_error("OstrevaneTTS: Kokoro prosody stage produced no frames");
    // The prosody is a local, but the returned tensor has its own buffer and does not refer to it.
    return decoder_waveform(prosody, 0, prosody.frames);
}

// Analyses a text as a single piece, without the chunking that synthesize does, so that its frames
// form one timeline to slice. Blank text or text with no known symbols gives an empty result.
KokoroProsody KokoroTtsEngine::utterance_prosody(std::string_view text) {
    if (!stages_loaded) return {};
    const std::string ipa = g2p->text_to_ipa(text);
    if (is_ascii_blank(ipa)) return {};
    const std::string norm = normalize_kokoro_phonemes(ipa, kokoro_lang, vocab_symbols);
    if (norm.empty()) return {};
    const std::vector<int64_t> ids = phonemes_to_ids(norm);
    // A text too long for one run gives an empty result, not an exception: 511 known symbols
    // already make 513 ids.
    if (ids.size() > kMaxTokenIds) return {};
    return run_prosody(ids, style_for_phonemes(norm));
}

}  // namespace ostrevane_tts
