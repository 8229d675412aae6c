#include "app/voice/audio_in.h"

#include <alsa/asoundlib.h>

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
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    cv_.notify_one();
}

bool CaptureSignal::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool woken = cv_.wait_for(lock, timeout, [this] { return set_; });
    set_ = false;
    return woken;
}

namespace {

constexpr std::size_t kMaxWavBytes = 512u << 20;

// The samples of a 16 kHz mono 16-bit PCM WAV, or nullopt after a line that
// says why the file will not do.
std::optional<std::vector<int16_t>> read_capture_wav(const std::string& path) {
    auto refuse = [&](const std::string& why) {
        std::cerr << "ear: " << path << ": " << why << "\n";
        return std::nullopt;
    };
    std::string why;
    std::optional<WavAudio> wav = read_wav_file(path, why, kMaxWavBytes);
    if (!wav) return refuse(why);
    if (wav->format != 1 && wav->format != 0xFFFE)
        return refuse("is not PCM; the microphone takes 16 kHz mono 16-bit PCM");
    if (wav->rate != 16000 || wav->channels != 1 || wav->bits != 16)
        return refuse("is " + std::to_string(wav->rate) + " Hz, " + std::to_string(wav->channels) + " channel(s), " +
                      std::to_string(wav->bits) + "-bit; the microphone takes 16 kHz mono 16-bit PCM");
    return std::move(wav->samples);
}

// A worker fills the buffers in the order they were handed over; the source
// gives the next 100 ms, or nothing when stop was asked.
class ThreadedInput : public SoundInput {
public:
    explicit ThreadedInput(CaptureSignal& signal) : signal_(signal) {}
    ~ThreadedInput() override { close(); }

    bool add_buffer(CaptureBuffer& buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        buffer.prepared = true;
        buffer.done = false;
        buffer.recorded_bytes = 0;
        queue_.push_back(&buffer);
        cv_.notify_all();
        return true;
    }
    bool start() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return false;
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        recording_ = true;
        halted_ = false;
        cv_.notify_all();
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        recording_ = false;
        halted_ = true;
    }
    void reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        recording_ = false;
        halted_ = true;
        for (CaptureBuffer* b : queue_) b->done = true;
        queue_.clear();
        signal_.set();
    }
    void close() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            recording_ = false;
            halted_ = true;
            queue_.clear();
            cv_.notify_all();
        }
        if (worker_.joinable()) worker_.join();
    }
    bool is_done(const CaptureBuffer& buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return buffer.done;
    }

protected:
    // Fills up to count samples of the next stretch; returns how many, or a
    // negative number when the source failed. Called without the lock.
    virtual long fill(int16_t* out, std::size_t count) = 0;
    // Raised while the device is stopped: a fill in progress gives up.
    std::atomic<bool> halted_{true};

private:
    void run() {
        std::vector<int16_t> scratch;
        for (;;) {
            CaptureBuffer* target = nullptr;
            std::size_t want = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return closed_ || (recording_ && !queue_.empty()); });
                if (closed_) break;
                want = queue_.front()->samples.size();
                target = queue_.front();
            }
            scratch.resize(want);
            const long got = fill(scratch.data(), want);
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) break;
            // The buffer may have been handed back by reset meanwhile.
            if (queue_.empty() || queue_.front() != target) continue;
            if (got < 0) continue;
            std::memcpy(target->samples.data(), scratch.data(), static_cast<std::size_t>(got) * 2);
            target->recorded_bytes = static_cast<std::size_t>(got) * 2;
            target->done = true;
            queue_.pop_front();
            signal_.set();
        }
    }

    CaptureSignal& signal_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<CaptureBuffer*> queue_;
    bool recording_ = false;
    bool closed_ = false;
    std::thread worker_;
};

// A WAV file as the microphone, in real time: each buffer is handed over when
// its stretch of the file would have been spoken, then silence.
class WavInput : public ThreadedInput {
public:
    WavInput(CaptureSignal& signal, std::vector<int16_t> samples) : ThreadedInput(signal), samples_(std::move(samples)) {}
    ~WavInput() override { close(); }

protected:
    long fill(int16_t* out, std::size_t count) override {
        using clock = std::chrono::steady_clock;
        if (!started_) {
            started_ = true;
            origin_ = clock::now();
        }
        played_ += count;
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

// An ALSA capture device, read without blocking for longer than 50 ms.
class AlsaInput : public ThreadedInput {
public:
    AlsaInput(CaptureSignal& signal, snd_pcm_t* pcm) : ThreadedInput(signal), pcm_(pcm) {}
    ~AlsaInput() override {
        close();
        snd_pcm_close(pcm_);
    }

protected:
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

std::unique_ptr<SoundInput> open_sound_input(CaptureSignal& signal) {
    const char* value = std::getenv("OSTREVANE_AUDIO_IN");
    std::string name = value && *value ? value : "default";
    if (name.rfind("wav:", 0) == 0) {
        auto samples = read_capture_wav(name.substr(4));
        if (!samples) return nullptr;
        return std::make_unique<WavInput>(signal, std::move(*samples));
    }
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc >= 0) {
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kCaptureRate, 1, 500000);
        if (rc < 0) snd_pcm_close(pcm);
    }
    if (rc < 0) {
        std::cerr << "ear: the capture device " << name << " will not open: " << snd_strerror(rc) << "\n";
        return nullptr;
    }
    return std::make_unique<AlsaInput>(signal, pcm);
}

}  // namespace ostrevane
