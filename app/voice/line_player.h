#pragma once

// The player of one line: it sounds the line on the sound output while the
// rest is still being made, holding the start back just long enough that an
// engine slower than real time does not run dry, filling silence when it
// does, and keeping the lip-sync callbacks informed.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/voice/lip_sync.h"
#include "app/voice/mouth_shapes.h"
#include "app/voice/silences.h"

namespace ostrevane {

// QUAVEL_LEAD_MS (100 when unset or empty; negative or no number: 0) of the
// rate, in samples.
uint64_t lead_samples(uint64_t rate);
// 14 bytes of text to a second of speech.
uint64_t expected_samples(std::string_view text, uint64_t rate);

class LinePlayer {
public:
    // The rate is raised to 50 when lower. The clock times the arrival of the
    // samples, by which the start is held back.
    LinePlayer(uint64_t lead, uint64_t expected, uint64_t rate, const std::atomic<bool>* cancel,
               Clock clock = steady_now);
    LinePlayer(const LinePlayer&) = delete;
    LinePlayer& operator=(const LinePlayer&) = delete;

    void set_feed(Hooks::Feed feed);
    // By the thread that receives the samples.
    void push(const int16_t* samples, std::size_t count);
    void finish();
    // Plays the line and returns when it has been played, failed or was cut.
    void run();

    // After the line: seconds the start was held after the lead was there,
    // and the samples of silence put in mid-line.
    double start_held() const;
    uint64_t silence_samples() const;
    // How many samples received let the line start (or resume) now.
    uint64_t start_threshold() const;
    const Hooks::Feed& feed() const { return feed_; }
    // After run: the sound output would not open, refused a buffer or could
    // not keep what it was given, so the line went unheard or was cut.
    bool failed() const { return failed_; }

private:
    uint64_t threshold_locked() const;
    bool wait_to_start();
    void play();
    enum class Fill { filled, waiting, ended };
    // Fills one device buffer; waiting when there is nothing to play yet and
    // the device still holds sound (queued).
    Fill fill(std::vector<int16_t>& buffer, std::size_t frames, bool queued);

    const uint64_t lead_;
    const uint64_t expected_;
    const uint64_t rate_;
    const std::atomic<bool>* cancel_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int16_t> line_;
    uint64_t played_ = 0;
    uint64_t silence_ = 0;
    uint64_t first_count_ = 0;
    TimePoint first_time_{};
    TimePoint last_time_{};
    TimePoint lead_time_{};
    bool lead_reached_ = false;
    double start_held_ = 0.0;
    bool in_gap_ = false;
    uint64_t gaps_ = 0;
    bool input_done_ = false;
    bool started_ = false;
    bool failed_ = false;  // written by run's thread only
    Hooks::Feed feed_;
    Silences levels_;
};

// Plays a line whose samples are all known, on the calling thread: it starts
// at once and never pauses. False when the sound output failed.
bool play_whole_line(const std::vector<int16_t>& samples, int rate, const std::atomic<bool>& cancel,
                     const Hooks::Feed& feed, const std::vector<WordSpan>& spans);

}  // namespace ostrevane
