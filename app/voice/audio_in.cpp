/*
 * Picks the capture source from the environment: a WAV file paced by the steady clock, or a real
 * device opened by the platform's code. Either one gets the caller's CaptureSignal, whose flag
 * remembers a wake-up that arrives while nobody is waiting.
 */
#include "app/voice/audio_in.h"

#include "app/common/system_text.h"
#include "app/voice/sound_devices.h"
#include "app/voice/threaded_input.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <thread>

#include "app/common/wav.h"

namespace ostrevane {

void CaptureSignal::set() {
    {
        // The flag changes under the mutex, so a waiter cannot check it, miss the change and then
        // sleep through the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    cv_.notify_one();
}

// Several set() calls before one wait merge into a single wake-up, so after waking the caller has
// to look at all its buffers, not just one.
bool CaptureSignal::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool woken = cv_.wait_for(lock, timeout, [this] { return set_; });
    set_ = false;
    return woken;
}

namespace {

// 512 MiB; at 32000 bytes a second that is over four and a half hours of sound.
constexpr std::size_t kMaxWavBytes = 512u << 20;

// The samples of a 16 kHz mono 16-bit PCM WAV, or nullopt after a line that
// says why the file will not do.
std::optional<std::vector<int16_t>> read_capture_wav(const std::string& path) {
    auto refuse = [&](const std::string& why) {
        std::cerr << "ear: " << path << ": " << why << "\n";
        return std::nullopt;
    };
    std::string why;
    std::optional<WavAudio> wav = read_wav_file(utf8_path(path), why, kMaxWavBytes);
    if (!wav) return refuse(why);
    if (wav->format != 1 && wav->format != 0xFFFE)
        return refuse("is not PCM; the microphone takes 16 kHz mono 16-bit PCM");
    if (wav->rate != 16000 || wav->channels != 1 || wav->bits != 16)
        return refuse("is " + std::to_string(wav->rate) + " Hz, " + std::to_string(wav->channels) + " channel(s), " +
                      std::to_string(wav->bits) + "-bit; the microphone takes 16 kHz mono 16-bit PCM");
    return std::move(wav->samples);
}

// A WAV file as the microphone, in real time: each buffer is handed over when
// its stretch of the file would have been spoken, then silence.
class WavInput : public ThreadedInput {
public:
    WavInput(CaptureSignal& signal, std::vector<int16_t> samples) : ThreadedInput(signal), samples_(std::move(samples)) {}
    // Closes while samples_ and this class's fill() still exist; both are gone by the time a base
    // destructor runs.
    ~WavInput() override { close(); }

protected:
    long fill(int16_t* out, std::size_t count) override {
        using clock = std::chrono::steady_clock;
        // The clock starts at the first fill, so time spent between opening and recording does not
        // use up the file.
        if (!started_) {
            started_ = true;
            origin_ = clock::now();
        }
        played_ += count;
        // The deadline is counted from the origin, not from the last buffer, so sleep errors do
        // not add up. With 1600 samples a buffer, the first is due at 100000 microseconds and the
        // second at 200000; a late call returns at once and catches up.
        std::this_thread::sleep_until(origin_ + std::chrono::microseconds(static_cast<int64_t>(played_) * 1000000 /
                                                                          kCaptureRate));
        for (std::size_t i = 0; i < count; ++i) out[i] = next_ < samples_.size() ? samples_[next_++] : 0;
        return static_cast<long>(count);
    }

private:
    std::vector<int16_t> samples_;
    std::size_t next_ = 0;
    std::size_t played_ = 0;
    bool started_ = false;
    std::chrono::steady_clock::time_point origin_;
};

}  // namespace

std::unique_ptr<SoundInput> open_sound_input(CaptureSignal& signal) {
    std::string name = environment_value("OSTREVANE_AUDIO_IN").value_or(std::string());
    // A variable set to nothing counts the same as an unset one.
    if (name.empty()) name = "default";
    if (name.rfind("wav:", 0) == 0) {
        auto samples = read_capture_wav(name.substr(4));
        if (!samples) return nullptr;
        return std::make_unique<WavInput>(signal, std::move(*samples));
    }
    return open_input_device(signal, name);
}

}  // namespace ostrevane
