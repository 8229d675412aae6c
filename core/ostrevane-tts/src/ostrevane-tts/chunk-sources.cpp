/*
 * Cuts an utterance into audio pieces in three ways: the whole text at once, exact frame ranges
 * laid end to end, or overlapping decoded slices blended at the joins. begin_utterance does the
 * planning and resets the cursor; next_chunk makes one piece a call and moves on. The blended
 * source plans through cut_cost_curve, plan_chunk_slices and build_slice_ranges in that order,
 * then holds back the end of a piece in carry_ until the next call blends over it.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/chunk-sources.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace ostrevane_tts {

namespace {

// lround of x limited to [-cap, cap]; a NaN gives 0.
int64_t round_within(double x, int64_t cap) {
    if (std::isnan(x)) return 0;
    if (x >= static_cast<double>(cap)) return cap;
    if (x <= -static_cast<double>(cap)) return -cap;
    return static_cast<int64_t>(std::lround(x));
}

// Far beyond any sample count, small enough to add without overflow.
constexpr int64_t kRoundCap = int64_t{1} << 40;

// Averages pairs when the curve holds two values a frame; a shorter curve is read as one value a
// frame, with 0 where it ends early. For 3 frames, {1, 3, 5, 7, 2, 4} gives {2, 6, 3} and {1, 3}
// gives {1, 3, 0}.
std::vector<double> per_frame(const std::vector<float>& curve, int32_t frames) {
    const size_t count = static_cast<size_t>(frames);
    std::vector<double> values(count, 0.0);
    if (curve.size() >= 2 * count) {
        for (size_t i = 0; i < count; ++i) values[i] = (curve[2 * i] + curve[2 * i + 1]) * 0.5f;
    } else {
        for (size_t i = 0; i < std::min(curve.size(), count); ++i) values[i] = curve[i];
    }
    // One NaN left in would spread through the mean to the deviation, and standardise would then
    // flatten the whole curve to 0.
    for (double& value : values) {
        if (std::isnan(value)) value = 0.0;
    }
    return values;
}

// Scales the values in place to mean 0 and deviation 1: {1, 3} becomes {-1, 1}. A flat curve, or
// one with an infinite value, becomes all 0 and so has no say in where a cut falls.
void standardise(std::vector<double>& values) {
    double sum = 0.0;
    for (double value : values) sum += value;
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0.0;
    for (double value : values) squares += (value - mean) * (value - mean);
    const double deviation = std::sqrt(squares / static_cast<double>(values.size()));
    for (double& value : values) value = deviation < 1e-9 || !std::isfinite(deviation) ? 0.0 : (value - mean) / deviation;
}

}  // namespace

WholeUtteranceChunkSource::WholeUtteranceChunkSource(WholeUtteranceFunction whole, int32_t rate)
    : whole_(std::move(whole)), rate_(rate) {}

void WholeUtteranceChunkSource::begin_utterance(std::string_view text) {
    text_ = std::string(text);
    has_text_ = !text_.empty();
}

std::vector<float> WholeUtteranceChunkSource::next_chunk() {
    if (!has_text_) return {};
    has_text_ = false;
    return whole_ ? whole_(text_) : std::vector<float>{};
}

ExactSliceChunkSource::ExactSliceChunkSource(std::function<int(std::string_view)> count, FrameRangeFunction slice,
                                             WholeUtteranceFunction whole, const ChunkPolicyOptions& policy,
                                             int32_t units_per_second, int32_t rate)
    : count_(std::move(count)),
      slice_(std::move(slice)),
      whole_(std::move(whole)),
      policy_(policy),
      units_per_second_(units_per_second),
      rate_(rate) {}

void ExactSliceChunkSource::begin_utterance(std::string_view text) {
    cuts_.clear();
    next_index_ = 0;
    fallback_text_.clear();
    if (!count_ || !slice_ || text.empty()) return;
    const int units = count_(text);
    if (units > 0) {
        // With no curve the cuts fall exactly on the target lengths: 100 units at 25 a second with
        // the default policy give 15, then 30 more, then the rest, so cuts_ is {0, 15, 45, 100}.
        cuts_ = plan_chunk_slices({}, units, units_per_second_, policy_);
    } else if (whole_) {
        fallback_text_ = std::string(text);
    }
}

std::vector<float> ExactSliceChunkSource::next_chunk() {
    if (!fallback_text_.empty()) {
        // begin_utterance sets fallback_text_ only when whole_ is set, so the call below needs no
        // check.
        const std::string text = std::move(fallback_text_);
        fallback_text_.clear();
        return whole_(text);
    }
    // cuts_ holds boundaries, so four cuts make three chunks. Adding 1 on the left keeps the test
    // right for an empty cuts_, where size() - 1 would wrap round.
    if (next_index_ + 1 < cuts_.size()) {
        const int32_t begin = cuts_[next_index_];
        const int32_t end = cuts_[next_index_ + 1];
        next_index_ += 1;
        return slice_(begin, end);
    }
    return {};
}

bool ExactSliceChunkSource::has_more() const { return !fallback_text_.empty() || next_index_ + 1 < cuts_.size(); }

SlicedDecodeChunkSource::SlicedDecodeChunkSource(std::function<Prosody(std::string_view)> prosody,
                                                 FrameRangeFunction decode, WholeUtteranceFunction whole,
                                                 const ChunkPolicyOptions& policy, int32_t samples_per_frame,
                                                 int32_t rate)
    : prosody_(std::move(prosody)),
      decode_(std::move(decode)),
      whole_(std::move(whole)),
      policy_(policy),
      samples_per_frame_(samples_per_frame),
      rate_(rate) {}

void SlicedDecodeChunkSource::begin_utterance(std::string_view text) {
    slices_.clear();
    carry_.clear();
    fallback_text_.clear();
    next_index_ = 0;
    if (!prosody_ || !decode_ || text.empty()) return;
    const Prosody p = prosody_(text);
    if (p.frames < 1) {
        if (whole_) fallback_text_ = std::string(text);
        return;
    }
    const int32_t fps = samples_per_frame_ > 0 ? rate_ / samples_per_frame_ : 0;
    const std::vector<float> curve = cut_cost_curve(p.f0, p.n, p.frames);
    const std::vector<int32_t> cuts = plan_chunk_slices(curve, p.frames, fps, policy_);
    slices_ = build_slice_ranges(cuts, p.frames, samples_per_frame_, rate_, policy_);
}

std::vector<float> SlicedDecodeChunkSource::next_chunk() {
    if (!fallback_text_.empty()) {
        const std::string text = std::move(fallback_text_);
        fallback_text_.clear();
        return whole_(text);
    }
    if (next_index_ >= slices_.size()) return {};
    const SliceRange s = slices_[next_index_];
    next_index_ += 1;

    const std::vector<float> audio = decode_(s.start_frame, s.end_frame);
    // The decoded audio starts at start_frame, so the leading context is trimmed by offsets from
    // base. With 600 samples a frame, start frame 15 and start sample 14100, base is 9000 and lo
    // is 5100.
    const int64_t base = static_cast<int64_t>(s.start_frame) * samples_per_frame_;
    const uint64_t lo = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(s.start_sample) - base));
    const uint64_t hi = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(s.end_sample) - base));
    std::vector<float> piece;
    if (lo < audio.size())
        piece.assign(audio.begin() + static_cast<std::ptrdiff_t>(lo),
                     audio.begin() + static_cast<std::ptrdiff_t>(std::max(lo, std::min<uint64_t>(hi, audio.size()))));

    std::vector<float> out = std::move(carry_);
    carry_.clear();
    const uint64_t fade = out.size();
    crossfade_append(out, piece, fade);
    // The slice runs past its cut and the next starts before it, so the held-back samples cover
    // the stretch the next piece opens with. The last slice holds nothing back, or the utterance
    // would lose its end.
    if (next_index_ < slices_.size()) {
        const uint64_t overlap =
            static_cast<uint64_t>(std::max<int64_t>(0, round_within(static_cast<float>(rate_) * policy_.overlap_s, kRoundCap)));
        const uint64_t keep = std::min<uint64_t>(overlap, out.size());
        carry_.assign(out.end() - static_cast<std::ptrdiff_t>(keep), out.end());
        out.resize(out.size() - keep);
    }
    return out;
}

bool SlicedDecodeChunkSource::has_more() const { return !fallback_text_.empty() || next_index_ < slices_.size(); }

std::vector<int32_t> plan_chunk_slices(const std::vector<float>& curve, int32_t frames, int32_t frames_per_second,
                                       const ChunkPolicyOptions& policy) {
    if (frames < 1 || frames_per_second < 1) return {0, std::max(frames, 0)};
    const int64_t n = frames;
    const int64_t window =
        std::max<int64_t>(0, round_within(static_cast<float>(frames_per_second) * policy.cut_search_s, n));
    // Written so that a NaN growth also counts as 1.
    const double growth = policy.growth >= 1.0f ? static_cast<double>(policy.growth) : 1.0;
    std::vector<int32_t> cuts = {0};
    int64_t last = 0;
    double length = static_cast<double>(
        std::max<int64_t>(1, round_within(static_cast<float>(frames_per_second) * policy.first_chunk_s, n)));
    int64_t target = std::max<int64_t>(1, round_within(length, n));
    const bool use_curve = curve.size() == static_cast<size_t>(frames);
    while (target < n) {
        int64_t cut = target;
        if (use_curve) {
            // A searched cut lies at least 2 frames after the last one and leaves at least 3 at
            // the end. With the last cut at 24, target 72, window 8 and 200 frames, frames 64 to
            // 80 are compared.
            const int64_t lo = std::max(last + 2, target - window);
            const int64_t hi = std::min(target + window + 1, n - 2);
            int64_t best = -1;
            for (int64_t i = lo; i < hi; ++i) {
                const float value = curve[static_cast<size_t>(i)];
                // A NaN taken as best would stay, since no later value compares below it.
                if (std::isnan(value)) continue;
                if (best < 0 || value < curve[static_cast<size_t>(best)]) best = i;
            }
            if (best >= 0) cut = best;
        }
        if (cut <= last) break;
        cuts.push_back(static_cast<int32_t>(cut));
        // length stays unrounded so that rounding errors do not build up: 15 at growth 1.5 goes to
        // 22.5 and 33.75, used as 23 and 34. The next target counts from the cut really made, not
        // from the one aimed at.
        length *= growth;
        target = cut + std::max<int64_t>(1, round_within(length, n));
        last = cut;
    }
    cuts.push_back(frames);
    return cuts;
}

std::vector<float> cut_cost_curve(const std::vector<float>& f0, const std::vector<float>& n, int32_t frames) {
    if (frames < 1) return {};
    std::vector<double> pitch = per_frame(f0, frames);
    std::vector<double> energy = per_frame(n, frames);
    // Limited after averaging and before standardising, so a few very high frames cannot stretch
    // the deviation and flatten the rest.
    for (double& value : pitch) value = std::min(value, 200.0);
    for (double& value : energy) value = std::fabs(value);
    standardise(pitch);
    standardise(energy);
    std::vector<float> curve(static_cast<size_t>(frames));
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<float>(0.5 * pitch[i] + energy[i]);
    return curve;
}

std::vector<SliceRange> build_slice_ranges(const std::vector<int32_t>& cuts, int32_t frames,
                                           int32_t samples_per_frame, int32_t sample_rate,
                                           const ChunkPolicyOptions& policy) {
    if (cuts.size() < 2 || frames < 1 || samples_per_frame < 1) return {};
    const int64_t p = samples_per_frame;
    const int64_t total = static_cast<int64_t>(frames) * p;
    const int64_t overlap =
        std::max<int64_t>(0, round_within(static_cast<float>(sample_rate) * policy.overlap_s, kRoundCap));
    const int64_t half = overlap / 2;
    const int64_t context = std::max<int32_t>(0, policy.context_frames);
    std::vector<SliceRange> slices;
    slices.reserve(cuts.size() - 1);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int64_t a = cuts[i];
        const int64_t b = cuts[i + 1];
        SliceRange s;
        const int64_t start = a * p <= half ? 0 : a * p - half;
        const int64_t end = std::min(b * p + half, total);
        s.start_sample = static_cast<uint64_t>(start);
        s.end_sample = static_cast<uint64_t>(std::max<int64_t>(end, 0));
        // Rounds down to the frame holding the first sample and up past the last, then adds
        // context. Cuts 24 and 72 at 600 samples a frame, overlap 600 and context 8 give samples
        // 14100 to 43500, hence frames 15 to 81 in a longer utterance.
        s.start_frame = static_cast<int32_t>(std::max<int64_t>(0, start / p - context));
        s.end_frame = static_cast<int32_t>(std::min<int64_t>(frames, (std::max<int64_t>(end, 0) + p - 1) / p + context));
        slices.push_back(s);
    }
    return slices;
}

void crossfade_append(std::vector<float>& out, const std::vector<float>& piece, uint64_t fade) {
    const uint64_t k = out.empty() || fade == 0 ? 0 : std::min<uint64_t>({fade, out.size(), piece.size()});
    const size_t base = out.size() - static_cast<size_t>(k);
    for (uint64_t i = 0; i < k; ++i) {
        // The half-sample offset keeps the fade symmetric, and sin and cos of one angle keep the
        // squared gains adding to 1. For k = 2 the piece enters at about 0.38 and 0.92 while out
        // leaves at 0.92 and 0.38.
        const double x = ((static_cast<double>(i) + 0.5) / static_cast<double>(k)) * std::numbers::pi / 2.0;
        out[base + i] = static_cast<float>(std::sin(x) * piece[i] + std::cos(x) * out[base + i]);
    }
    out.insert(out.end(), piece.begin() + static_cast<std::ptrdiff_t>(k), piece.end());
}

}  // namespace ostrevane_tts
