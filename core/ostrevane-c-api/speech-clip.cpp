/*
 * Picks the stretch of a recording that holds the most detected speech, and fits a time window to
 * the words of a transcript. find_speech_clip resamples its input, has detect_speech turn it into
 * speech segments, then slides a window of fixed length over them and scores each position with
 * speech_within. refine_clip_window works on times and words alone, and the two share no state.
 */
#include "core/ostrevane-c-api/speech-clip.h"

#include "core/ostrevane-utils/audio-utils.h"
#include "core/transcriber/voice-activity-detector.h"

#include <algorithm>
#include <cmath>

namespace ostrevane_api {

namespace {

constexpr float kSlack = 1e-6f;      // seconds
constexpr float kWindowStep = 0.1f;  // seconds

struct Segment {
    float start;
    float end;
};

std::vector<Segment> detect_speech(const std::vector<float>& samples, float threshold) {
    VoiceActivityDetector detector(shared_silero_vad(), threshold, 32, 512, 4096, 240000);
    detector.start();
    detector.process_audio(samples.data(), samples.size(), kClipSampleRate);
    detector.stop();
    std::vector<Segment> segments;
    for (const VoiceActivitySegment& segment : detector.segments())
        if (segment.end_time > segment.start_time) segments.push_back({segment.start_time, segment.end_time});
    return segments;
}

// Adds up each segment's overlap with the window; a segment apart from it gives a negative
// difference, which the outer max turns into 0. Segments 1 to 3 and 4 to 6 against a window 2 to 5
// give 1 + 1 = 2 seconds.
float speech_within(const std::vector<Segment>& segments, float start, float end) {
    float total = 0.0f;
    for (const Segment& segment : segments)
        total += std::max(0.0f, std::min(end, segment.end) - std::max(start, segment.start));
    return total;
}

}  // namespace

FoundClip find_speech_clip(const float* samples, size_t count, int32_t sample_rate,
                           const ClipParameters& parameters) {
    FoundClip result;
    // The duration test is written as a negation so that NaN is refused too.
    if (samples == nullptr || count == 0 || sample_rate < 1 || !(parameters.clip_duration > 0.0f)) return result;
    const std::vector<float> audio = resample_audio(std::vector<float>(samples, samples + count),
                                                    static_cast<float>(sample_rate), kClipSampleRate);
    const size_t n = audio.size();
    const long clip = std::lround(parameters.clip_duration * kClipSampleRate);
    if (clip < 0 || n < static_cast<size_t>(clip)) return result;

    const std::vector<Segment> segments = detect_speech(audio, parameters.vad_threshold);
    if (segments.empty()) return result;

    const float total = static_cast<float>(n) / kClipSampleRate;
    const float span = total - parameters.clip_duration;
    float best = 0.0f;
    float best_start = 0.0f;
    if (span >= 0.0f) {
        // The slack keeps a quotient just under a whole number from losing the last window. With 5
        // s of audio and a 4 s clip, span is 1 and last is 10, so eleven starts from 0.0 to 1.0
        // are scored.
        const auto last = static_cast<long>(std::trunc((span + kSlack) / kWindowStep));
        for (long k = 0; k <= last; ++k) {
            const float start = static_cast<float>(k) * kWindowStep;
            const float score = speech_within(segments, start, start + parameters.clip_duration);
            // Strictly greater, so a tie stays with the earlier start.
            if (score > best) {
                best = score;
                best_start = start;
            }
        }
    }
    // Set before the minimum is checked, so a caller whose clip is refused still learns the best
    // window and its speech.
    result.start = best_start;
    result.speech = best;
    if (parameters.minimum_speech > best) return result;

    const size_t clip_samples = static_cast<size_t>(clip);
    size_t first = static_cast<size_t>(std::max(0L, std::lround(best_start * kClipSampleRate)));
    first = std::min(first, n - clip_samples);
    size_t last = first + clip_samples;
    if (parameters.tail_pad > 0.0f)
        last = std::min(n, last + static_cast<size_t>(std::lround(parameters.tail_pad * kClipSampleRate)));
    result.samples.assign(audio.begin() + static_cast<std::ptrdiff_t>(first),
                          audio.begin() + static_cast<std::ptrdiff_t>(last));
    result.start = static_cast<float>(first) / kClipSampleRate;
    result.found = true;
    return result;
}

ClipWindow refine_clip_window(float start, float duration, const std::vector<TimedWord>& words, float budget,
                              float pad) {
    const float window_end = start + duration;
    const ClipWindow unchanged{start, window_end, {}};
    if (!(duration > 0.0f) || budget < 0.0f || pad < 0.0f) return unchanged;
    const float limit = window_end + budget;

    std::vector<const TimedWord*> candidates;
    // A candidate only has to start inside the window; its end may run into the budget. First and
    // last candidate mean their position in words, not their times.
    for (const TimedWord& word : words)
        if (!word.text.empty() && word.start < word.end && start <= word.start && word.start < window_end)
            candidates.push_back(&word);
    while (!candidates.empty() && candidates.back()->end + pad > limit + kSlack) candidates.pop_back();
    if (candidates.empty()) return unchanged;

    // Begin after any word that straddles the first candidate's start.
    float begin = candidates.front()->start;
    // A word that outlasts the first candidate is passed over, so begin stays before that
    // candidate's end.
    for (const TimedWord& word : words)
        if (word.start < begin && begin < word.end && word.end < candidates.front()->end) begin = word.end;
    const float new_start = std::max(start, begin);

    // The cut after the last word, moved out of any word it falls in: past
    // it when it fits within the limit, else back to its start. A cut moved
    // back to a word's start never passes that start again, so the loop ends
    // with the window closing before that word.
    float cut = candidates.back()->end + pad;
    float ceiling = limit;
    float end = 0.0f;
    // With a window 0 to 4, budget 0.5 and pad 0.1, take words 3.0 to 3.95 and 3.98 to 4.45. The
    // second needs 4.55, over the limit of 4.5, and is dropped. The cut starts at 4.05, inside
    // that word, so it falls back to 3.98, and the ceiling holds it there when the next pass adds
    // the pad again.
    for (;;) {
        bool changed = false;
        for (const TimedWord& word : words) {
            if (!(word.start + kSlack < cut && cut + kSlack < word.end)) continue;
            if (word.end + pad > limit + kSlack) {
                cut = word.start;
                ceiling = std::min(ceiling, word.start);
                changed = true;
            } else if (word.end + pad > cut + kSlack) {
                const float extended = std::min(word.end + pad, ceiling);
                if (extended > cut) {
                    cut = extended;
                    changed = true;
                }
            }
        }
        end = std::min(cut, limit);
        while (!candidates.empty() && candidates.back()->end > end + kSlack) {
            candidates.pop_back();
            changed = true;
        }
        if (candidates.empty()) return unchanged;
        if (!changed) break;
        cut = std::min({std::max(candidates.back()->end + pad, end), limit, ceiling});
    }

    if (!(new_start < end)) return unchanged;
    std::vector<const TimedWord*> inside;
    // Searches all the words again, not just the candidates, since the cut may have moved past a
    // word that starts after the old window end.
    for (const TimedWord& word : words)
        if (!word.text.empty() && word.start + kSlack >= new_start && word.end <= end + kSlack)
            inside.push_back(&word);
    std::stable_sort(inside.begin(), inside.end(),
                     [](const TimedWord* a, const TimedWord* b) { return a->start < b->start; });
    std::string text;
    for (const TimedWord* word : inside) {
        if (!text.empty()) text += ' ';
        text += word->text;
    }
    if (text.empty()) return unchanged;
    return {new_start, end, text};
}

}  // namespace ostrevane_api
