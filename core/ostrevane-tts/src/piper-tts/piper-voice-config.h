#pragma once

// A Piper voice's configuration (<voice>.onnx.json) and the mapping of a
// phoneme string to the voice's ids.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ostrevane_tts {

// Phonemes looked up by string or by view alike.
struct PiperPhonemeHash {
    using is_transparent = void;
    size_t operator()(std::string_view phoneme) const { return std::hash<std::string_view>{}(phoneme); }
};
using PiperPhonemeIdMap = std::unordered_map<std::string, std::vector<int64_t>, PiperPhonemeHash, std::equal_to<>>;

struct PiperVoiceConfig {
    PiperPhonemeIdMap phoneme_id_map;  // phoneme (one code point) -> its ids
    int32_t sample_rate = 22050;       // Hz of the model's output, positive
    float noise_scale = 0.667f;
    float length_scale = 1.0f;         // before the speed is applied
    float noise_w = 0.8f;
    int32_t num_speakers = 1;          // above 1: the model takes "sid"
};

// The configuration file, or its bytes under a display name. Throws
// std::runtime_error "PiperTTS: missing config <path>", "PiperTTS: cannot open
// config <path>", "PiperTTS: phoneme_id_map missing in ...", "PiperTTS:
// invalid sample_rate in ..." (also for a rate that is not positive),
// "PiperTTS: invalid num_speakers in ..." and "PiperTTS: invalid id of "<p>"
// in phoneme_id_map in ..." for numbers outside their type's range (floats
// are cut toward zero); the JSON library's parse and type errors pass through.
PiperVoiceConfig load_piper_config(const std::filesystem::path& path);
PiperVoiceConfig load_piper_config(const uint8_t* data, size_t size, std::string_view name);

// The keys of the map.
std::unordered_set<std::string> piper_phoneme_set(const PiperPhonemeIdMap& map);

// The ids of a prepared phoneme string: "^", "_", then per code point its ids
// and "_" (a white-space code point gives the ids of " " and no pad; one the
// map lacks gives nothing), then "$".
std::vector<int64_t> piper_phoneme_ids(const std::string& phonemes, const PiperPhonemeIdMap& map);

// The whole road from phonemes to ids: trimmed, normalised for the voice
// language key, fitted to the voice's symbols, trimmed again, then
// piper_phoneme_ids. Blank phonemes give no ids.
std::vector<int64_t> piper_phonemes_to_ids(std::string_view phonemes, const PiperPhonemeIdMap& map,
                                           const std::unordered_set<std::string>& phoneme_set,
                                           const std::string& voice_lang_key);

}  // namespace ostrevane_tts
