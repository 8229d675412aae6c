#pragma once

// Kokoro voices: the KVO1 style-matrix file, the built-in voice ids, which
// voices a language letter speaks, where a voice file is found, and the
// per-voice levels behind the fixed gain of sliced streaming.
//
// KVO1 (little-endian): "KVO1", rows uint32 > 0, cols uint32 > 0, then
// rows x cols float32 values row-major; bytes after the matrix are ignored.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-utils/file-information.h"

namespace ostrevane_tts {

// Whether the path names a regular file; a status failure other than "not
// found" throws the file-system error.
bool kokoro_is_regular_file(const std::filesystem::path& path);

// The 54 built-in voice ids, sorted in byte order.
const std::vector<std::string>& kokoro_builtin_voices();

// The voice prefixes of a language letter ("af_", "am_" for 'a'); empty for a
// letter outside the table.
const std::vector<std::string>& kokoro_voice_prefixes(char letter);

// True when the letter has no prefixes, else when the voice begins with one.
bool kokoro_voice_matches_language(char letter, std::string_view voice);

// "kokoro/voices/<id>.kokorovoice".
std::string kokoro_voice_key(std::string_view voice_id);

// voices_dir / (<id> + ".kokorovoice").
std::filesystem::path kokoro_voice_path(const std::filesystem::path& voices_dir, const std::string& voice_id);

// Whether the voice can be loaded: the files entry under its key (a caller's
// buffer, or a path, relative ones under the root, naming a regular file),
// then the file in voices_dir, then the key itself under the root. Loading
// looks in the same places in the same order. Throws the file-system error of
// a status failure other than "not found".
bool kokoro_voice_available(const std::string& voice_id, const std::filesystem::path& voices_dir,
                            const FileInformationMap* files, const std::filesystem::path& root);

// Parses a KVO1 buffer; the label names the source in the messages. Throws
// std::runtime_error; the outputs are untouched on failure.
void read_kokoro_voice(const uint8_t* bytes, size_t size, std::string_view label, std::vector<float>& data,
                       uint32_t& rows, uint32_t& cols);

// Reads the whole file and parses it, labelled with its path.
void read_kokoro_voice_file(const std::filesystem::path& path, std::vector<float>& data, uint32_t& rows,
                            uint32_t& cols);

// The voice's level, 0 when the table has no row for it.
float kokoro_voice_level(std::string_view voice_id);
// The median of the table's levels.
float kokoro_voice_level_median();
// 0.95 / the voice's level, or 0.95 / the median for a voice without a row.
float kokoro_voice_factor(std::string_view voice_id);

// The ids of the level table, in its order (for the table's own checks).
std::vector<std::string> kokoro_voice_level_ids();

}  // namespace ostrevane_tts
