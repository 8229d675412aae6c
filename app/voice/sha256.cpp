/*
 * Spells a digest from sha256 as text, high four bits first, so byte 0x0a becomes "0a".
 */
#include "app/voice/sha256.h"

namespace ostrevane {

std::string sha256_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (uint8_t b : sha256(bytes)) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    return hex;
}

}  // namespace ostrevane
