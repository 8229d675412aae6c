#pragma once

// Reference clips for voice cloning: the window of a recording that holds
// the most speech, and moving a window's ends onto the word boundaries of a
// timed transcript.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrevane_api {

inline constexpr int32_t kClipSampleRate = 16000;  // Hz, the rate of every clip

// The options that set these are read by parse_clip_options (api-options.h).
struct ClipParameters {
    float clip_duration = 4.0f;   // seconds
    float minimum_speech = 2.0f;  // seconds of speech the window must hold
    float vad_threshold = 0.5f;
    float tail_pad = 0.0f;  // seconds added after the window, as far as the audio goes
};

struct FoundClip {
    std::vector<float> samples;  // 16000 Hz
    float start = 0.0f;          // seconds
    float speech = 0.0f;         // seconds of speech inside the window
    bool found = false;
};

struct TimedWord {
    std::string text;
    float start = 0.0f;  // seconds
    float end = 0.0f;
};

struct ClipWindow {
    float start = 0.0f;  // seconds
    float end = 0.0f;
    std::string text;
};

// The earliest window of the clip's length, in steps of 0.1 s, with the most
// detected speech; found only when it holds the minimum speech. Audio at any
// rate; throws when the voice detector cannot run.
FoundClip find_speech_clip(const float* samples, size_t count, int32_t sample_rate, const ClipParameters& parameters);

// The window [start, start + duration) moved onto word boundaries: it begins
// at the first word inside it and ends after the last word that fits, with
// the pad after it, within the budget past the window's end (a word that
// does not fit whole is left out, the window then ending at its start). The
// text is the words inside the new window. Without such words the window
// comes back unchanged with an empty text.
ClipWindow refine_clip_window(float start, float duration, const std::vector<TimedWord>& words, float budget,
                              float pad);

}  // namespace ostrevane_api
