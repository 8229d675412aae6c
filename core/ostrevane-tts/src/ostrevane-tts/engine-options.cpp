#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"

#include "core/ostrevane-tts/src/ostrevane-tts/little-endian.h"

namespace ostrevane_tts {

namespace {

bool has_path(const OstrevaneTTSOptions& options, const char* key) {
    auto found = options.files.entries.find(key);
    return found != options.files.entries.end() && !found->second.path.empty();
}

std::filesystem::path voices_folder(const OstrevaneTTSOptions& options, const char* key) {
    if (!has_path(options, key)) return {};
    const std::filesystem::path path = options.files.entries.at(key).path;
    if (path.is_absolute() || options.g2p.g2p_root.empty()) return path;
    return options.g2p.g2p_root / path;
}

}  // namespace

QuavelTTSOptions make_quavel_options(const OstrevaneTTSOptions& options, std::string_view language) {
    QuavelTTSOptions q;
    q.language = std::string(language);
    q.speed = options.speed;
    if (options.quavel_duration_delta) q.duration_delta = *options.quavel_duration_delta;
    q.g2p = options.g2p;
    q.ort_providers = options.ort_providers;
    q.coreml_cache_dir = options.coreml_cache_dir;
    q.normalize_audio = options.normalize_audio;
    q.output_volume = options.output_volume;
    q.temperature = options.quavel_temperature;
    q.seed = options.quavel_seed;
    q.normalize_text = options.quavel_normalize_text;
    q.voice = options.voice;
    q.files = options.files;
    return q;
}

PiperTTSOptions make_piper_options(const OstrevaneTTSOptions& options, std::string_view language) {
    PiperTTSOptions p;
    p.language = std::string(language);
    if (has_path(options, "piper/onnx")) p.model_path = options.asset_path("piper/onnx");
    if (has_path(options, "piper/onnx.json")) p.config_path = options.asset_path("piper/onnx.json");
    if (p.model_path.empty()) {
        p.voices_dir = voices_folder(options, "piper/voices");
        p.voices_json_dir = voices_folder(options, "piper/voices_json");
    }
    p.voice = options.voice;
    p.speed = options.speed;
    p.g2p = options.g2p;
    p.ort_providers = options.ort_providers;
    p.coreml_cache_dir = options.coreml_cache_dir;
    p.normalize_audio = options.normalize_audio;
    p.output_volume = options.output_volume;
    p.noise_scale = options.piper_noise_scale;
    p.noise_w = options.piper_noise_w;
    p.files = options.files;
    return p;
}

ZipVoiceTTSOptions make_zipvoice_options(const OstrevaneTTSOptions& options, std::string_view language) {
    ZipVoiceTTSOptions z;
    z.language = std::string(language);
    z.speed = options.speed;
    z.g2p = options.g2p;
    z.ort_providers = options.ort_providers;
    z.coreml_cache_dir = options.coreml_cache_dir;
    z.normalize_audio = options.normalize_audio;
    z.output_volume = options.output_volume;
    z.num_step = options.zipvoice_num_step;
    z.guidance_scale = options.zipvoice_guidance_scale;
    z.t_shift = options.zipvoice_t_shift;
    z.distill = options.zipvoice_distill;
    z.voice = options.voice;
    z.clone_sample_rate = options.zipvoice_clone_sample_rate;
    z.clone_transcript = options.zipvoice_clone_transcript;
    z.files = options.files;
    auto clip = options.files.entries.find("zipvoice/clone_audio");
    if (clip != options.files.entries.end() && clip->second.data != nullptr && clip->second.size >= 4) {
        const uint8_t* bytes = clip->second.data;
        z.clone_audio.resize(clip->second.size / 4);
        for (size_t i = 0; i < z.clone_audio.size(); ++i) z.clone_audio[i] = load_le_float32(bytes + 4 * i);
    }
    return z;
}

}  // namespace ostrevane_tts
