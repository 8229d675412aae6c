/*
 * Gathers samples into 20 ms frames, keeps one dB level per full frame, and scans those levels for
 * quiet runs when heard is called. The threshold follows the loudest frame so far, so an early
 * answer may change as the line grows.
 */
#include "app/voice/silences.h"

#include <algorithm>
#include <cmath>

namespace ostrevane {

namespace {

constexpr double kFrameSeconds = 0.02;
constexpr std::size_t kMinPauseFrames = 13;  // 0.26 s

}  // namespace

// A rate below 50 is raised to 50, which still gives a frame of one sample; 24000 gives 480.
Silences::Silences(int64_t rate)
    : frame_(static_cast<uint64_t>(static_cast<double>(std::max<int64_t>(rate, 50)) * kFrameSeconds)) {}

void Silences::add(const int16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const double s = samples[i] / 32768.0;
        sum_ += s * s;
        if (++count_ < frame_) continue;
        const float level = static_cast<float>(20.0 * std::log10(std::sqrt(sum_ / static_cast<double>(frame_)) + 1e-9));
        levels_.push_back(level);
        peak_ = std::max(peak_, level);
        sum_ = 0.0;
        count_ = 0;
    }
}

Silences::Heard Silences::heard() const {
    Heard h;
    const std::size_t n = levels_.size();
    h.seconds = static_cast<double>(n) * kFrameSeconds;
    h.final = finished_;
    // A peak of -20 dB would give -35 and is held to -36; a peak of -40 gives -45, not -55.
    const float threshold = std::clamp(peak_ - 15.0f, -45.0f, -36.0f);
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (levels_[i] < threshold) {
            ++run;
            continue;
        }
        if (run >= kMinPauseFrames)
            h.silences.emplace_back(static_cast<double>(i - run) * kFrameSeconds, static_cast<double>(i) * kFrameSeconds);
        run = 0;
    }
    if (run > 0) h.end_of_speech = static_cast<double>(n - run) * kFrameSeconds;
    if (finished_ && run >= kMinPauseFrames) h.silences.emplace_back(h.end_of_speech, h.seconds);
    return h;
}

}  // namespace ostrevane
