/*
 * Turns text or IPA phonemes into float samples with a Piper voice run by ONNX Runtime. Text
 * becomes phonemes, then ids, which go through either a single graph or an upstream stage and a
 * generator; whole utterances are then gained and resampled to kPiperOutputRate. A two-stage voice
 * can also run its upstream once and render the audio range by range. The frames then live in the
 * voice's stages between calls, so synthesize_for_slicing has to come before audio_for_frames.
 * Changing the language or voice loads a full replacement before the current one is touched.
 */
#include "core/ostrevane-tts/src/piper-tts/piper-tts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-assets.h"
#include "core/ostrevane-tts/src/ostrevane-tts/output-gain.h"
#include "core/ostrevane-tts/src/ostrevane-tts/split-weights.h"
#include "core/ostrevane-tts/src/piper-tts/piper-catalog.h"
#include "core/ostrevane-tts/src/piper-tts/piper-resample.h"
#include "core/ostrevane-tts/src/piper-tts/piper-two-stage.h"
#include "core/ostrevane-tts/src/piper-tts/piper-voice-config.h"
#include "core/ostrevane-tts/src/piper-tts/piper-voices.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace {

using Path = std::filesystem::path;

const char* const kModelKey = "piper/onnx";
const char* const kConfigKey = "piper/onnx.json";

using Clock = std::chrono::steady_clock;

void check_speed(double speed) { check_engine_speed(speed, "PiperTTS"); }

// Absolute paths pass unchanged; "a/b.onnx" under root "/r" becomes "/r/a/b.onnx".
Path anchored(const Path& root, const Path& path) { return path.is_absolute() ? path : root / path; }

// Everything one load of a voice makes; it replaces the engine's voice as a
// whole or not at all.
struct LoadedVoice {
    PiperVoiceConfig config;
    // Derived from config.phoneme_id_map and passed along with it at each conversion, so the two
    // must come from the same configuration.
    std::unordered_set<std::string> phoneme_set;
    Ort::Session session{nullptr};     // the single graph
    // These are fed to the graph as extra inputs on each run, so they have to live as long as the
    // session. Empty for the other model forms.
    std::vector<WeightRecord> weights;  // of the single graph, when split
    // Set only once the session exists. It decides in synthesize_ids whether session or two_stage
    // is run.
    bool single_graph = false;
    std::unique_ptr<PiperTwoStage> two_stage;

    bool loaded() const { return single_graph || two_stage != nullptr; }
};

// What a language resolves to before its voice is loaded.
struct LanguageChoice {
    PiperLanguageInfo info;
    // Made from the language as the caller wrote it together with the resolved voice language;
    // phoneme conversion takes it later.
    std::string voice_lang_key;
};

}  // namespace

// Holds the settings, the resolved language and the loaded voice. voice_model, voice_lang_key and
// g2p have to agree with one another, which is why set_language replaces them together after all
// loading is done.
class PiperTTS::Impl : public EngineRuntime {
public:
    explicit Impl(const PiperTTSOptions& options);

    LanguageChoice choose_language(const std::string& language) const;
    // The configuration and the first model form that fits; changes nothing
    // of the engine but the assets' cached bytes.
    LoadedVoice load_voice_model(const Path& model) ;
    PiperVoiceConfig load_config(const Path& model);
    bool load_split_weights_model(const Path& model, const Ort::SessionOptions& options, LoadedVoice& out);

    // Returns a copy, so laying one call's options over it leaves the engine's stored settings as
    // they are.
    SynthesisSettings own_settings() const { return {speed, normalize_audio, output_volume}; }
    std::array<float, 3> scales(double call_speed) const;
    std::vector<int64_t> phonemes_to_ids(std::string_view phonemes) const;
    std::vector<float> synthesize_ids(const std::vector<int64_t>& ids, const SynthesisSettings& settings);
    Ort::Value run_single_graph(const std::vector<int64_t>& ids, double call_speed);
    // Phonemes that give fewer than 3 ids give no samples.
    std::vector<float> speak_phonemes(std::string_view phonemes, const SynthesisSettings& settings);
    std::vector<float> speak_text(std::string_view text, const SynthesisSettings& settings);
    bool log() const { return g2p_options.log_profiling; }

