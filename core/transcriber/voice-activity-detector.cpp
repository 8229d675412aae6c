/*
 * Turns a run of audio into segments by carrying a small state machine from window to window.
 * Audio is brought to 16000 Hz, cut into windows of hop_size_ samples with the remainder kept for
 * the next call, and each window is scored, averaged with its predecessors and compared with the
 * threshold. in_speech_ remembers the previous verdict, so the pair of old and new verdicts
 * decides whether a segment opens, grows or closes. Times come from total_samples_, which counts
 * processed windows and not samples still pending. start must come before process_audio, which
 * ignores audio while inactive.
 */
#include "core/transcriber/voice-activity-detector.h"

#include "core/ostrevane-utils/audio-utils.h"
#include "core/ostrevane-utils/debug-utils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

constexpr float kSampleRate = 16000.0f;

void reset_state(SileroStreamState& state) {
    state.state.assign(256, 0.0f);
    state.context.assign(64, 0.0f);
}

// "%f" of the largest float needs 46 characters, so 64 bytes hold any value; 1.5 gives "1.500000".
std::string format_float(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f", value);
    return buffer;
}

}  // namespace

std::string VoiceActivitySegment::to_string() const {
    return "VoiceActivitySegment(start_time=" + format_float(start_time) + ", end_time=" + format_float(end_time) +
           ", is_complete=" + (is_complete ? "1" : "0") + ")" + ", audio_data=" + float_vector_stats(audio_data);
}

VoiceActivityDetector::VoiceActivityDetector(SileroVAD& model, const VadSettings& settings)
    : VoiceActivityDetector(model, settings.threshold, settings.window_count, settings.hop_size,
                            settings.look_behind_sample_count, settings.max_segment_samples) {}

VoiceActivityDetector::VoiceActivityDetector(SileroVAD& model, float threshold, int32_t window_count,
                                             int32_t hop_size, uint64_t look_behind_sample_count,
                                             uint64_t max_segment_samples)
    : threshold_(threshold),
      window_count_(window_count),
      hop_size_(hop_size),
      look_behind_sample_count_(look_behind_sample_count),
      max_segment_samples_(max_segment_samples),
      model_(model) {
    // The ring copy in process_window wraps at most once, which holds only while a window fits
    // into the look-behind buffer. A window count of 0 would make the average divide by zero.
    // hop_size is tested for being positive before the cast, so a negative value never reaches it.
    if (window_count < 1 || hop_size < 1 || hop_size > 512 ||
        look_behind_sample_count < static_cast<uint64_t>(hop_size))
        throw std::invalid_argument("VoiceActivityDetector: window count " + std::to_string(window_count) +
                                    ", hop " + std::to_string(hop_size) + " and look-behind " +
                                    std::to_string(look_behind_sample_count) + " are outside the detector's limits");
    if (!model_.is_loaded())
        throw std::runtime_error(
            "VoiceActivityDetector: the voice activity model could not be opened, so no speech could be detected");
    reset_state(silero_state_);
    probabilities_.assign(static_cast<size_t>(window_count), 0.0f);
    look_behind_buffer_.assign(look_behind_sample_count, 0.0f);
    window_.resize(static_cast<size_t>(hop_size));
}

// The look-behind ring and its position are left as they are: with total_samples_ back at 0, an
// opening segment takes no more samples than this run has delivered, so older audio is not read.
void VoiceActivityDetector::start() {
    active_ = true;
    reset_state(silero_state_);
    total_samples_ = 0;
    segments_.clear();
    segment_audio_.clear();
    pending_audio_.clear();
    std::fill(probabilities_.begin(), probabilities_.end(), 0.0f);
    probability_index_ = 0;
    in_speech_ = false;
}

