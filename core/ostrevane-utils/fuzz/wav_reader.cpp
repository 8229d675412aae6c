// The input as a WAV file, read by the speech library's WAV reader.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ostrevane-utils/debug-utils.h"
#include "tests/support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ostrevane::testing::TempDir scratch("ostrevane-fuzz-wav");
    static const std::string path = (scratch / "input.wav").string();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written) return 0;
    float* samples = nullptr;
    size_t count = 0;
    uint32_t rate = 0;
    if (load_wav_data(path.c_str(), &samples, &count, &rate)) {
        // Every sample is read, so a short buffer shows.
        float sum = 0.0f;
        for (size_t i = 0; i < count; ++i) sum += samples[i];
        volatile float kept = sum;
        (void)kept;
        std::free(samples);
    }
    return 0;
}