    Path voices_dir;
    Path voices_json_dir;
    Path model_path;
    Path config_path;
    LoadedVoice voice_model;
    std::string voice_lang_key;
    double speed = 1.0;
    OstrevaneG2POptions g2p_options;
    std::unique_ptr<OstrevaneG2P> g2p;
    std::string dialect;
    std::string voice_language;
    std::string default_voice_file;
    std::string voice;
    // When true, set_language keeps looking in the current voices_dir instead of moving to the new
    // language's folder under the root.
    bool voices_dir_fixed = false;
    // When true, model_path never changes: set_language and set_voice load that same model again
    // rather than picking a file.
    bool model_given = false;
    std::vector<std::string> ort_providers;
    std::string coreml_cache_dir;
    bool normalize_audio = true;
    float output_volume = 1.0f;
    // Optional rather than a sentinel value, so that an override of 0 is honoured and not taken
    // for "use the voice's own".
    std::optional<float> noise_scale_override;
    std::optional<float> noise_w_override;
    FileInformationMap files;
};

// The order matters: the root must be settled before paths are anchored to it, the language before
// the voices folder and default voice are known, and the model path before the voice is loaded. An
// exception from any step means no engine is made.
PiperTTS::Impl::Impl(const PiperTTSOptions& options) : EngineRuntime("piper_tts") {
    check_speed(options.speed);
    speed = options.speed;
    g2p_options = options.g2p;
    ort_providers = options.ort_providers;
    coreml_cache_dir = options.coreml_cache_dir;
    normalize_audio = options.normalize_audio;
    output_volume = options.output_volume;
    noise_scale_override = options.noise_scale;
    noise_w_override = options.noise_w;
    files = options.files;
    if (g2p_options.g2p_root.empty()) g2p_options.g2p_root = std::filesystem::current_path();
    const Path& root = g2p_options.g2p_root;
    // A model or configuration given by a relative path lies under the root,
    // as the paths made from them do.
    for (const char* key : {kModelKey, kConfigKey}) {
        // Entries held in memory have no path to resolve, and an empty path is left empty because
        // anchoring it would turn it into the root folder.
        auto entry = files.entries.find(key);
        if (entry != files.entries.end() && !entry->second.in_memory() && !entry->second.path.empty())
            entry->second.path = anchored(root, entry->second.path);
    }

    model_given = !options.model_path.empty();
    if (!options.config_path.empty()) config_path = anchored(root, options.config_path);
    if (!options.voices_json_dir.empty()) voices_json_dir = anchored(root, options.voices_json_dir);
    // A configuration folder given alone also counts, so a later language change stays in the
    // voices folder chosen here.
    voices_dir_fixed = model_given || !options.voices_dir.empty() || !options.voices_json_dir.empty();

    const LanguageChoice choice = choose_language(options.language);
    dialect = choice.info.dialect;
    voice_language = choice.info.voice_language;
    default_voice_file = choice.info.default_voice_file;
    voice_lang_key = choice.voice_lang_key;
    if (model_given) {
        model_path = anchored(root, options.model_path);
        voices_dir = model_path.parent_path();
    } else {
        voices_dir = !options.voices_dir.empty() ? options.voices_dir
                                                 : root / ostrevane::path_from_utf8(voice_language) / "piper-voices";
    }
    voice = options.voice;
    if (!model_given) model_path = pick_piper_onnx_path(voices_dir, voice, default_voice_file, log());
    voice_model = load_voice_model(model_path);
    g2p = std::make_unique<OstrevaneG2P>(dialect, g2p_options);
}

// Only computes a choice and stores nothing, so set_language can still fail afterwards without
// having changed the engine.
LanguageChoice PiperTTS::Impl::choose_language(const std::string& language) const {
    LanguageChoice choice;
    choice.info = piper_default_voice(language, g2p_options);
    choice.voice_lang_key = piper_voice_lang_key(language, choice.info.voice_language);
    return choice;
}

