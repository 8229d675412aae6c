/*
 * Loads the engine's assets, checks them against each other and keeps the settings that speech
 * generation works from. Construction is one ordered pass: model.json comes first, because the
 * temperature default, the expected graph signatures and the width of the voice latents are taken
 * from it, and the voice comes last. Assets are looked up by key, with a caller's buffer winning
 * over a path. Once built, the public methods are thin forwards to the private state; the setters
 * there validate a value before storing it, and prompt planning runs the normaliser and then a
 * splitter that measures pieces with the loaded tokenizer.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-assets.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-chunk-source.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-prompt-planner.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-text-normalizer.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts-impl.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-voices.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

// Shared by the constructor and the setter, so a bad value reads the same from either.
const char* const kDurationDeltaMessage = "QuavelTTS: duration_delta must be finite";
const char* const kTemperatureMessage = "QuavelTTS: temperature must be a non-negative finite number";
const char* const kVoiceKey = "quavel/voice";

void check_speed(double speed) { check_engine_speed(speed, "QuavelTTS"); }

}  // namespace

// The strings must stay in the order of the enum, which is used directly as the index. There is no
// range check, so kQuavelGraphCount itself is not a valid argument, and a graph added to the enum
// without a string here would yield a null key.
const char* quavel_graph_key(QuavelGraph graph) {
    static const char* const keys[kQuavelGraphCount] = {
        "quavel/embed_prompt.ort", "quavel/embed_latent.ort",     "quavel/backbone.ort",
        "quavel/flow_head.ort",    "quavel/mimi_transformer.ort", "quavel/mimi_seanet.ort"};
    return keys[graph];
}

// Speed 1 gives 0, speed 2 gives (0.5 - 1) / 0.4 = -1.25, and speed 0.5 gives 2.5, which is cut to
// 1.5. The clamp takes hold below speed 0.625 and above 2.5, so beyond those speeds the delta no
// longer changes. A zero speed would divide by zero, hence the speed check ahead of the calls in
// this file.
float duration_delta_for_speed(double speed) {
    return static_cast<float>(std::clamp((1.0 / speed - 1.0) / 0.4, -1.5, 1.5));
}

QuavelTTS::Impl::Impl(const QuavelTTSOptions& options) : EngineRuntime("ostrevane_quavel") {
    check_speed(options.speed);
    g2p = options.g2p;
    // The root and the files map must both be set before the first read_asset, since asset_path
    // resolves keys through them.
    if (g2p.g2p_root.empty()) g2p.g2p_root = std::filesystem::current_path();
    files = options.files;
    ort_providers = options.ort_providers;
    coreml_cache_dir = options.coreml_cache_dir;
    normalize_audio = options.normalize_audio;
    output_volume = options.output_volume;
    normalize_text = options.normalize_text;
    seed = options.seed;

    config = read_quavel_model_config(read_asset("quavel/model.json", "model.json"));

    // The setters' checks hold here too, so no infinite or NaN value reaches
    // the graphs; a negative or NaN temperature means model.json's.
    if (options.temperature >= 0.0f) {
        if (!std::isfinite(options.temperature)) throw std::runtime_error(kTemperatureMessage);
        temperature = options.temperature;
    } else {
        temperature = config.temperature;
    }
    speed = options.speed;
    // An explicit delta wins over the one implied by the speed, and the speed is kept as given.
    // With speed 2 and a delta of 0, speed() still reports 2 while the delta stays 0 rather than
    // -1.25.
    if (options.duration_delta == kQuavelDurationDeltaUnset) {
        duration_delta = duration_delta_for_speed(speed);
    } else {
        if (!std::isfinite(options.duration_delta)) throw std::runtime_error(kDurationDeltaMessage);
        duration_delta = options.duration_delta;
    }

    const std::vector<uint8_t> tokenizer_bytes = read_asset("quavel/tokenizer.bin", "tokenizer.bin");
    tokenizer = std::make_unique<BinTokenizer>(tokenizer_bytes.data(), tokenizer_bytes.size(), "\xE2\x96\x81", 0);
    if (tokenizer->encoding != 2)
        throw std::runtime_error(
            "QuavelTTS: tokenizer.bin must be a Unigram vocabulary with scores (regenerate it with "
            "scripts/convert_tokenizer.py)");

    for (size_t graph = 0; graph < kQuavelGraphCount; ++graph)
        sessions[graph] = make_session(quavel_graph_key(static_cast<QuavelGraph>(graph)));
    // The names are cached for every graph first, because check_signatures reads their counts and
    // would reject empty lists.
    for (size_t graph = 0; graph < kQuavelGraphCount; ++graph) {
        input_names[graph] = session_names(sessions[graph], true);
        output_names[graph] = session_names(sessions[graph], false);
    }
    check_signatures();
    choose_voice(options);
}

QuavelTTS::Impl::~Impl() {
    for (auto& [key, entry] : files.entries) entry.release();
    // Sessions go in the reverse of the order they were made. The index runs from the count down
    // to 1 and is lowered on use, because an unsigned counter tested with >= 0 would never end the
    // loop.
    for (size_t graph = kQuavelGraphCount; graph > 0; --graph) sessions[graph - 1] = Ort::Session{nullptr};
}

bool QuavelTTS::Impl::has_memory_asset(const std::string& key) const { return holds_memory_asset(files, key); }

std::filesystem::path QuavelTTS::Impl::asset_path(const std::string& key) const {
    return engine_asset_path(files, g2p.g2p_root, key);
}

// The label serves only the disk branch; a buffer is copied without it.
std::vector<uint8_t> QuavelTTS::Impl::read_asset(const std::string& key, const std::string& label) {
    if (!has_memory_asset(key)) return read_quavel_file(asset_path(key), label);
    return copy_memory_asset(files, key);
}

Ort::Session QuavelTTS::Impl::make_session(const std::string& key) {
    // One set of options serves all six sessions: each would be made alike.
    if (!session_options) {
        session_options = make_ort_session_options(ort_providers, coreml_cache_dir, 0, 0);
        // Spinning is off whatever the single-thread switch says; the entry
        // is only written when it is not "0" already, as the runtime warns
        // on a rewrite.
        const char* const spinning = "session.intra_op.allow_spinning";
        if (!session_options.HasConfigEntry(spinning) || session_options.GetConfigEntry(spinning) != "0")
            session_options.AddConfigEntry(spinning, "0");
    }
    // A buffer skips the path checks below, which concern files on disk.
    if (has_memory_asset(key)) return session_from_memory_asset(env, files, key, session_options, "Quavel");
    const std::filesystem::path path = asset_path(key);
    reject_onnx_model(path, "Quavel model file");
    if (!is_regular_quavel_file(path))
        throw std::runtime_error("QuavelTTS: missing model file " + ostrevane::path_to_utf8(path));
    // The native form of the path is passed because ONNX Runtime takes wide characters on Windows
    // and narrow ones elsewhere.
    return Ort::Session(env, path.c_str(), session_options);
}

// Compares tensor counts only, not names or shapes. With 6 hidden layers the backbone needs 13
// inputs and 14 outputs; with 2 Mimi layers that transformer needs 7 inputs and 6 outputs. A
// model.json from another export with a different layer count is thus refused at load instead of
// failing in the middle of speech.
void QuavelTTS::Impl::check_signatures() const {
    const size_t layers = static_cast<size_t>(config.num_hidden_layers);
    const size_t mimi_layers = static_cast<size_t>(config.mimi_transformer_layers);
    const bool matches = input_names[kQuavelEmbedPrompt].size() == 3 && input_names[kQuavelEmbedLatent].size() == 2 &&
                         input_names[kQuavelBackbone].size() == 2 * layers + 1 &&
                         output_names[kQuavelBackbone].size() == 2 * layers + 2 &&
                         input_names[kQuavelFlowHead].size() == 4 &&
                         input_names[kQuavelMimiTransformer].size() == 2 * mimi_layers + 3 &&
                         output_names[kQuavelMimiTransformer].size() == 2 * mimi_layers + 2 &&
                         input_names[kQuavelMimiSeanet].size() == 1;
    if (!matches) throw std::runtime_error("QuavelTTS: unexpected ONNX signature; the graphs do not match model.json");
}

// Sources are tried in a fixed order: latents given directly, the voice asset in the files map, a
// catalog id, then a file named after the id. The first that applies is used, and an error in it
// is thrown rather than passed on to the next.
void QuavelTTS::Impl::choose_voice(const QuavelTTSOptions& options) {
    const int dim = config.audio_prompt_dim;
    if (!options.voice_latents.empty()) {
        // Widened before multiplying so that a large frame count cannot overflow 32 bits. A
        // negative count turns into a huge product, but the test for less than 1 refuses it first.
        // With a width of 4, 3 frames need exactly 12 floats.
        const uint64_t expected = static_cast<uint64_t>(options.voice_frames) * static_cast<uint64_t>(dim);
        if (options.voice_frames < 1 || options.voice_latents.size() != expected)
            throw std::runtime_error("QuavelTTS: voice_latents must hold voice_frames * " + std::to_string(dim) +
                                     " floats");
        voice_latents = options.voice_latents;
        voice_frames = options.voice_frames;
        return;
    }
    // A buffer is used even when a voice id is also given, whereas an entry with only a path gives
    // way to the id.
    if (has_memory_asset(kVoiceKey) || (options.voice.empty() && files.entries.count(kVoiceKey) != 0)) {
        voice_latents = read_quavel_voice_file(read_asset(kVoiceKey, "voice file"), dim, voice_frames);
        return;
    }
    if (options.voice.empty())
        throw std::runtime_error("QuavelTTS: no voice supplied (set a catalog voice id or a voice file)");

    std::filesystem::path path;
    const std::vector<QuavelVoiceInfo> catalog = read_quavel_voice_catalog(g2p, files);
    auto found = std::find_if(catalog.begin(), catalog.end(),
                              [&](const QuavelVoiceInfo& info) { return info.id == options.voice; });
    if (found != catalog.end()) {
        // Catalog files are relative to the folder of voices.json, wherever the files map puts it:
        // with /data/v/voices.json, the entry a.safetensors becomes /data/v/a.safetensors.
        path = asset_path("quavel/voices.json").parent_path() / ostrevane::path_from_utf8(found->file);
    } else {
        path = asset_path("quavel/voices") / ostrevane::path_from_utf8(options.voice + ".safetensors");
        // Tested here so that a mistyped id is reported as an unknown voice instead of as a file
        // that cannot be read.
        if (!is_regular_quavel_file(path)) throw std::runtime_error("QuavelTTS: unknown voice '" + options.voice + "'");
    }
    voice_latents = read_quavel_voice_file(read_quavel_file(path, "voice file"), dim, voice_frames);
}

// Normalising comes before splitting because it changes the length: symbols become words and digit
// groups are spelled out, so counts taken on the raw text would not match what is spoken. Both
// limits are in tokens, not characters.
std::vector<std::string> QuavelTTS::Impl::plan_prompts(std::string_view text) const {
    const std::string working = normalize_text ? normalize_for_quavel(text) : std::string(text);
    return split_into_prompts(working, [this](std::string_view piece) { return count_tokens(piece); },
                              kQuavelMergeBudget, kQuavelPromptLimit);
}

// Encodes the whole piece each time, so the cost grows with its length and nothing is cached
// between calls.
int QuavelTTS::Impl::count_tokens(std::string_view text) const {
    return static_cast<int>(tokenizer->text_to_tokens(std::string(text)).size());
}

QuavelTTS::QuavelTTS(const QuavelTTSOptions& options) : impl_(std::make_unique<Impl>(options)) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
QuavelTTS::~QuavelTTS() = default;

std::vector<std::string> QuavelTTS::plan_prompts(std::string_view text) const { return impl_->plan_prompts(text); }

// Replaces any delta set earlier, so a caller who wants both must set the speed first and the
// delta after it.
void QuavelTTS::set_speed(double speed) {
    check_speed(speed);
    impl_->speed = speed;
    impl_->duration_delta = duration_delta_for_speed(speed);
}

double QuavelTTS::speed() const { return impl_->speed; }

// Leaves the stored speed alone, so speed() may afterwards differ from what the delta implies.
void QuavelTTS::set_duration_delta(float duration_delta) {
    if (!std::isfinite(duration_delta)) throw std::runtime_error(kDurationDeltaMessage);
    impl_->duration_delta = duration_delta;
}

float QuavelTTS::duration_delta() const { return impl_->duration_delta; }

void QuavelTTS::set_temperature(float temperature) {
    // The negated comparison also catches NaN, for which every ordering test is false; infinity
    // needs the second test. A negative value is an error here, while in the constructor's options
    // it selects the default of model.json.
    if (!(temperature >= 0.0f) || !std::isfinite(temperature)) throw std::runtime_error(kTemperatureMessage);
    impl_->temperature = temperature;
}

void QuavelTTS::set_seed(uint32_t seed) { impl_->seed = seed; }
uint32_t QuavelTTS::seed() const { return impl_->seed; }
void QuavelTTS::set_normalize_audio(bool normalize) { impl_->normalize_audio = normalize; }
bool QuavelTTS::normalize_audio() const { return impl_->normalize_audio; }
void QuavelTTS::set_output_volume(float volume) { impl_->output_volume = volume; }
float QuavelTTS::output_volume() const { return impl_->output_volume; }
bool QuavelTTS::log_profiling() const { return impl_->g2p.log_profiling; }

// A call without its own speed passes, since the engine's stored speed was checked when it was
// set.
void QuavelTTS::check_call(const SynthesisCallOptions& call) const {
    if (call.speed) check_speed(*call.speed);
}

std::unique_ptr<ChunkSource> QuavelTTS::make_chunk_source(const ChunkPolicyOptions& policy) {
    // The source works on this very engine, which cannot be copied, so the engine must outlive it.
    return std::make_unique<QuavelChunkSource>(*this, policy);
}

}  // namespace ostrevane_tts
