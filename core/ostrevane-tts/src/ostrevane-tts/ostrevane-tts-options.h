#pragma once

// The synthesizer's settings: one record with its defaults, filled from
// name=value pairs by parse_options. Keys it does not know go on to the G2P
// settings it carries, so one option list configures both.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/chunk-policy.h"
#include "core/ostrevane-utils/file-information.h"

namespace ostrevane_tts {

using OptionPairs = std::vector<std::pair<std::string, std::string>>;

struct OstrevaneTTSOptions {
    // Assets without a key; the synthesizer files each by its path.
    std::vector<FileInformation> asset_files;
    std::string voice;                      // may carry an engine prefix ("quavel_tarvo")
    double speed = 1.0;                     // speaking-rate factor
    std::vector<std::string> ort_providers;
    std::string coreml_cache_dir;
    OstrevaneG2POptions g2p;
    FileInformationMap files;               // starts with "kokoro/model.ort" and "kokoro/config.json"
    std::string vocoder_engine = "auto";    // "kokoro", "piper", "zipvoice", "quavel" or "auto"
    bool normalize_audio = true;            // peak-normalise synthesised audio
    float output_volume = 1.0f;             // gain after normalisation
    std::optional<float> piper_noise_scale;  // none: the voice's own value
    std::optional<float> piper_noise_w;
    ChunkPolicyOptions chunk_policy;        // only its four floats; no option key sets them
    std::string zipvoice_clone_transcript;
    int32_t zipvoice_clone_sample_rate = 24000;  // Hz
    bool zipvoice_distill = true;
    int32_t zipvoice_num_step = 0;
    float zipvoice_guidance_scale = -1.0f;
    float zipvoice_t_shift = 0.5f;
    float quavel_temperature = -1.0f;
    std::optional<float> quavel_duration_delta;
    uint32_t quavel_seed = 0;
    bool quavel_normalize_text = true;
    std::filesystem::path output = "out.wav";
    bool log_profiling = false;             // timing lines of the engines

    OstrevaneTTSOptions();

    // Applies the pairs in order (keys case-insensitive, "-" read as "_"),
    // hands the unknown ones to the G2P settings, then applies the voice
    // prefix. "lang"/"language" write *lang (and true into *lang_set when
    // given) and need the lang pointer. Throws at the pair that fails: the
    // pairs before it stay applied, the G2P pairs and the prefix do not.
    void parse_options(const OptionPairs& options, std::string* lang = nullptr, bool* lang_set = nullptr);

    // A voice beginning kokoro_, piper_, zipvoice_ or quavel_ (any case), or
    // exactly zipvoice or quavel, chooses that engine and keeps the rest.
    void apply_voice_prefix();

    // The path of the files entry under the key, else the key as a path.
    std::filesystem::path asset_path(std::string_view key) const;
};

}  // namespace ostrevane_tts