// A configuration supplied under kConfigKey wins, then an explicit config_path, then the path
// worked out from the model and voices_json_dir. An explicit config_path therefore serves each
// voice loaded later as well.
PiperVoiceConfig PiperTTS::Impl::load_config(const Path& model) {
    auto given = files.entries.find(kConfigKey);
    if (given == files.entries.end())
        return load_piper_config(!config_path.empty() ? config_path : piper_config_path(model, voices_json_dir));
    const uint8_t* data = nullptr;
    size_t size = 0;
    given->second.load(&data, &size);
    // The bytes are needed only while parsing, so they are released on both ways out; the handler
    // passes the parse error on.
    try {
        PiperVoiceConfig config = load_piper_config(data, size, kConfigKey);
        given->second.release();
        return config;
    } catch (...) {
        given->second.release();
        throw;
    }
}

// Takes the voice only when both files are present: "v.onnx" looks for "v.model.ort" and
// "v.weights.ort". On false, out is untouched and the caller can try the next form.
bool PiperTTS::Impl::load_split_weights_model(const Path& model, const Ort::SessionOptions& options,
                                              LoadedVoice& out) {
    if (model.empty()) return false;
    Path graph = model;
    graph.replace_extension(".model.ort");
    Path weights_file = model;
    weights_file.replace_extension(".weights.ort");
    if (!is_regular_file_checked(graph) || !is_regular_file_checked(weights_file)) return false;
    out.weights = load_split_weights(env, weights_file, options);
    out.session = Ort::Session(env, graph.c_str(), options);
    out.single_graph = true;
    return true;
}

// Tries the model forms in a fixed order: a model supplied under kModelKey, two stages, one graph
// with split weights, then one plain graph. The result is built in a local, so an exception leaves
// the engine's current voice in place.
LoadedVoice PiperTTS::Impl::load_voice_model(const Path& model) {
    LoadedVoice out;
    out.config = load_config(model);
    out.phoneme_set = piper_phoneme_set(out.config.phoneme_id_map);
    const Ort::SessionOptions options = make_ort_session_options(ort_providers, coreml_cache_dir, 0, 0);

    auto given = files.entries.find(kModelKey);
    if (given != files.entries.end()) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        given->second.load(&data, &size);
        // The format is checked before the session is made, so unsuitable bytes are reported under
        // the key they were supplied with.
        require_ort_format(data, size, std::string("Piper voice supplied as ") + kModelKey);
        out.session = Ort::Session(env, data, size, options);
        given->second.release();
        out.single_graph = true;
        // A supplied model skips the search on disk, and since two_stage stays null, such a voice
        // is synthesised only as a whole utterance.
        return out;
    }
    // A null result means this form does not fit and the next one is tried.
    out.two_stage = PiperTwoStage::open(env, options, model, out.config.sample_rate, memory_info);
    if (out.two_stage) return out;
    if (load_split_weights_model(model, options, out)) return out;
    const Path single =
        find_single_stage_model(model.parent_path(), piper_voice_stem(ostrevane::path_to_utf8(model.filename())));
    // Reached only when no form matched. The message names the voice and the folder searched.
    if (single.empty())
        throw std::runtime_error("PiperTTS: no ORT model for voice " + ostrevane::path_to_utf8(model.stem()) + " in " +
                                 ostrevane::path_to_utf8(model.parent_path()) +
                                 onnx_only_folder_note(model.parent_path(), ". "));
    out.session = Ort::Session(env, single.c_str(), options);
    out.single_graph = true;
    return out;
}

std::array<float, 3> PiperTTS::Impl::scales(double call_speed) const {
    const PiperVoiceConfig& config = voice_model.config;
    // Speed divides the length scale: with a length_scale of 1, speed 2 gives 0.5 and so shorter
    // speech. The clamp bounds the divisor, so a speed of 8 would act as 4.
    const float pace = static_cast<float>(std::clamp(call_speed, 0.25, 4.0));
    // The order is fixed as noise scale, length scale, noise w, since the array carries no names.
    return {noise_scale_override.value_or(config.noise_scale), config.length_scale / pace,
            noise_w_override.value_or(config.noise_w)};
}

