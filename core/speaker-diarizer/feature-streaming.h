#pragma once

// Feature frames from audio that arrives in pieces. StreamingFeature keeps
// only the samples later frames still need, computes each frame as soon as
// all its samples are there, and so gives the same frames however the audio
// is split. input_finished() adds the partial frames the framing allows.

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/speaker-diarizer/feature-fbank.h"
#include "core/speaker-diarizer/feature-frames.h"

namespace ostrevane {

// The kept frames, oldest first, addressed by their overall index.
class FrameQueue {
public:
    explicit FrameQueue(int32_t capacity = -1) : capacity_(capacity) {}

    void push_back(std::vector<float>&& frame) {
        if (capacity_ >= 0 && static_cast<int32_t>(frames_.size()) == capacity_) {
            if (frames_.empty()) return;
            frames_.pop_front();
            ++first_index_;
        }
        frames_.push_back(std::move(frame));
    }
    // Throws std::out_of_range outside the kept frames.
    const std::vector<float>& at(int32_t index) const {
        const int64_t pos = static_cast<int64_t>(index) - first_index_;
        if (pos < 0 || pos >= static_cast<int64_t>(frames_.size())) {
            throw std::out_of_range("frame " + std::to_string(index) + " is not available (kept: " +
                                    std::to_string(first_index_) + " to " +
                                    std::to_string(first_index_ + static_cast<int64_t>(frames_.size())) + ")");
        }
        return frames_[static_cast<size_t>(pos)];
    }
    int32_t size() const { return static_cast<int32_t>(frames_.size()); }
    int32_t first_index() const { return first_index_; }
    void discard_frames(int32_t n) {
        for (int32_t i = 0; i < n && !frames_.empty(); ++i) {
            frames_.pop_front();
            ++first_index_;
        }
    }

private:
    std::deque<std::vector<float>> frames_;
    int32_t capacity_;
    int32_t first_index_ = 0;
};

// Computer: Options type, frame_options(), dim(), need_raw_log_energy() and
// compute(raw_log_energy, warp, frame buffer, out).
template <class Computer>
class StreamingFeature {
public:
    using Options = typename Computer::Options;

    explicit StreamingFeature(const Options& opts)
        : computer_(opts), window_((check_frame_options(computer_.frame_options()), computer_.frame_options())) {}

    // The sample rate is not read; the samples must be at the framing's rate.
    void accept_waveform(float sampling_rate, const float* samples, int32_t count) {
        (void)sampling_rate;
        if (count <= 0) return;
        remainder_.insert(remainder_.end(), samples, samples + count);
        compute_features();
    }
    void input_finished() {
        input_finished_ = true;
        compute_features();
    }
    int32_t num_frames_ready() const { return queue_.first_index() + queue_.size(); }
    // Throws std::out_of_range for a frame not computed or already dropped.
    const float* get_frame(int32_t frame) const { return queue_.at(frame).data(); }
    bool is_last_frame(int32_t frame) const { return input_finished_ && frame == num_frames_ready() - 1; }
    int32_t dim() const { return computer_.dim(); }
    float frame_shift_in_seconds() const { return computer_.frame_options().frame_shift_ms / 1000.0f; }
    void discard_frames(int32_t n) { queue_.discard_frames(n); }

    // The buffered samples and the overall index of the first of them.
    const std::vector<float>& remainder() const { return remainder_; }
    int64_t waveform_offset() const { return waveform_offset_; }

private:
    void compute_features() {
        const FrameOptions& fo = computer_.frame_options();
        const int32_t old_frames = num_frames_ready();
        const int32_t new_frames =
            num_frames(waveform_offset_ + static_cast<int64_t>(remainder_.size()), fo, input_finished_);
        const bool need_energy = computer_.need_raw_log_energy();
        for (int32_t f = old_frames; f < new_frames; ++f) {
            std::fill(frame_.begin(), frame_.end(), 0.0f);
            float raw_log_energy = 0.0f;
            extract_frame(waveform_offset_, remainder_, f, fo, window_, frame_,
                          need_energy ? &raw_log_energy : nullptr);
            std::vector<float> feature(computer_.dim(), 0.0f);
            computer_.compute(raw_log_energy, 1.0f, frame_, feature.data());
            queue_.push_back(std::move(feature));
        }
        const int64_t next = first_sample_of_frame(new_frames, fo);
        const int64_t discard = next - waveform_offset_;
        if (discard > 0) {
            if (static_cast<int64_t>(remainder_.size()) - discard < 1) {
                waveform_offset_ += static_cast<int64_t>(remainder_.size());
                remainder_.clear();
            } else {
                remainder_.erase(remainder_.begin(), remainder_.begin() + discard);
                waveform_offset_ += discard;
            }
        }
    }

    Computer computer_;
    WindowFunction window_;
    FrameQueue queue_{-1};
    int64_t waveform_offset_ = 0;
    std::vector<float> remainder_;
    std::vector<float> frame_;
    bool input_finished_ = false;
};

using StreamingFbank = StreamingFeature<FbankFrameComputer>;

}  // namespace ostrevane
