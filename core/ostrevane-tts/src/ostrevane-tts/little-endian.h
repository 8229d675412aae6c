#pragma once

// Reading little-endian values from byte buffers, whatever the alignment.

#include <cstdint>
#include <cstring>

namespace ostrevane_tts {

inline uint32_t load_le_uint32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline float load_le_float32(const uint8_t* bytes) {
    const uint32_t bits = load_le_uint32(bytes);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

}  // namespace ostrevane_tts
