#pragma once

// The microphone side of the sound layer: a device that records 16-bit mono
// PCM at 16000 Hz into caller-owned buffers, marks each filled buffer done with
// the bytes recorded, wakes the caller's CaptureSignal, takes a buffer back to
// fill again, and can be stopped, reset (every buffer handed back) and closed.
//
// OSTREVANE_AUDIO_IN names the source: an ALSA capture device ("default" when
// unset), or "wav:PATH", a 16 kHz mono 16-bit WAV file played as the
// microphone in real time, then silence until stopped.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ostrevane {

inline constexpr int kCaptureRate = 16000;

// An auto-reset wake-up: set() wakes one wait, which clears it.
class CaptureSignal {
public:
    void set();
    // True when woken, false after the time-out.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

// One caller-owned buffer of samples. The device writes recorded and then
// raises done (under its own lock; read them after the signal).
struct CaptureBuffer {
    std::vector<int16_t> samples;
    std::size_t recorded_bytes = 0;
    bool done = false;
    bool prepared = false;
};

class SoundInput {
public:
    virtual ~SoundInput() = default;
    // Hands a buffer to be filled; false when the device refuses it.
    virtual bool add_buffer(CaptureBuffer& buffer) = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Stops and hands every buffer back, marked done with what it holds.
    virtual void reset() = 0;
    virtual void close() = 0;
    // Whether the buffer's done mark is up (taken under the device's lock).
    virtual bool is_done(const CaptureBuffer& buffer) = 0;
};

// The source OSTREVANE_AUDIO_IN names; null when it will not open, after a
// line on standard error that says why.
std::unique_ptr<SoundInput> open_sound_input(CaptureSignal& signal);

}  // namespace ostrevane
