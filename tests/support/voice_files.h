#pragma once

// The voice's files for tests: the generated Quavel model folder laid out as
// the voice reads it, and the parts of a 16-bit mono WAV file.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ostrevane::testing {

namespace fs = std::filesystem;

inline fs::path generated_quavel() { return fs::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "quavel_small" / "quavel"; }

// The generated tarvo voice with its values scaled by a factor of the name's
// (1 for "tarvo"), so that every name sounds apart and always the same.
inline std::string quavel_voice_bytes(const std::string& name) {
    std::ifstream in(generated_quavel() / "voices" / "tarvo.safetensors", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (name == "tarvo" || bytes.size() < 8) return bytes;
    uint64_t header = 0;
    for (int i = 7; i >= 0; --i) header = header << 8 | static_cast<uint8_t>(bytes[static_cast<std::size_t>(i)]);
    uint32_t hash = 2166136261u;
    for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    const float factor = 0.5f + static_cast<float>(hash % 1000) / 1000.0f;
    for (std::size_t at = 8 + header; at + 4 <= bytes.size(); at += 4) {
        float value;
        std::memcpy(&value, bytes.data() + at, 4);
        value *= factor;
        std::memcpy(bytes.data() + at, &value, 4);
    }
    return bytes;
}

// <dir>/quavel: the generated model's files linked in, and voice files under
// the given names: the generated mira voice for "mirel", and for any other
// name quavel_voice_bytes(name), so that each voice sounds apart.
inline fs::path make_quavel_folder(const fs::path& dir, const std::vector<std::string>& voices = {"tarvo", "mirel"}) {
    const fs::path folder = dir / "quavel";
    fs::create_directories(folder / "voices");
    for (const auto& entry : fs::directory_iterator(generated_quavel())) {
        if (!entry.is_regular_file()) continue;
#ifdef _WIN32
        // Wine makes no symbolic links; a hard link is as cheap.
        fs::create_hard_link(entry.path(), folder / entry.path().filename());
#else
        fs::create_symlink(entry.path(), folder / entry.path().filename());
#endif
    }
    for (const std::string& v : voices) {
        const fs::path file = folder / "voices" / (v + ".safetensors");
        if (v == "mirel") {
            fs::copy_file(generated_quavel() / "voices" / "mira.safetensors", file);
        } else {
            std::ofstream(file, std::ios::binary) << quavel_voice_bytes(v);
        }
    }
    return folder;
}

struct WavData {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    uint32_t riff_size = 0;
    uint32_t data_size = 0;
    std::vector<int16_t> samples;
    std::size_t file_size = 0;
};

inline WavData read_wav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavData w;
    w.file_size = bytes.size();
    if (bytes.size() < 44) return w;
    auto u32 = [&](std::size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    auto u16 = [&](std::size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    w.riff_size = u32(4);
    w.channels = u16(22);
    w.rate = u32(24);
    w.bits = u16(34);
    w.data_size = u32(40);
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) w.samples.push_back(static_cast<int16_t>(u16(i)));
    return w;
}

}  // namespace ostrevane::testing
