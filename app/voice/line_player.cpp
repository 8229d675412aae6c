/*
 * Plays a line's samples on the sound output while more still arrive. One thread calls push and
 * finish, which update the line under mutex_ and wake the thread in run; that one waits for enough
 * samples, then copies them into device buffers. set_feed must come before both, since feed_ is
 * read without the lock. The feed's callbacks are made with the mutex released, so they can use
 * the player's locking methods without deadlock. play_whole_line takes the same steps on one
 * thread, finishing the input before playing.
 */
#include "app/voice/line_player.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/voice/audio_out.h"

namespace ostrevane {

// Multiplying before dividing keeps parts of a second: 100 ms at a rate of 24000 gives 2400
// samples.
uint64_t lead_samples(uint64_t rate) {
    long ms = 100;
    if (const char* value = std::getenv("QUAVEL_LEAD_MS"); value && *value) ms = std::strtol(value, nullptr, 10);
    if (ms < 0) ms = 0;
    return static_cast<uint64_t>(ms) * rate / 1000;
}

// Example: 28 bytes at a rate of 24000 give 48000 samples, or 2 s. Bytes are counted, so a letter
// of several UTF-8 bytes weighs more.
uint64_t expected_samples(std::string_view text, uint64_t rate) { return text.size() * rate / 14; }

// Below a rate of 50, fill's silence of rate_ / 50 samples would be empty. levels_ is built from
// rate_, so rate_ must stay declared before it. The cancel flag is not owned and must outlive the
// player.
LinePlayer::LinePlayer(uint64_t lead, uint64_t expected, uint64_t rate, const std::atomic<bool>* cancel, Clock clock)
    : lead_(lead),
      expected_(expected),
      rate_(std::max<uint64_t>(rate, 50)),
      cancel_(cancel),
      clock_(std::move(clock)),
      levels_(static_cast<int64_t>(rate_)) {}

void LinePlayer::set_feed(Hooks::Feed feed) { feed_ = std::move(feed); }

void LinePlayer::push(const int16_t* samples, std::size_t count) {
    Silences::Heard heard;
    {
        std::lock_guard lock(mutex_);
        const TimePoint now = clock_();
        // Timing begins when the first batch arrives. How long that batch took to make is unknown,
        // so threshold_locked leaves its samples out of the speed.
        if (line_.empty()) {
            first_time_ = now;
            first_count_ = count;
        }
        last_time_ = now;
        line_.insert(line_.end(), samples, samples + count);
        levels_.add(samples, count);
        if (feed_.on_heard) heard = levels_.heard();
    }
    wake_.notify_all();
    if (feed_.on_heard) feed_.on_heard(heard);
}

void LinePlayer::finish() {
    Silences::Heard heard;
    {
        std::lock_guard lock(mutex_);
        // Lets wait_to_start and fill go on with what there is, even below the threshold.
        input_done_ = true;
        levels_.finish();
        if (feed_.on_heard) heard = levels_.heard();
    }
    wake_.notify_all();
    if (feed_.on_heard) feed_.on_heard(heard);
}

// The caller holds mutex_. Example: with lead 2400, rate 24000, 48000 expected, a first batch of
// 2400 and 14400 received 1 s later, speed is 12000 and 33600 remain, so the threshold is 2400 +
// (2 - 1) * 33600 * 1.2 = 42720. It falls as samples arrive, and each gap adds one more lead.
uint64_t LinePlayer::threshold_locked() const {
    const uint64_t base = (gaps_ + 1) * lead_;
    const uint64_t received = line_.size();
    const double span = std::chrono::duration<double>(last_time_ - first_time_).count();
    if (expected_ == 0 || received <= first_count_ || span <= 0) return base;
    const double speed = static_cast<double>(received - first_count_) / span;
    if (speed >= static_cast<double>(rate_)) return base;
    const uint64_t remaining = expected_ > received ? expected_ - received : 0;
    return base + static_cast<uint64_t>((static_cast<double>(rate_) / speed - 1.0) * static_cast<double>(remaining) * 1.2);
}

uint64_t LinePlayer::start_threshold() const {
    std::lock_guard lock(mutex_);
    return threshold_locked();
}

double LinePlayer::start_held() const {
    std::lock_guard lock(mutex_);
    return start_held_;
}

uint64_t LinePlayer::silence_samples() const {
    std::lock_guard lock(mutex_);
    return silence_;
}

bool LinePlayer::wait_to_start() {
    std::unique_lock lock(mutex_);
    while (!cancel_->load() && !input_done_) {
        if (line_.size() >= lead_) {
            if (!lead_reached_) {
                // Noted once, so start_held counts just the wait beyond the lead; a line that ends
                // before reaching the lead reports 0.
                lead_reached_ = true;
                lead_time_ = clock_();
            }
            if (line_.size() >= threshold_locked()) break;
        }
        wake_.wait(lock);
    }
    if (lead_reached_) start_held_ = std::chrono::duration<double>(clock_() - lead_time_).count();
    if (cancel_->load() || line_.empty()) return false;
    started_ = true;
    // Until the input is done the true length is unknown, so the larger of the estimate and what
    // has arrived is reported.
    const uint64_t length = input_done_ ? line_.size() : std::max<uint64_t>(expected_, line_.size());
    lock.unlock();
    if (feed_.on_start) feed_.on_start(static_cast<double>(length) / static_cast<double>(rate_));
    return true;
}

LinePlayer::Fill LinePlayer::fill(std::vector<int16_t>& buffer, std::size_t frames, bool queued) {
    std::lock_guard lock(mutex_);
    if (cancel_->load()) return Fill::ended;
    const uint64_t unplayed = line_.size() - played_;
    bool silence = false;
    // Once in a gap, the line resumes at the full threshold or the end of input, not at the first
    // new sample, which would soon run dry again.
    if (in_gap_ && !input_done_ && unplayed < threshold_locked()) {
        silence = true;
    } else {
        in_gap_ = false;
        if (unplayed > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(unplayed, frames));
            buffer.assign(line_.begin() + static_cast<std::ptrdiff_t>(played_),
                          line_.begin() + static_cast<std::ptrdiff_t>(played_ + n));
            played_ += n;
            return Fill::filled;
        }
        if (input_done_) return Fill::ended;
        // A gap begins only when the device has run dry: while it still
        // sounds what it holds, the engine may catch up.
        if (!in_gap_ && queued) return Fill::waiting;
        if (!in_gap_) {
            in_gap_ = true;
            ++gaps_;
        }
        silence = true;
    }
    if (silence) {
        // Silence goes out in pieces of 20 ms, so fill soon looks again for new samples: 480 at a
        // rate of 24000, against 2400 in a full buffer.
        const std::size_t n = std::min<std::size_t>(rate_ / 50, frames);
        buffer.assign(n, 0);
        silence_ += n;
    }
    return Fill::filled;
}

