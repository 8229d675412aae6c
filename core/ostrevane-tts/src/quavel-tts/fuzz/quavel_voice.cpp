// The input as a Quavel voice file (a safetensors file holding speaker_wavs).
// The first byte picks the latent width the model would ask for.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "core/ostrevane-tts/src/quavel-tts/quavel-voices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int width = 1 + data[0] % 8;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    int32_t frames = 0;
    std::vector<float> latents;
    try {
        latents = ostrevane_tts::read_quavel_voice_file(bytes, width, frames);
    } catch (const std::exception&) {
        return 0;
    }
    if (frames < 0 || latents.size() != static_cast<size_t>(frames) * static_cast<size_t>(width) ||
        4 * latents.size() > bytes.size())
        __builtin_trap();
    return 0;
}
