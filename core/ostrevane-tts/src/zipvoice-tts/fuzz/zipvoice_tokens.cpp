// The input as a ZipVoice tokens.txt.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "core/ostrevane-tts/src/zipvoice-tts/zipvoice-tts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    try {
        const auto tokens = ostrevane_tts::parse_zipvoice_tokens(bytes);
        // Each token is the text before a tab of one line.
        for (const auto& entry : tokens)
            if (entry.first.size() >= size) __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}
