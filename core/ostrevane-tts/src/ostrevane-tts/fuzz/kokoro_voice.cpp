// The input as a Kokoro voice file (KVO1: magic, rows, columns, float32 rows).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-voices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<float> values;
    uint32_t rows = 0;
    uint32_t cols = 0;
    try {
        ostrevane_tts::read_kokoro_voice(data, size, "fuzz", values, rows, cols);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // What the parser promises: the rows and columns it read fill the values.
    if (values.size() != static_cast<size_t>(rows) * cols || 12 + 4 * values.size() > size) __builtin_trap();
    return 0;
}
