#pragma once

// A line spoken through the C interface, for the tests that make a
// synthesizer and only need to hear it once.

#include <cstdint>
#include <vector>

#include "core/ostrevane-c-api/ostrevane.h"

namespace ostrevane_api::testing {

struct SpokenLine {
    int32_t code = -1;  // of ostrevane_text_to_speech
    std::vector<float> samples;
    int32_t rate = 0;  // Hz
};

// Speaks the text on the synthesizer with the call's options, then frees
// the synthesizer.
inline SpokenLine speak_and_free(int32_t handle, const char* text, const ApiOption* options = nullptr,
                                 size_t options_count = 0) {
    SpokenLine line;
    float* audio = nullptr;
    size_t count = 0;
    line.code = ostrevane_text_to_speech(handle, text, options, options_count, &audio, &count, &line.rate);
    if (audio != nullptr) line.samples.assign(audio, audio + count);
    ostrevane_free_buffer(audio);
    ostrevane_free_tts_synthesizer(handle);
    return line;
}

}  // namespace ostrevane_api::testing
