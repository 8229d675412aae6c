#pragma once

// The platform's own sound devices behind audio_out.h and audio_in.h; the
// WAV sinks and sources are the same everywhere and never come here.

#include <memory>
#include <string>

#include "app/voice/audio_in.h"
#include "app/voice/audio_out.h"

namespace ostrevane {

// The output device of that name ("default": the system's own). Null when it
// will not open, and then `why`, when given, holds the system's reason.
std::unique_ptr<AudioOut> open_output_device(int rate, const std::string& name, std::string* why = nullptr);

// The capture device of that name ("default": the system's own), recording
// 16-bit mono at kCaptureRate. Null when it will not open, after a line on
// standard error that says why.
std::unique_ptr<SoundInput> open_input_device(CaptureSignal& signal, const std::string& name);

// Told by an output once, right after its first buffer was taken.
void note_first_write();

}  // namespace ostrevane
