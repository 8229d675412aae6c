#pragma once

// Real audio for the voice's tests and benchmarks: made by espeak-ng and sox
// into a temporary folder and read back as 16-bit mono samples, or written
// here (tones, silence). Tests that also run on Windows take their spoken
// audio from the fixtures the build makes (voice_fixture), since no host
// program can be started there.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrevane::testing {

inline std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::vector<int16_t> read_raw_samples(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<int16_t> out;
    char b[2];
    while (in.read(b, 2)) out.push_back(static_cast<int16_t>(static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8));
    return out;
}

inline void run_or_throw(const std::string& command) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// sox with its input effects (`input` is what stands before the output
// file: a file name or "-n" and its options), written as raw 16-bit mono at
// the rate, then read back.
inline std::vector<int16_t> sox_samples(const std::filesystem::path& dir, const std::string& input, int rate,
                                        const std::string& effects = "") {
    const std::filesystem::path out = dir / "sox-out.raw";
    run_or_throw("sox -D " + input + " -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer -t raw " +
                 shell_quoted(out.string()) + " " + effects);
    return read_raw_samples(out);
}

// `text` spoken by espeak-ng, at the rate.
inline std::vector<int16_t> spoken_samples(const std::filesystem::path& dir, const std::string& text, int rate) {
    const std::filesystem::path wav = dir / "espeak.wav";
    run_or_throw("espeak-ng -w " + shell_quoted(wav.string()) + " " + shell_quoted(text));
    return sox_samples(dir, shell_quoted(wav.string()), rate);
}

// Exactly `count` samples of a 440 Hz sine whose peak is `gain_db` below full
// scale (its level is 3 dB lower), clipped where the gain takes it past full
// scale: the samples sox's "synth Ns sine 440 gain G" writes without dither.
inline std::vector<int16_t> tone_samples(int rate, std::size_t count, double gain_db) {
    const double amplitude = std::pow(10.0, gain_db / 20.0);
    std::vector<int16_t> out(count);
    for (std::size_t n = 0; n < count; ++n) {
        double x = std::sin(2.0 * M_PI * 440.0 * static_cast<double>(n) / rate) * amplitude;
        x = std::clamp(x, -1.0, 1.0);
        out[n] = static_cast<int16_t>(std::clamp(std::floor(x * 32768.0 + 0.5), -32768.0, 32767.0));
    }
    return out;
}

// A WAV file the build made under fixtures/onnx/voice.
inline std::filesystem::path voice_fixture(const std::string& name) {
    return std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "voice" / name;
}

}  // namespace ostrevane::testing
