#pragma once

// The app's WAV files: the 44-byte header of the mono 16-bit PCM it writes,
// the one reader of the WAV files it is handed, and whole-file writing that
// never leaves a cut file behind. The speech library reads its own WAV files;
// the app reaches it only through its C header, so this stays apart.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

inline constexpr std::size_t kWavHeaderBytes = 44;
// The largest data chunk whose size the RIFF header can still state.
inline constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

// The header of a mono 16-bit PCM WAV holding `frames` samples at `rate`
// samples per second. Throws std::runtime_error when the data would pass
// kMaxWavDataBytes (the sizes would wrap) or the rate is below 1.
std::string wav_header(uint32_t rate, uint64_t frames);

// A WAV file as read: its format chunk and its data chunk's bytes taken as
// 16-bit little-endian samples (a final odd byte dropped).
struct WavAudio {
    uint16_t format = 0;  // 1 PCM, 0xFFFE extensible
    uint16_t channels = 0;
    uint32_t rate = 0;  // samples per second
    uint16_t bits = 0;  // per sample
    std::vector<int16_t> samples;
};

// Reads the bytes of a whole WAV file: the RIFF/WAVE frame, a format chunk
// before the data chunk, and every chunk inside the bytes. nullopt on
// failure, with `why` set to a phrase that follows the file's name ("is not
// a WAV file", "is cut short: ...").
std::optional<WavAudio> parse_wav(std::string_view bytes, std::string& why);

// Reads a WAV file of at most max_bytes. Only a regular file is read: a FIFO,
// a device or a folder is refused without waiting on it. nullopt with `why`
// set as parse_wav does ("cannot be read", "is not a regular file", "is too
// large ...").
std::optional<WavAudio> read_wav_file(const std::filesystem::path& path, std::string& why, std::size_t max_bytes);

// Writes the samples as a mono 16-bit PCM WAV: a part file beside NAME first
// (missing folders made), then renamed over NAME, so a full disk or a kill leaves the
// old file whole. Throws std::runtime_error("voice: nothing to write") for
// no samples or a rate below 1, "cannot write NAME: " and write_atomically's
// reason when the file cannot be written (no part is left then; "cannot
// write NAME: it is a folder" when NAME is one, "cannot write NAME: standard
// output is closed" when NAME is the standard output the process was started
// without), and wav_header's refusal
// for audio past what a WAV can hold. NAME is replaced as write_atomically
// replaces it.
void write_wav_file(const std::filesystem::path& path, const std::vector<int16_t>& samples, int sample_rate);

}  // namespace ostrevane
