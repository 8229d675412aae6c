/*
 * Turns the synthesizer's single options record into the record of one engine. Each make function
 * starts from the record's defaults, lets fill_common copy the shared part and then sets the
 * engine's own fields. Fields not assigned here, such as voice_latents or feat_scale, keep the
 * defaults from the header.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"

#include "core/ostrevane-tts/src/ostrevane-tts/little-endian.h"

namespace ostrevane_tts {

namespace {

// An entry that holds only a buffer counts as having no path.
bool has_path(const OstrevaneTTSOptions& options, const char* key) {
    auto found = options.files.entries.find(key);
    return found != options.files.entries.end() && !found->second.path.empty();
}

std::filesystem::path voices_folder(const OstrevaneTTSOptions& options, const char* key) {
    if (!has_path(options, key)) return {};
    const std::filesystem::path path = options.files.entries.at(key).path;
    // With root "data", "voices" becomes "data/voices"; with an empty root it stays as given.
    if (path.is_absolute() || options.g2p.g2p_root.empty()) return path;
    return options.g2p.g2p_root / path;
}

// The common part, the same for every engine.
void fill_common(EngineCommonOptions& out, const OstrevaneTTSOptions& options, std::string_view language) {
    out.language = std::string(language);
    out.voice = options.voice;
    out.speed = options.speed;
    out.g2p = options.g2p;
    out.ort_providers = options.ort_providers;
    out.coreml_cache_dir = options.coreml_cache_dir;
    out.normalize_audio = options.normalize_audio;
    out.output_volume = options.output_volume;
    out.files = options.files;
}

}  // namespace

QuavelTTSOptions make_quavel_options(const OstrevaneTTSOptions& options, std::string_view language) {
    QuavelTTSOptions q;
    fill_common(q, options, language);
    // When not given, duration_delta keeps kQuavelDurationDeltaUnset, which asks for a value
    // derived from the speed.
    if (options.quavel_duration_delta) q.duration_delta = *options.quavel_duration_delta;
    q.temperature = options.quavel_temperature;
    q.seed = options.quavel_seed;
    q.normalize_text = options.quavel_normalize_text;
    return q;
}

PiperTTSOptions make_piper_options(const OstrevaneTTSOptions& options, std::string_view language) {
    PiperTTSOptions p;
    // This replaces the normalize_audio = true set by the PiperTTSOptions constructor with the
    // synthesizer's value.
    fill_common(p, options, language);
    if (has_path(options, "piper/onnx")) p.model_path = options.asset_path("piper/onnx");
    if (has_path(options, "piper/onnx.json")) p.config_path = options.asset_path("piper/onnx.json");
    // The folders are looked up only without a model path, so a record never carries both a model
    // path and voice folders.
    if (p.model_path.empty()) {
        p.voices_dir = voices_folder(options, "piper/voices");
        p.voices_json_dir = voices_folder(options, "piper/voices_json");
    }
    p.noise_scale = options.piper_noise_scale;
    p.noise_w = options.piper_noise_w;
    return p;
}

ZipVoiceTTSOptions make_zipvoice_options(const OstrevaneTTSOptions& options, std::string_view language) {
    ZipVoiceTTSOptions z;
    fill_common(z, options, language);
    z.num_step = options.zipvoice_num_step;
    z.guidance_scale = options.zipvoice_guidance_scale;
    z.t_shift = options.zipvoice_t_shift;
    z.distill = options.zipvoice_distill;
    z.clone_sample_rate = options.zipvoice_clone_sample_rate;
    z.clone_transcript = options.zipvoice_clone_transcript;
    auto clip = options.files.entries.find("zipvoice/clone_audio");
    // A buffer under 4 bytes holds no full sample and leaves clone_audio empty; 10 bytes give 2
    // samples.
    if (clip != options.files.entries.end() && clip->second.data != nullptr && clip->second.size >= 4) {
        const uint8_t* bytes = clip->second.data;
        z.clone_audio.resize(clip->second.size / 4);
        // Each sample is loaded from its bytes rather than through a float pointer, as a byte
        // buffer promises no float alignment.
        for (size_t i = 0; i < z.clone_audio.size(); ++i) z.clone_audio[i] = load_le_float32(bytes + 4 * i);
    }
    return z;
}

}  // namespace ostrevane_tts
