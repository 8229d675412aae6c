#pragma once

// Shared pieces of the engine, session and diarizer tests: the stand-in
// model paths, one engine per model pair, and the two-voice recording with
// its true turn boundaries.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ostrevane-utils/debug-utils.h"
#include "core/ort-utils/tests/ort_test_env.h"
#include "core/speaker-diarizer/cppannote-engine.h"

namespace diar_test {

inline ostrevane::DiarizationModelSource model(const std::string& name) {
    return {ort_test::fixture(name + ".ort"), nullptr, 0};
}

inline std::string model_dir() { return ort_test::fixture("diarization"); }

inline std::unique_ptr<ostrevane::CppAnnoteEngine> engine(const std::string& segmentation = "diar_segmentation",
                                                          const std::string& embedding = "diar_embedding") {
    return std::make_unique<ostrevane::CppAnnoteEngine>(model(segmentation), model(embedding));
}

inline std::vector<float> wav(const std::string& name, uint32_t* rate = nullptr) {
    float* samples = nullptr;
    size_t count = 0;
    uint32_t sample_rate = 0;
    if (!::load_wav_data((model_dir() + "/" + name).c_str(), &samples, &count, &sample_rate)) return {};
    std::vector<float> out(samples, samples + count);
    free(samples);
    if (rate != nullptr) *rate = sample_rate;
    return out;
}

// The recording of the low voice, the high voice, the low, the high; the
// three joins in seconds.
struct TwoVoices {
    std::vector<float> samples;
    std::vector<double> joins;
};

inline TwoVoices two_voices() {
    TwoVoices t;
    t.samples = wav("two_speakers.wav");
    const double low = static_cast<double>(wav("voice_low.wav").size()) / 16000.0;
    const double high = static_cast<double>(wav("voice_high.wav").size()) / 16000.0;
    t.joins = {low, low + high, 2 * low + high};
    return t;
}

}  // namespace diar_test
