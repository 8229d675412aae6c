/*
 * Opens an ALSA capture device in non-blocking mode and reads it in short waits, so that a halt is
 * noticed soon even when no sound arrives. The opener hands the open handle to AlsaInput, which
 * closes it in its destructor.
 */
#include "app/voice/sound_devices.h"
#include "app/voice/threaded_input.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <iostream>

namespace ostrevane {

namespace {

// An ALSA capture device, read without blocking for longer than 50 ms.
class AlsaInput : public ThreadedInput {
public:
    AlsaInput(CaptureSignal& signal, snd_pcm_t* pcm) : ThreadedInput(signal), pcm_(pcm) {}
    ~AlsaInput() override {
        // Filling has to end before the handle is closed, since fill() reads from pcm_.
        close();
        snd_pcm_close(pcm_);
    }

protected:
    // Returns the samples gathered, fewer than count after a halt or a long silence, or -1 when
    // the device cannot be recovered.
    long fill(int16_t* out, std::size_t count) override {
        std::size_t got = 0;
        int idle = 0;
        while (got < count && !halted_) {
            const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, out + got, count - got);
            if (n == -EAGAIN) {
                snd_pcm_wait(pcm_, 50);
                if (++idle > 40) return static_cast<long>(got);  // two silent seconds: hand over what there is
                continue;
            }
            if (n < 0) {
                // An overrun or a suspend can be recovered from; samples already in out are kept
                // and reading goes on after them.
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return -1;
                continue;
            }
            got += static_cast<std::size_t>(n);
        }
        return static_cast<long>(got);
    }

private:
    snd_pcm_t* pcm_;
};

}  // namespace

std::unique_ptr<SoundInput> open_input_device(CaptureSignal& signal, const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc >= 0) {
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kCaptureRate, 1, 500000);
        // rc keeps the error of the failed set-up for the message below.
        if (rc < 0) snd_pcm_close(pcm);
    }
    if (rc < 0) {
        std::cerr << "ear: the capture device " << name << " will not open: " << snd_strerror(rc) << "\n";
        return nullptr;
    }
    return std::make_unique<AlsaInput>(signal, pcm);
}

}  // namespace ostrevane