void VoiceActivityDetector::process_audio(const float* samples, size_t count, int32_t sample_rate) {
    if (!active_) return;
    // Flags are cleared before the rate check, so a call that throws on its rate, or completes no
    // window, reports no segment as updated.
    for (VoiceActivitySegment& segment : segments_) segment.just_updated = false;

    if (sample_rate <= 0)
        throw std::invalid_argument("VoiceActivityDetector: the sample rate must be above 0, not " +
                                    std::to_string(sample_rate));
    std::vector<float> converted;
    const float* input = samples;
    size_t input_count = samples == nullptr ? 0 : count;
    if (sample_rate != 16000 && input_count > 0) {
        converted = resample_audio(std::vector<float>(samples, samples + input_count), static_cast<float>(sample_rate),
                                   kSampleRate);
        input = converted.data();
        input_count = converted.size();
    }

    const size_t hop = static_cast<size_t>(hop_size_);
    // Complete the window that the previous call left unfinished.
    size_t used = 0;
    // pending_audio_ is shorter than one hop between calls, so the subtraction cannot wrap. With a
    // hop of 512, 200 samples pending and 1000 arriving, 312 complete the first window, 512 form
    // the second and 176 are left pending.
    if (!pending_audio_.empty()) {
        const size_t take = std::min(hop - pending_audio_.size(), input_count);
        pending_audio_.insert(pending_audio_.end(), input, input + take);
        used = take;
        if (pending_audio_.size() < hop) return;
        process_window(pending_audio_.data(), hop);
        pending_audio_.clear();
    }
    while (input_count - used >= hop) {
        process_window(input + used, hop);
        used += hop;
    }
    pending_audio_.assign(input + used, input + input_count);
}

void VoiceActivityDetector::process_window(const float* window, size_t n) {
    // Counted before anything else, so the times below include this window.
    total_samples_ += n;

    // The look-behind buffer is a ring: look_behind_next_ is where the oldest
    // sample sits and the next window goes.
    const size_t capacity = look_behind_buffer_.size();
    const size_t first = std::min(n, capacity - look_behind_next_);
    std::memcpy(look_behind_buffer_.data() + look_behind_next_, window, first * sizeof(float));
    std::memcpy(look_behind_buffer_.data(), window + first, (n - first) * sizeof(float));
    look_behind_next_ = (look_behind_next_ + n) % capacity;

    // A threshold of 0 or less skips the model, and the fixed average of 1 then counts as speech.
    float average = 1.0f;
    if (threshold_ > 0.0f) {
        float probability = 0.0f;
        std::memcpy(window_.data(), window, n * sizeof(float));
        {
            // Held for the model run alone, so detectors on other threads can take turns between
            // windows.
            std::lock_guard<std::mutex> lock(silero_vad_mutex());
            model_.predict(window_, silero_state_, &probability, nullptr);
        }
        probabilities_[static_cast<size_t>(probability_index_)] = probability;
        probability_index_ = (probability_index_ + 1) % window_count_;
        float sum = 0.0f;
        for (float p : probabilities_) sum += p;
        // The divisor is the full count even while the ring still holds zeros from start, so
        // opening lags: with a count of 4, a threshold of 0.5 and probabilities of 0.9, the
        // averages run 0.225, 0.45, 0.675 and the third window opens the segment.
        average = sum / static_cast<float>(window_count_);
    }

    if (max_segment_samples_ != 0) {
        // Past two thirds of the limit the average is scaled down, so a long
        // segment closes at the first window that finds it that long.
        const uint64_t cut = std::max<uint64_t>(2 * max_segment_samples_ / 3, 1);
        // The length excludes the current window. With a limit of 24000 the cut is 16000; at a
        // length of 16384 the factor is 384 / 16000 = 0.024, so even an average of 1 falls below a
        // threshold of 0.5.
        const uint64_t length = segment_audio_.size();
        if (length > cut) average = average * static_cast<float>(length - cut) / static_cast<float>(cut);
    }

    const bool speech = average > threshold_;
    if (speech && !in_speech_) {
        // k is at least one window, so the opening window is already among these samples and is
        // not appended again. Opening at sample 16000 with k = 4000 gives a start of 0.75 s and an
        // end of 1 s.
        const uint64_t k = std::min<uint64_t>(total_samples_, look_behind_sample_count_);
        // The newest k samples of the ring, oldest first.
        const size_t capacity = look_behind_buffer_.size();
        // Adding the capacity first keeps the unsigned subtraction from wrapping. With capacity
        // 10, next position 3 and k = 5, begin is 8: two samples come from the end, then three
        // from the front.
        const size_t begin = (look_behind_next_ + capacity - static_cast<size_t>(k)) % capacity;
        const size_t first = std::min(static_cast<size_t>(k), capacity - begin);
        segment_audio_.assign(look_behind_buffer_.begin() + static_cast<std::ptrdiff_t>(begin),
                              look_behind_buffer_.begin() + static_cast<std::ptrdiff_t>(begin + first));
        segment_audio_.insert(segment_audio_.end(), look_behind_buffer_.begin(),
                              look_behind_buffer_.begin() + static_cast<std::ptrdiff_t>(k - first));
        VoiceActivitySegment segment;
        segment.audio_data = segment_audio_;
        segment.start_time = static_cast<float>(total_samples_) / kSampleRate - static_cast<float>(k) / kSampleRate;
        segment.end_time = static_cast<float>(total_samples_) / kSampleRate;
        segment.just_updated = true;
        segments_.push_back(std::move(segment));
    } else if (speech) {
        segment_audio_.insert(segment_audio_.end(), window, window + n);
        VoiceActivitySegment& segment = segments_.back();
        // The open segment's audio equals segment_audio; appending keeps it so
        // without copying the whole segment at every window.
        if (segment.audio_data.size() + n == segment_audio_.size())
            segment.audio_data.insert(segment.audio_data.end(), window, window + n);
        else
            segment.audio_data = segment_audio_;
        segment.end_time = static_cast<float>(total_samples_) / kSampleRate;
        // Reopens a segment that stop had closed, when process_audio_and_close brings more speech.
        segment.is_complete = false;
        segment.just_updated = true;
    } else if (in_speech_) {
        // The window that ends the speech still belongs to the segment, in both its audio and its
        // end time.
        segment_audio_.insert(segment_audio_.end(), window, window + n);
        close_segment();
        segment_audio_.clear();
    }
    in_speech_ = speech;
}

