#pragma once

// Chunk sources: one utterance turned into audio in several pieces, so that
// streaming can hand out the start of a sentence before the whole sentence is
// made. The first chunk is short and later ones grow by the policy's factor.
//
// Sources have no lock: the synthesizer calls them under its mutex, and their
// functions reach the engine directly.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/chunk-policy.h"

namespace ostrevane_tts {

class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // Forgets the previous utterance and prepares this one.
    virtual void begin_utterance(std::string_view text) = 0;
    // The next samples; empty when nothing is left.
    virtual std::vector<float> next_chunk() = 0;
    // Whether another chunk follows.
    virtual bool has_more() const = 0;
    // The rate of the samples (24000 in every source).
    virtual int32_t sample_rate() const = 0;
};

using WholeUtteranceFunction = std::function<std::vector<float>(std::string_view)>;
using FrameRangeFunction = std::function<std::vector<float>(int, int)>;

// The utterance in one piece.
class WholeUtteranceChunkSource : public ChunkSource {
public:
    WholeUtteranceChunkSource(WholeUtteranceFunction whole, int32_t rate);

    void begin_utterance(std::string_view text) override;
    std::vector<float> next_chunk() override;
    bool has_more() const override { return has_text_; }
    int32_t sample_rate() const override { return rate_; }

private:
    WholeUtteranceFunction whole_;
    int32_t rate_;
    std::string text_;
    bool has_text_ = false;
};

// An engine that makes the utterance's frames once (count) and then the exact
// audio of any frame range (slice): chunks are frame ranges by the policy's
// lengths, meeting without a blend. A count of 0 speaks the text whole.
class ExactSliceChunkSource : public ChunkSource {
public:
    ExactSliceChunkSource(std::function<int(std::string_view)> count, FrameRangeFunction slice,
                          WholeUtteranceFunction whole, const ChunkPolicyOptions& policy, int32_t units_per_second,
                          int32_t rate);

    void begin_utterance(std::string_view text) override;
    std::vector<float> next_chunk() override;
    bool has_more() const override;
    int32_t sample_rate() const override { return rate_; }

private:
    std::function<int(std::string_view)> count_;
    FrameRangeFunction slice_;
    WholeUtteranceFunction whole_;
    ChunkPolicyOptions policy_;
    int32_t units_per_second_;
    int32_t rate_;
    std::vector<int32_t> cuts_;
    uint64_t next_index_ = 0;
    std::string fallback_text_;
};

// Frames [start_frame, end_frame) to decode, and the part of the utterance's
// audio, in samples from its start, that the slice contributes.
struct SliceRange {
    int32_t start_frame = 0;
    int32_t end_frame = 0;
    uint64_t start_sample = 0;
    uint64_t end_sample = 0;
};

// An engine that makes the utterance's prosody once and decodes any frame
// range: cuts at quiet, low frames, slices decoded with context and blended
// over the policy's overlap.
class SlicedDecodeChunkSource : public ChunkSource {
public:
    struct Prosody {
        int32_t frames = 0;     // below 1: none
        std::vector<float> f0;  // two values a frame
        std::vector<float> n;   // two values a frame
    };

    SlicedDecodeChunkSource(std::function<Prosody(std::string_view)> prosody, FrameRangeFunction decode,
                            WholeUtteranceFunction whole, const ChunkPolicyOptions& policy,
                            int32_t samples_per_frame, int32_t rate);

    void begin_utterance(std::string_view text) override;
    std::vector<float> next_chunk() override;
    bool has_more() const override;
    int32_t sample_rate() const override { return rate_; }

    const std::vector<SliceRange>& slices() const { return slices_; }

private:
    std::function<Prosody(std::string_view)> prosody_;
    FrameRangeFunction decode_;
    WholeUtteranceFunction whole_;
    ChunkPolicyOptions policy_;
    int32_t samples_per_frame_;
    int32_t rate_;
    std::vector<SliceRange> slices_;
    uint64_t next_index_ = 0;
    std::string fallback_text_;
    std::vector<float> carry_;  // the held-back end of the previous chunk
};

// Cut frames from 0 to frames: the first chunk first_chunk_s long, each later
// one growth times the last, each cut moved to the lowest curve value within
// cut_search_s of its target when the curve has one value a frame (a NaN is
// never chosen). Never cuts in the last two frames.
std::vector<int32_t> plan_chunk_slices(const std::vector<float>& curve, int32_t frames, int32_t frames_per_second,
                                       const ChunkPolicyOptions& policy);

// One value a frame, low where a cut is good: half the standardised pitch
// (limited to 200) plus the standardised absolute energy. The curves hold two
// values a frame; a NaN counts as 0.
std::vector<float> cut_cost_curve(const std::vector<float>& f0, const std::vector<float>& n, int32_t frames);

// The slices between neighbouring cuts, each reaching half the overlap past
// its cuts and decoded with context_frames on each side.
std::vector<SliceRange> build_slice_ranges(const std::vector<int32_t>& cuts, int32_t frames,
                                           int32_t samples_per_frame, int32_t sample_rate,
                                           const ChunkPolicyOptions& policy);

// Appends the piece, blending its first samples with the last `fade` samples
// of out (an equal-power blend).
void crossfade_append(std::vector<float>& out, const std::vector<float>& piece, uint64_t fade);

}  // namespace ostrevane_tts
