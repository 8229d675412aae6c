#pragma once

// SHA-256 (FIPS 180-4) of a byte string, through OpenSSL (on Windows through
// the system's own cryptography interface).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrevane {

std::array<uint8_t, 32> sha256(std::string_view bytes);

// The digest as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace ostrevane
