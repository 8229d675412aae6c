#pragma once

// Bare libopus over a phrase file (app/voice/phrase_file.h): its packets
// decoded into one buffer at the file's own rate, with no checks, as the
// floor the voice's benchmarks compare the phrase cache with.

#include <opus/opus.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrevane::testing {

inline std::vector<opus_int16> bare_decode(const std::string& file) {
    auto u16 = [&](std::size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8);
    };
    const uint32_t rate = u16(6) | u16(8) << 16;
    const uint32_t samples = u16(10) | u16(12) << 16;
    const int frame = static_cast<int>(u16(14));
    int error = 0;
    OpusDecoder* dec = opus_decoder_create(static_cast<opus_int32>(rate), 1, &error);
    std::vector<opus_int16> out;
    out.reserve(samples + 2 * static_cast<std::size_t>(frame));
    std::vector<opus_int16> pcm(static_cast<std::size_t>(frame));
    for (std::size_t at = 24; at + 2 <= file.size();) {
        const std::size_t n = u16(at);
        at += 2;
        const int got = opus_decode(dec, reinterpret_cast<const unsigned char*>(file.data() + at),
                                    static_cast<opus_int32>(n), pcm.data(), frame, 0);
        out.insert(out.end(), pcm.data(), pcm.data() + got);
        at += n;
    }
    opus_decoder_destroy(dec);
    return out;
}

}  // namespace ostrevane::testing