std::vector<int64_t> PiperTTS::Impl::phonemes_to_ids(std::string_view phonemes) const {
    return piper_phonemes_to_ids(phonemes, voice_model.config.phoneme_id_map, voice_model.phoneme_set,
                                 voice_lang_key);
}

Ort::Value PiperTTS::Impl::run_single_graph(const std::vector<int64_t>& ids, double call_speed) {
    PiperGraphInputs inputs(ids, scales(call_speed), voice_model.config.num_speakers > 1, memory_info);
    // Names and values are parallel arrays, so the weights are appended to both before Run takes
    // their pointers. Without split weights there is nothing to append.
    append_weight_tensors(voice_model.weights, memory_info, inputs.values, inputs.names);
    const char* output_name = "output";
    std::vector<Ort::Value> outputs = voice_model.session.Run(Ort::RunOptions{nullptr}, inputs.names.data(),
                                                              inputs.values.data(), inputs.values.size(),
                                                              &output_name, 1);
    return std::move(outputs.at(0));
}

std::vector<float> PiperTTS::Impl::synthesize_ids(const std::vector<int64_t>& ids, const SynthesisSettings& settings) {
    // Too few ids is an error here, whereas speak_phonemes settles that case earlier by returning
    // no samples.
    if (ids.size() < 3) throw std::runtime_error("PiperTTS: phoneme id sequence too short");
    if (!voice_model.loaded()) throw std::runtime_error("PiperTTS: no voice model loaded");
    // Stays null when the upstream yields no frames; the sample count is then 0 and the result is
    // empty.
    Ort::Value output{nullptr};
    if (voice_model.single_graph) {
        output = run_single_graph(ids, settings.speed);
    } else {
        PiperGraphInputs inputs(ids, scales(settings.speed), voice_model.config.num_speakers > 1, memory_info);
        // This uses the same stages as sliced rendering, so a whole-utterance call replaces the
        // utterance that synthesize_for_slicing prepared.
        const uint32_t frames = voice_model.two_stage->run_upstream(inputs);
        if (frames > 0) output = voice_model.two_stage->run_generator(0, static_cast<int32_t>(frames));
    }
    // Resampled straight out of the output tensor.
    size_t count = 0;
    // The null check has to come before the tensor is read. The pointer refers to memory owned by
    // output, which therefore lives until resampling is done.
    const float* samples = static_cast<const OrtValue*>(output) != nullptr ? piper_float_data(output, &count) : nullptr;
    return gain_and_resample(samples, count, voice_model.config.sample_rate, kPiperOutputRate,
                             settings.normalize_audio, settings.output_volume);
}

std::vector<float> PiperTTS::Impl::speak_phonemes(std::string_view phonemes, const SynthesisSettings& settings) {
    const std::vector<int64_t> ids = phonemes_to_ids(phonemes);
    // Input that maps to too few ids, such as empty text, is treated as silence of no length and
    // not as a failure.
    if (ids.size() < 3) return {};
    return synthesize_ids(ids, settings);
}

std::vector<float> PiperTTS::Impl::speak_text(std::string_view text, const SynthesisSettings& settings) {
    if (!g2p) throw std::runtime_error("PiperTTS: no G2P converter");
    return speak_phonemes(g2p->text_to_ipa(text), settings);
}

PiperTTS::PiperTTS(const PiperTTSOptions& options) : impl_(std::make_unique<Impl>(options)) {}

PiperTTS::~PiperTTS() = default;

std::vector<float> PiperTTS::synthesize(std::string_view text) {
    return impl_->speak_text(text, impl_->own_settings());
}

std::vector<float> PiperTTS::synthesize_from_ipa(std::string_view phonemes) {
    return impl_->speak_phonemes(phonemes, impl_->own_settings());
}