void LinePlayer::play() {
    if (!wait_to_start()) return;
    std::string why;
    std::unique_ptr<AudioOut> out = open_audio_out(static_cast<int>(rate_), "", &why);
    if (!out) {
        // A WAV sink has said why itself.
        if (!why.empty())
            std::cerr << "voice: could not open the audio output \"" << audio_out_device() << "\" (" << why << ")\n";
        failed_ = true;
        return;
    }
    // Each buffer holds a tenth of a second, so the three slots keep at most about 0.3 s of sound
    // ahead.
    const std::size_t frames = std::max<std::size_t>(rate_ / 10, 1);
    struct Slot {
        std::vector<int16_t> samples;
        bool in_use = false;
        uint64_t id = 0;
    };
    std::array<Slot, 3> slots;
    uint64_t next_id = 0;
    bool ended = false;
    for (;;) {
        for (Slot& slot : slots) {
            if (slot.in_use && out->played(slot.id)) slot.in_use = false;
        }
        for (Slot& slot : slots) {
            if (ended) break;
            if (slot.in_use) continue;
            slot.samples.reserve(frames);
            // Worked out anew for each slot, because one submitted a moment ago counts as queued.
            const bool queued = std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.in_use; });
            const Fill filled = fill(slot.samples, frames, queued);
            if (filled == Fill::waiting) break;
            if (filled == Fill::ended) {
                ended = true;
                break;
            }
            if (!out->submit(slot.samples.data(), slot.samples.size())) {
                failed_ = true;
                ended = true;
                break;
            }
            slot.in_use = true;
            slot.id = next_id++;
        }
        const bool busy = std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.in_use; });
        // After the last submit the loop goes on until the slots in use have been played; a cancel
        // leaves at once.
        if (cancel_->load() || (ended && !busy)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (cancel_->load()) out->reset();
    if (!out->finish()) failed_ = true;
}

void LinePlayer::run() {
    play();
    bool was_started = false;
    {
        std::lock_guard lock(mutex_);
        was_started = started_;
        started_ = false;
    }
    // Pairs with on_start: it is also called when the output would not open, but not for a line
    // cut before its start.
    if (was_started && feed_.on_end) feed_.on_end();
}

bool play_whole_line(const std::vector<int16_t>& samples, int rate, const std::atomic<bool>& cancel,
                     const Hooks::Feed& feed, const std::vector<WordSpan>& spans) {
    if (samples.empty() || cancel.load()) return true;
    // A negative rate becomes 0 first, as the cast would make it huge, and the constructor then
    // raises it to 50.
    LinePlayer player(0, samples.size(), static_cast<uint64_t>(std::max(rate, 0)), &cancel);
    player.set_feed(feed);
    if (!spans.empty() && feed.on_words) feed.on_words(spans, true);
    player.push(samples.data(), samples.size());
    // Must come before run: on this single thread nobody could wake a waiting player. With the
    // input done, fill neither waits nor opens a gap.
    player.finish();
    player.run();
    return !player.failed();
}

}  // namespace ostrevane
