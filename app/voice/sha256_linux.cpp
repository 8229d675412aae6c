/*
 * Hashes in one call to OpenSSL's EVP interface and throws std::runtime_error when that fails or
 * reports a length other than 32 bytes.
 */
#include "app/voice/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace ostrevane {

std::array<uint8_t, 32> sha256(std::string_view bytes) {
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 is not available");
    return digest;
}

}  // namespace ostrevane
