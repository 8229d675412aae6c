#pragma once

// What is known of the Piper voices without touching the disk: the voice ids
// of each voice language, how each voice's model files are named, and each
// voice's peak level, from which sliced streaming takes a fixed gain. Built
// once on first use (thread-safe) and read-only afterwards.

#include <string>
#include <string_view>
#include <vector>

namespace ostrevane_tts {

constexpr float kPiperDefaultPeak = 0.5316f;
constexpr float kPiperTargetPeak = 0.95f;

// The ids under exactly that voice language key (no normalisation), or an
// empty list. The reference stays valid for the life of the process.
const std::vector<std::string>& piper_catalog_voices(const std::string& voice_language);

// The default voice file ("<id>.onnx") of a voice language; empty when the
// catalogue has no such key.
std::string piper_catalog_default_voice(std::string_view voice_language);

// For ".upstream", then ".generator": stem + stage + ".model.ort" and
// ".weights.ort", or stem + stage + ".ort" for a voice without split weights.
std::vector<std::string> piper_stage_model_files(const std::string& stem);

// False only for the one voice shipped as single files.
bool piper_voice_uses_split_weights(const std::string& id);

// The stored peak of the voice, 0 when it has no row.
float piper_voice_peak(std::string_view id);
// kPiperTargetPeak over the peak, kPiperDefaultPeak standing in for a missing
// or non-positive one.
float piper_voice_gain(std::string_view id);

}  // namespace ostrevane_tts
