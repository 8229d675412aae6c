#pragma once

// The settings records of the Quavel, Piper and ZipVoice engines: a common
// part and each engine's own fields. The synthesizer front fills the one for
// the engine it chose from its options; the engine's constructor takes it.
// What each field does is the engine's business.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"
#include "core/ostrevane-utils/file-information.h"

namespace ostrevane_tts {

// The value of QuavelTTSOptions::duration_delta that means "derive it from
// the speed".
constexpr float kQuavelDurationDeltaUnset = -1000.0f;

// What the three records share, filled alike from the synthesizer's options.
struct EngineCommonOptions {
    std::string language = "en_us";
    std::string voice;
    double speed = 1.0;            // speaking-rate factor, positive and finite
    OstrevaneG2POptions g2p;
    std::vector<std::string> ort_providers;
    std::string coreml_cache_dir;
    bool normalize_audio = false;  // peak-normalise whole-text output
    float output_volume = 1.0f;
    FileInformationMap files;
};

// Of its G2P settings only the root and log_profiling are read; the voice is
// a catalogue id or a voice file's name.
struct QuavelTTSOptions : EngineCommonOptions {
    float duration_delta = kQuavelDurationDeltaUnset;   // finite, or unset
    float temperature = -1.0f;                          // negative or NaN: model.json's
    uint32_t seed = 0;
    bool normalize_text = true;                         // rewrite text for reading aloud first
    std::vector<float> voice_latents;                   // voice_frames x audio_prompt_dim, frame-major
    int32_t voice_frames = 0;
};

struct PiperTTSOptions : EngineCommonOptions {
    PiperTTSOptions() { normalize_audio = true; }

    std::filesystem::path model_path;
    std::filesystem::path config_path;
    std::filesystem::path voices_dir;
    std::filesystem::path voices_json_dir;
    std::optional<float> noise_scale;  // none: the voice's own value
    std::optional<float> noise_w;
};

struct ZipVoiceTTSOptions : EngineCommonOptions {
    int32_t num_step = 0;
    float guidance_scale = -1.0f;
    float t_shift = 0.5f;
    float feat_scale = 0.1f;
    float target_rms = 0.1f;
    bool distill = true;
    int32_t seed = 666;
    std::vector<float> clone_audio;    // the clone clip's samples
    int32_t clone_sample_rate = 24000;  // Hz
    std::string clone_transcript;
};

// Each engine's record from the synthesizer's finished options and the
// synthesizer's language.
QuavelTTSOptions make_quavel_options(const OstrevaneTTSOptions& options, std::string_view language);
// The model and configuration paths from "piper/onnx" and "piper/onnx.json";
// without a model path, the voice folders from "piper/voices" and
// "piper/voices_json", relative ones under the G2P root.
PiperTTSOptions make_piper_options(const OstrevaneTTSOptions& options, std::string_view language);
// The clone clip from a caller's buffer under "zipvoice/clone_audio", read as
// little-endian float32 (a trailing remainder of under 4 bytes is ignored); a
// clip given by path is left to the engine.
ZipVoiceTTSOptions make_zipvoice_options(const OstrevaneTTSOptions& options, std::string_view language);

}  // namespace ostrevane_tts
