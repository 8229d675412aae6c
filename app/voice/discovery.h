#pragma once

// Where the voice and the ear find their models and voices. These functions
// only look at the file system: they write and print nothing.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

// The folder of the download host inside the per-user "ostrevane_voice" caches:
// the host of the download service's address (the build's
// OSTREVANE_DOWNLOAD_SERVICE setting).
inline constexpr std::string_view kDownloadHost = OSTREVANE_DOWNLOAD_HOST;

// One imported voice.
struct VoiceEntry {
    std::string name;
    std::string note;  // may be empty
};

// Spaces and tabs trimmed at both ends, then one leading "kokoro_" removed.
std::string trim_voice_name(std::string_view name);

// The voices of "voices.txt" in the folder (lines beginning with "#" skipped;
// name before the first tab, note after it), then every "*.kokorovoice" file
// whose name is not listed yet. Throws std::filesystem::filesystem_error when
// the folder cannot be walked.
std::vector<VoiceEntry> list_voices(const std::filesystem::path& voices_dir);

// The synthesis assets folder: the explicit folder, OSTREVANE_TTS_ROOT, the
// per-user caches, then checkouts beside the working folder; empty for none.
std::filesystem::path find_tts_root(const std::filesystem::path& explicit_dir);
bool valid_tts_root(const std::filesystem::path& dir);

// The speech-recognition model folder for a --stt-model value (a folder or a
// model name; empty means "medium-streaming-en"), or empty for none.
std::filesystem::path find_stt_model(const std::filesystem::path& given);
std::vector<std::filesystem::path> stt_model_roots();
std::filesystem::path stt_model_folder_or_quantized(const std::filesystem::path& dir);
bool is_stt_model_folder(const std::filesystem::path& dir);
std::string stt_model_name(const std::filesystem::path& dir);
// The recognition architecture the folder's name or one of its two parents'
// names tells (0 tiny ... 5 medium streaming), or -1 when none does.
int stt_arch_from_path(const std::filesystem::path& dir);

// The cloned-voice model folder: QUAVEL_MODEL_DIR, "models/quavel" here or up
// to three folders up, then the per-user caches; empty for none.
std::filesystem::path quavel_model_dir();
bool has_quavel_model_files(const std::filesystem::path& dir);

}  // namespace ostrevane
