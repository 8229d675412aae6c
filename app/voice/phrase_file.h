#pragma once

// The phrase file: one spoken line as 20 ms Opus packets (16 kbit/s constant
// bitrate, voice) behind a 24-byte little-endian header:
//
//   0  "OVOP"        4  u16 version 1   6  u32 rate (Hz)
//   10 u32 samples   14 u16 frame samples (20 ms)   16 u16 pre-skip
//   18 u16 kbit/s    20 u32 packets, then per packet u16 length + bytes
//
// Bytes after the last packet are ignored.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrevane {

// 16-bit mono PCM.
struct PhraseAudio {
    std::vector<int16_t> samples;
    uint32_t sample_rate = 0;  // Hz
};

// Samples of one 20 ms frame: 160, 240, 320, 480 or 960 for 8, 12, 16, 24 and
// 48 kHz; 0 for a rate Opus cannot code.
uint32_t opus_frame_samples(int64_t rate);

// The bytes of a phrase file. Throws std::runtime_error ("phrase cache: ...")
// for no samples, a rate Opus has no 20 ms frame at, a line too long for one
// file, or an encoder failure.
std::string encode_phrase(const int16_t* samples, std::size_t count, int64_t rate);

// The line of a phrase file. Throws std::runtime_error ("phrase cache: ...")
// for a file that is not one, is cut short or whose header is out of range.
// Nothing is sized by the header before the packets are there to back it.
PhraseAudio decode_phrase(const std::string& bytes);

}  // namespace ostrevane
