#pragma once

// Quavel voices: the catalogue "quavel/voices.json" and the safetensors voice
// files that hold one "speaker_wavs" tensor.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-utils/file-information.h"

namespace ostrevane_tts {

// One catalogue entry; the engine reads only id and file (relative to the
// folder of voices.json), the rest is for listing.
struct QuavelVoiceInfo {
    std::string id;
    std::string name;
    std::string locale;
    std::string gender;
    std::string description;
    std::string file;
};

// The catalogue from the caller's buffer under "quavel/voices.json", else from
// its path (the entry's, or the key, under the G2P root). A missing file or
// one that does not read as a catalogue gives an empty list; entries without
// an id or a file are dropped. A failing file-system query other than absence
// throws std::filesystem::filesystem_error, and read_quavel_file's errors pass.
std::vector<QuavelVoiceInfo> read_quavel_voice_catalog(const OstrevaneG2POptions& g2p,
                                                       const FileInformationMap& files);

// The voice latents of a safetensors voice file, frame-major
// (latents[f * audio_prompt_dim + d]), with their frame count. Every bound is
// checked against the buffer; a bad file throws std::runtime_error, a header
// that is not JSON the JSON library's parse error.
std::vector<float> read_quavel_voice_file(const std::vector<uint8_t>& bytes, int audio_prompt_dim,
                                          int32_t& voice_frames);

// The whole file. Not a regular file: "QuavelTTS: missing <label> <path>";
// cannot be opened: "QuavelTTS: cannot open <path>"; a failing file-system
// query other than absence throws std::filesystem::filesystem_error.
std::vector<uint8_t> read_quavel_file(const std::filesystem::path& path, const std::string& label);

// Whether the path names a regular file; absence is false, any other failing
// query throws std::filesystem::filesystem_error.
bool is_regular_quavel_file(const std::filesystem::path& path);

}  // namespace ostrevane_tts
