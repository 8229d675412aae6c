// The input as a Quavel model.json.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "core/ostrevane-tts/src/quavel-tts/quavel-model-config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    try {
        const ostrevane_tts::QuavelModelConfig config = ostrevane_tts::read_quavel_model_config(bytes);
        // Accepted values keep the frame budget within 32 bits.
        if (!(config.frame_rate > 0.0) || config.frame_rate > ostrevane_tts::kQuavelMaxFrameRate) __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}
