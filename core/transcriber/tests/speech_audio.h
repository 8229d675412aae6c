#pragma once

// Spoken test audio made by the build (espeak-ng and sox) and Debian's
// pocketsphinx recordings, as float samples.

#include "core/ostrevane-utils/debug-utils.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace speech_audio {

inline std::string fixture(const std::string& name) {
    return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/transcriber/" + name;
}

inline std::vector<float> read_wav(const std::string& path, uint32_t* rate = nullptr) {
    float* samples = nullptr;
    size_t count = 0;
    uint32_t sample_rate = 0;
    if (!load_wav_data(path.c_str(), &samples, &count, &sample_rate)) throw std::runtime_error("cannot read " + path);
    std::vector<float> audio(samples, samples + count);
    std::free(samples);
    if (rate != nullptr) *rate = sample_rate;
    return audio;
}

// 16-bit little-endian mono samples.
inline std::vector<float> read_raw16(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> audio;
    char bytes[2];
    while (in.read(bytes, 2)) {
        const int16_t value = static_cast<int16_t>(static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8));
        audio.push_back(static_cast<float>(value) / 32768.0f);
    }
    return audio;
}

// The first sample louder than a quiet floor.
inline size_t onset(const std::vector<float>& audio) {
    for (size_t i = 0; i < audio.size(); ++i)
        if (std::fabs(audio[i]) > 0.02f) return i;
    return audio.size();
}

// The three sentences at the rate (16000, 44100 or 48000) joined by silences: 1 s
// before the first, 1.5 s between, 1 s after. onsets_seconds gets where each
// sentence's speech begins.
inline std::vector<float> sentences(uint32_t rate, std::vector<double>* onsets_seconds = nullptr) {
    const std::string suffix = rate == 48000 ? "_48k.wav" : rate == 44100 ? "_44k.wav" : "_16k.wav";
    std::vector<float> audio(rate, 0.0f);
    for (int i = 1; i <= 3; ++i) {
        if (i > 1) audio.insert(audio.end(), rate * 3 / 2, 0.0f);
        const std::vector<float> sentence = read_wav(fixture("sentence" + std::to_string(i) + suffix));
        if (onsets_seconds != nullptr)
            onsets_seconds->push_back(static_cast<double>(audio.size() + onset(sentence)) / rate);
        audio.insert(audio.end(), sentence.begin(), sentence.end());
    }
    audio.insert(audio.end(), rate, 0.0f);
    return audio;
}

inline std::vector<float> long_speech() { return read_wav(fixture("long_speech_16k.wav")); }

// The unbroken speech repeated to the length, in samples at 16000 Hz.
inline std::vector<float> long_speech_of(size_t samples) {
    const std::vector<float> speech = long_speech();
    std::vector<float> audio;
    while (audio.size() < samples && !speech.empty()) audio.insert(audio.end(), speech.begin(), speech.end());
    audio.resize(samples);
    return audio;
}

inline const char* kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

}  // namespace speech_audio
