// The app's WAV reader on any bytes, as the WAV microphone hands it a file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/common/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    const auto wav = ostrevane::parse_wav(std::string_view(reinterpret_cast<const char*>(data), size), why);
    if (wav && wav->samples.size() * 2 > size) __builtin_trap();
    return 0;
}
