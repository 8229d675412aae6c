#pragma once

// The sound output of the voice: 16-bit mono buffers handed to a device at
// one rate, each reported once it has been played, and a stop that silences
// the device at once.
//
// The device is named by OSTREVANE_AUDIO_OUT: an ALSA device name ("default"
// when unset or empty), or "wav:PATH", a sink that writes everything played
// (silence included) to a WAV file and counts a buffer played once its
// duration has passed since the sound before it ended, as a card does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ostrevane {

class AudioOut {
public:
    virtual ~AudioOut() = default;
    // Queues a buffer; the samples are copied. Returns false when the device
    // refuses it. The id of the buffer is the count of buffers queued before.
    virtual bool submit(const int16_t* samples, std::size_t count) = 0;
    // True once the buffer of this id has been played.
    virtual bool played(uint64_t id) = 0;
    // Stops the sound at once; queued buffers count as played.
    virtual void reset() = 0;
    // Ends the output once the last buffer is queued; false when what was
    // queued could not all be kept (a WAV sink that could not be written).
    virtual bool finish() { return true; }
};

// Opens the device that OSTREVANE_AUDIO_OUT names, or the given name when it
// is not empty. Null when it will not open; then `why`, when given, holds the
// reason (the system's, for a sound device), except for a WAV file that
// cannot be written, which has said why on standard error.
std::unique_ptr<AudioOut> open_audio_out(int rate, const std::string& device = "", std::string* why = nullptr);

// Why the sound device that OSTREVANE_AUDIO_OUT names will not open for
// lines at `rate`; empty when it opens (it is closed again at once), and for
// a WAV sink, which is only made for a line.
std::string audio_out_refusal(int rate);

// The device name OSTREVANE_AUDIO_OUT asks for.
std::string audio_out_device();

// How many outputs have written their first buffer in this process, and the
// steady-clock time just after the latest of those writes: a caller can time
// a line from its say to its first sound.
struct FirstWrites {
    uint64_t count = 0;
    std::chrono::steady_clock::time_point last{};
};
FirstWrites first_writes();

}  // namespace ostrevane
