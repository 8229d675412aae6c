// The phrase cache's files. The first byte picks the reader:
//   even  a phrase file, decoded
//   odd   the cache's index.tsv, as storing a line rewrites it: the old lines
//         stay, and the stored line's key appears once, last

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/voice/phrase_cache.h"
#include "app/voice/phrase_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void phrase_file(std::string_view bytes) {
    try {
        const ostrevane::PhraseAudio audio = ostrevane::decode_phrase(std::string(bytes));
        if (audio.samples.empty() || ostrevane::opus_frame_samples(audio.sample_rate) == 0) __builtin_trap();
    } catch (const std::exception&) {
        // a damaged file is a miss
    }
}

void index_file(std::string_view text) {
    static const ostrevane::testing::TempDir scratch("ostrevane-fuzz-phrases");
    const fs::path& folder = scratch.path();
    const fs::path index = folder / "index.tsv";
    {
        std::ofstream out(index, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const std::vector<int16_t> samples(320, 1000);
    ostrevane::PhraseCache cache(folder);
    try {
        cache.store("smith", "Good day.", samples.data(), samples.size(), 16000);
    } catch (const std::exception&) {
        return;
    }
    std::ifstream in(index, std::ios::binary);
    const std::string key = ostrevane::phrase_key("smith", "Good day.");
    std::string line, last;
    int with_key = 0;
    while (std::getline(in, line)) {
        if (line.rfind(key + "\t", 0) == 0) ++with_key;
        last = line;
    }
    if (with_key != 1 || last != key + "\tsmith\tGood day.") __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        phrase_file(rest);
    } else {
        index_file(rest);
    }
    return 0;
}