void PiperTTS::check_call(const SynthesisCallOptions& call) const {
    // Only a speed given for this call needs checking; the stored one was checked by the
    // constructor or set_speed.
    if (call.speed) check_speed(*call.speed);
}

std::vector<float> PiperTTS::synthesize(std::string_view text, const SynthesisCallOptions& call) {
    check_call(call);
    const Clock::time_point start = Clock::now();
    std::vector<float> samples = impl_->speak_text(text, impl_->own_settings().with(call));
    if (impl_->log()) {
        // The duration is the sample count over the output rate: 36000 samples are logged as
        // 1.50s.
        OSTREVANE_LOG("PiperTTS::synthesize: %zu samples (%.2fs at %dHz)", samples.size(), samples.size() / 24000.0,
                      24000);
        OSTREVANE_LOG("piper_synthesize took %lld milliseconds",
                      static_cast<long long>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    }
    return samples;
}

std::vector<float> PiperTTS::synthesize_from_ipa(std::string_view phonemes, const SynthesisCallOptions& call) {
    check_call(call);
    return impl_->speak_phonemes(phonemes, impl_->own_settings().with(call));
}

std::unique_ptr<ChunkSource> PiperTTS::make_chunk_source(const ChunkPolicyOptions& policy) {
    // The functions handed to the chunk source capture this engine by pointer, so the engine must
    // outlive the source.
    WholeUtteranceFunction whole = [this](std::string_view text) { return synthesize(text, SynthesisCallOptions{}); };
    // The kind of source is settled here from the voice loaded now, and so is the frame rate
    // passed below; neither is read again after a later voice change.
    if (!supports_exact_slicing()) return std::make_unique<WholeUtteranceChunkSource>(std::move(whole), 24000);
    return std::make_unique<ExactSliceChunkSource>(
        [this](std::string_view text) { return static_cast<int>(synthesize_for_slicing(text)); },
        [this](int first, int last) { return audio_for_frames(first, last); }, std::move(whole), policy,
        frames_per_second(), 24000);
}

void PiperTTS::set_speed(double speed) {
    // Checked before the assignment, so a rejected speed leaves the old one in force.
    check_speed(speed);
    impl_->speed = speed;
}

double PiperTTS::speed() const { return impl_->speed; }
void PiperTTS::set_normalize_audio(bool normalize) { impl_->normalize_audio = normalize; }
bool PiperTTS::normalize_audio() const { return impl_->normalize_audio; }
void PiperTTS::set_output_volume(float volume) { impl_->output_volume = volume; }
float PiperTTS::output_volume() const { return impl_->output_volume; }

// Choosing, loading and building the converter all work on locals, and the members are assigned
// only afterwards, so a failure there leaves the old language speaking. The old and new voices are
// both in memory until the assignment.
void PiperTTS::set_language(const std::string& language) {
    Impl& d = *impl_;
    const LanguageChoice choice = d.choose_language(language);
    Path voices_dir = d.voices_dir;
    Path model = d.model_path;
    if (!d.model_given) {
        if (!d.voices_dir_fixed)
            voices_dir =
                d.g2p_options.g2p_root / ostrevane::path_from_utf8(choice.info.voice_language) / "piper-voices";
        // The voice name requested earlier is looked up again, now with the new language's default
        // voice file.
        model = pick_piper_onnx_path(voices_dir, d.voice, choice.info.default_voice_file, d.log());
    }
    LoadedVoice loaded = d.load_voice_model(model);
    auto g2p = std::make_unique<OstrevaneG2P>(choice.info.dialect, d.g2p_options);
    d.dialect = choice.info.dialect;
    d.voice_language = choice.info.voice_language;
    d.default_voice_file = choice.info.default_voice_file;
    d.voice_lang_key = choice.voice_lang_key;
    d.voices_dir = std::move(voices_dir);
    d.model_path = std::move(model);
    // The old stages go away with the old voice, and any utterance prepared for slicing goes with
    // them.
    d.voice_model = std::move(loaded);
    d.g2p = std::move(g2p);
}

// Follows the same load-then-assign order as set_language, but keeps the language, the converter
// and the voices folder. The requested name is stored only after its model has loaded.
void PiperTTS::set_voice(const std::string& voice) {
    Impl& d = *impl_;
    std::string requested = trim_blanks(voice);
    Path model = d.model_path;
    if (!d.model_given) model = pick_piper_onnx_path(d.voices_dir, requested, d.default_voice_file, d.log());
    LoadedVoice loaded = d.load_voice_model(model);
    d.voice = std::move(requested);
    d.model_path = std::move(model);
    d.voice_model = std::move(loaded);
}

// Depends on the loaded voice, so the answer can change after set_voice or set_language.
bool PiperTTS::supports_exact_slicing() const { return impl_->voice_model.two_stage != nullptr; }

int32_t PiperTTS::frames_per_second() const {
    return impl_->voice_model.two_stage ? impl_->voice_model.two_stage->frames_per_second() : 0;
}

// Runs only the upstream stage and returns the number of frames, which audio_for_frames then
// renders in ranges. Returns 0 when the voice has no stages or the text gives too few ids.
size_t PiperTTS::synthesize_for_slicing(std::string_view text) {
    Impl& d = *impl_;
    PiperTwoStage* stages = d.voice_model.two_stage.get();
    if (stages == nullptr || !d.g2p) return 0;
    const std::vector<int64_t> ids = d.phonemes_to_ids(d.g2p->text_to_ipa(text));
    if (ids.size() < 3) {
        // Without this, the stages would still hold the previous text's frames and a later render
        // could return them.
        stages->clear_utterance();
        return 0;
    }
    // The speed takes effect here, for the whole utterance; a change between slices does not alter
    // frames already made.
    PiperGraphInputs inputs(ids, d.scales(d.speed), d.voice_model.config.num_speakers > 1, d.memory_info);
    return stages->run_upstream(inputs);
}

// Renders frames of the utterance last prepared by synthesize_for_slicing. Volume and
// normalisation are read at each call, so changing them midway changes the level between slices.
std::vector<float> PiperTTS::audio_for_frames(int32_t first, int32_t last) {
    Impl& d = *impl_;
    if (!d.voice_model.two_stage) return {};
    std::vector<float> slice = d.voice_model.two_stage->render_frames(first, last);
    // A slice cannot be peak-normalised alone: every slice of the voice gets
    // its one gain instead.
    float gain = d.output_volume;
    // With volume 0.5 and a stored peak of 0.475, the gain is 0.5 * (0.95 / 0.475) = 1.0. The
    // catalogue is searched by the model file's stem, so a file it does not list gets the default
    // peak.
    if (d.normalize_audio) gain *= piper_voice_gain(piper_voice_stem(ostrevane::path_to_utf8(d.model_path.filename())));
    // Normalising is switched off here because the gain already includes it; measuring each slice
    // would make the level jump at the joins.
    apply_output_gain(slice, false, gain);
    return slice;
}

std::vector<int64_t> PiperTTS::phonemes_to_ids(std::string_view phonemes) const {
    return impl_->phonemes_to_ids(phonemes);
}

const std::filesystem::path& PiperTTS::model_path() const { return impl_->model_path; }
const std::filesystem::path& PiperTTS::voices_dir() const { return impl_->voices_dir; }
// The rate the voice itself produces, not the rate of the samples synthesize returns, which are
// resampled to kPiperOutputRate.
int32_t PiperTTS::sample_rate() const { return impl_->voice_model.config.sample_rate; }

uint64_t PiperTTS::sliced_output_samples() const {
    const PiperTwoStage* stages = impl_->voice_model.two_stage.get();
    // Gives 0 until an upstream run has left frames, so output_samples is not asked about an empty
    // utterance.
    return stages != nullptr && stages->frames() > 0 ? stages->output_samples() : 0;
}

std::filesystem::path PiperTTS::pick_onnx_path(const std::filesystem::path& voices_dir, std::string_view voice,
                                               std::string_view default_voice_file, bool log) {
    return pick_piper_onnx_path(voices_dir, voice, default_voice_file, log);
}

}  // namespace ostrevane_tts
