#pragma once

// Which Piper voice a language and a request mean, and which files make it
// up. A voice is known by its stem ("en_US-voice01-medium"); its nominal
// model path is the stem plus ".onnx" in the voices folder, but only the
// ORT-format files beside that path are ever opened, in one of three layouts:
//
//   two stages    S.upstream + S.generator, each S.T.model.ort with
//                 S.T.weights.ort, or S.T.ort
//   split weights S.model.ort with S.weights.ort
//   single file   S.ort
//
// The tables are built once on first use (thread-safe) and read-only after.
// A file-system error other than "not found" while testing a path is thrown
// as the file system's error.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"

namespace ostrevane_tts {

struct PiperLanguageInfo {
    std::string dialect;             // the G2P dialect
    std::string voice_language;      // names the default voices folder, keys the catalogue
    std::string default_voice_file;  // "<catalogue id>.onnx"
};

// Blanks trimmed at both ends, ' ' and '-' as '_', ASCII capitals lowered.
std::string normalize_piper_lang_key(std::string_view key);

// The language table's row for the key (in any spelling of its normal form),
// else the row its alias names ("de_de" -> "de"), else null. The row lives as
// long as the process.
const PiperLanguageInfo* find_piper_language(std::string_view key);

// The Spanish voice languages as they stand, else the language's normal form:
// the key handed to the phoneme normalisation.
std::string piper_voice_lang_key(const std::string& language, std::string_view voice_language);

// The dialect, voice language and default voice of a language key: a Spanish
// dialect by its own id, else the table's row. Throws std::runtime_error for
// Japanese ("PiperTTS: Japanese is not available as a Piper ONNX bundle here;
// use OstrevaneTTS (Kokoro).") and for a key without a row ("PiperTTS:
// unsupported --lang key \"<language>\"").
PiperLanguageInfo piper_default_voice(std::string_view language, const OstrevaneG2POptions& g2p);

// The name without blanks around it, one model suffix (".weights.ort",
// ".model.ort", ".onnx", ".ort") and then one stage suffix (".upstream",
// ".generator") removed; a suffix is removed only from a longer name.
std::string piper_voice_stem(std::string_view name);

// folder / (stem + ".onnx").
std::filesystem::path piper_voice_onnx_path(const std::filesystem::path& folder, const std::string& stem);
// The split graph S.model.ort when S.weights.ort is beside it, else S.ort,
// else an empty path.
std::filesystem::path find_single_stage_model(const std::filesystem::path& folder, const std::string& stem);
bool has_two_stage_voice(const std::filesystem::path& folder, const std::string& stem);
bool piper_voice_available(const std::filesystem::path& folder, const std::string& stem);
// The stems of the voices in the folder (not recursive), sorted, each once;
// empty when it is not a folder.
std::vector<std::string> list_piper_voice_stems(const std::filesystem::path& folder);

// The nominal model path of the requested voice (a stem or a file name) in
// the folder, else of the default voice, else of the first voice found.
// Falling back is logged when `log` is set. Throws std::runtime_error
// "PiperTTS: voices_dir is not a directory: <folder>" and "PiperTTS: no voice
// model files in <folder>".
std::filesystem::path pick_piper_onnx_path(const std::filesystem::path& voices_dir, std::string_view voice,
                                           std::string_view default_voice_file, bool log);

// The configuration of a model: in voices_json_dir as the model's file name
// plus ".json" when that folder is given, else beside the model with the
// extension ".onnx.json".
std::filesystem::path piper_config_path(const std::filesystem::path& model_path,
                                        const std::filesystem::path& voices_json_dir);

// The voices the options can speak, each with whether its files are there:
// the given model alone, else the catalogue of the voice language and the
// voices in its folder, sorted by id. Empty for Japanese. Loads nothing.
std::vector<std::pair<std::string, bool>> list_piper_voices(const PiperTTSOptions& options);

// The files of the language's voice (or of the given one) relative to the
// synthesis data root: "<voice language>/piper-voices/" and the stage model
// files, then the configuration. False, outputs untouched, when anything
// fails (a null output, an unsupported language); nothing is tested on disk.
bool resolve_piper_voice_files(std::string_view language, const OstrevaneG2POptions& g2p,
                               std::vector<std::string>* model_files, std::string* config_file,
                               std::string_view voice);

// True when the path is a regular file; "not found" is false, any other
// status failure is thrown.
bool is_regular_file_checked(const std::filesystem::path& path);

}  // namespace ostrevane_tts