// Copies segment_audio_ and leaves in_speech_ alone, so closing the same segment twice gives the
// same audio and times.
void VoiceActivityDetector::close_segment() {
    if (segments_.empty()) return;
    VoiceActivitySegment& segment = segments_.back();
    segment.audio_data = segment_audio_;
    segment.end_time = static_cast<float>(total_samples_) / kSampleRate;
    segment.is_complete = true;
    segment.just_updated = true;
}

void VoiceActivityDetector::deactivate() { active_ = false; }

// in_speech_ and segment_audio_ survive, so a later process_audio_and_close continues this segment
// or closes it again, marking it as updated.
void VoiceActivityDetector::stop() {
    active_ = false;
    if (in_speech_) close_segment();
}

void VoiceActivityDetector::process_audio_and_close(const float* samples, size_t count, int32_t sample_rate) {
    // process_audio returns at once while inactive, so the detector is switched on just for this
    // call. If it throws, the detector ends inactive and an open segment is not closed.
    active_ = true;
    try {
        if (samples != nullptr && count != 0)
            process_audio(samples, count, sample_rate);
        else
            for (VoiceActivitySegment& segment : segments_) segment.just_updated = false;
    } catch (...) {
        active_ = false;
        throw;
    }
    active_ = false;
    if (in_speech_) close_segment();
}

void VoiceActivityDetector::release_completed_audio() {
    for (VoiceActivitySegment& segment : segments_)
        if (segment.is_complete) std::vector<float>().swap(segment.audio_data);
}

uint64_t VoiceActivityDetector::completed_audio_bytes() const {
    uint64_t bytes = 0;
    for (const VoiceActivitySegment& segment : segments_)
        if (segment.is_complete) bytes += 4 * segment.audio_data.size();
    return bytes;
}

// Counts the samples in the segments alone; the working copy in segment_audio_, the ring and the
// pending samples are left out.
uint64_t VoiceActivityDetector::audio_bytes() const {
    uint64_t bytes = 0;
    for (const VoiceActivitySegment& segment : segments_) bytes += 4 * segment.audio_data.size();
    return bytes;
}

std::string VoiceActivityDetector::to_string() const {
    std::string out = "VoiceActivityDetector(segments=[";
    for (const VoiceActivitySegment& segment : segments_) out += segment.to_string() + ", ";
    return out + "])";
}
