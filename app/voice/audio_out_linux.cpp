#include "app/voice/sound_devices.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <string>

namespace ostrevane {

namespace {

// ALSA: every buffer is written at once (the device holds far more than the
// player's three), and a buffer is played when the frames written up to its
// end, less the device's delay, have gone out.
class AlsaOut final : public AudioOut {
public:
    explicit AlsaOut(snd_pcm_t* pcm) : pcm_(pcm) {}
    ~AlsaOut() override {
        snd_pcm_drain(pcm_);
        snd_pcm_close(pcm_);
    }

    bool submit(const int16_t* samples, std::size_t count) override {
        std::size_t done = 0;
        while (done < count) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples + done, count - done);
            if (n == -EAGAIN) continue;
            if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0 ? 0 : n;
            if (n < 0) return false;
            done += static_cast<std::size_t>(n);
        }
        written_ += count;
        ends_.push_back(written_);
        if (first_write_) {
            first_write_ = false;
            note_first_write();
        }
        return true;
    }

    bool played(uint64_t id) override {
        if (id < first_id_) return true;
        if (id - first_id_ >= ends_.size()) return false;
        snd_pcm_sframes_t delay = 0;
        uint64_t out = written_;
        if (snd_pcm_delay(pcm_, &delay) == 0 && delay > 0) out = written_ > uint64_t(delay) ? written_ - delay : 0;
        while (!ends_.empty() && ends_.front() <= out) {
            ends_.pop_front();
            ++first_id_;
        }
        return id < first_id_;
    }

    void reset() override {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        first_id_ += ends_.size();
        ends_.clear();
    }

private:
    snd_pcm_t* pcm_;
    bool first_write_ = true;
    uint64_t written_ = 0;
    uint64_t first_id_ = 0;
    std::deque<uint64_t> ends_;  // frames written up to the end of each unplayed buffer
};

// ALSA's own messages would land on standard error beside ours; a device
// that will not open is reported by the player.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<AudioOut> open_output_device(int rate, const std::string& device, std::string* why) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_alsa); });
    snd_pcm_t* pcm = nullptr;
    if (const int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0); rc < 0) {
        if (why) *why = snd_strerror(rc);
        return nullptr;
    }
    // Half a second of room; playback starts with the first frame written.
    if (const int rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                          static_cast<unsigned>(rate), 1, 500000);
        rc < 0) {
        if (why) *why = std::string("16-bit mono at ") + std::to_string(rate) + " Hz: " + snd_strerror(rc);
        snd_pcm_close(pcm);
        return nullptr;
    }
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) == 0) {
        snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
        snd_pcm_sw_params(pcm, sw);
    }
    return std::make_unique<AlsaOut>(pcm);
}

}  // namespace ostrevane
