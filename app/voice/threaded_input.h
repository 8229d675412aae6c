#pragma once

// The sound input of the sources that are read rather than called back: the
// WAV microphone and the ALSA capture device.

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/voice/audio_in.h"

namespace ostrevane {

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

}  // namespace ostrevane
