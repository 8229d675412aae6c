/*
 * Hashes in one call to Windows CNG, opening and closing an algorithm provider for each digest.
 */
#include "app/voice/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <limits>
#include <stdexcept>

namespace ostrevane {

// Windows' own implementation (Cryptography API: Next Generation).
std::array<uint8_t, 32> sha256(std::string_view bytes) {
    std::array<uint8_t, 32> digest{};
    // BCryptHash takes its length as a 32-bit ULONG, so the cast below would cut a longer input
    // short.
    if (bytes.size() > std::numeric_limits<ULONG>::max())
        throw std::runtime_error("SHA-256 takes at most 4 GiB here");
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw std::runtime_error("SHA-256 is not available");
    const NTSTATUS status =
        BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                   static_cast<ULONG>(bytes.size()), digest.data(), static_cast<ULONG>(digest.size()));
    // Closed before the status is looked at, so a failed hash does not leak the handle.
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("SHA-256 is not available");
    return digest;
}

}  // namespace ostrevane
