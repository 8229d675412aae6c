// The engine's second half: speaker embeddings per chunk, the hand-off of a
// window to the clustering, the activity matrix of global speakers rebuilt
// from it, and the turns cut out of that matrix.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <numeric>
#include <regex>
#include <stdexcept>
#include <string>

#include "core/ostrevane-utils/path-text.h"
#include "core/speaker-diarizer/cppannote-engine.h"
#include "core/speaker-diarizer/embedding-frontend.h"
#include "core/speaker-diarizer/vbx.h"

namespace ostrevane {

namespace cppannote {

// Builds the matrix in three steps: local scores are folded into cluster columns chunk by chunk,
// the chunks are overlapped onto one frame grid, and each grid frame then switches on as many
// top-scoring columns as count says. The scores decide who speaks, count alone decides how many.
void reconstruct(std::vector<float>& out, const std::vector<float>& segmentations, uint64_t N, int32_t F, int32_t S,
                 double chunks_start, double chunk_duration, double step, const std::vector<int32_t>& hard_clusters,
                 const std::vector<uint8_t>& count, double start, double frame_duration, double frame_step,
                 int32_t& out_columns) {
    // The loops below index both vectors without bounds checks, so their sizes are settled here.
    // Longer vectors are accepted and their tail of segmentation values is not read.
    if (hard_clusters.size() < N * static_cast<uint64_t>(S) ||
        segmentations.size() < N * static_cast<uint64_t>(F) * static_cast<uint64_t>(S)) {
        throw std::runtime_error("reconstruct: fewer cluster ids or segmentation values than the window holds");
    }
    int32_t largest = -3;
    for (int32_t id : hard_clusters) largest = std::max(largest, id);
    // Ids index columns directly, so K comes from the largest id, not from the number of distinct
    // ids. Ids {0, 2, -2} give K = 3 with column 1 left without scores. If all ids are negative, K
    // falls below 1 and the call throws.
    int32_t K = largest + 1;
    if (K < 1) throw std::runtime_error("reconstruct: no positive cluster ids");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN marks a cell that no local speaker of the chunk maps to, which keeps it apart from a
    // real score of 0.
    std::vector<float> clustered(N * static_cast<size_t>(F) * K, nan);
    for (uint64_t c = 0; c < N; ++c) {
        for (int32_t s = 0; s < S; ++s) {
            const int32_t k = hard_clusters[c * S + s];
            // A local speaker with a negative id belongs to no cluster, and its scores are left
            // out of the matrix.
            if (k < 0 || k >= K) continue;
            for (int32_t f = 0; f < F; ++f) {
                const float v = segmentations[(c * F + f) * S + s];
                if (std::isnan(v)) continue;
                float& cell = clustered[(c * F + f) * K + k];
                // When two local speakers of a chunk share a cluster, the higher score wins.
                // Scores 0.3 and 0.8 in one frame leave 0.8, not 1.1, so a split speaker does not
                // count twice.
                if (std::isnan(cell) || v > cell) cell = v;
            }
        }
    }
    std::vector<float> activations;
    int32_t R = 0;
    aggregate(clustered, N, F, K, chunks_start, chunk_duration, step, frame_duration, frame_step, true, 1e-12f, 0.0f,
              activations, R);

    int32_t c_max = 0;
    for (uint8_t c : count) c_max = std::max<int32_t>(c_max, c);
    // A frame may ask for more speakers than there are columns, so columns of zeros are added up
    // to the highest count. Rows are copied one at a time because the row length changes from K to
    // c_max. cluster_and_decode caps count at K beforehand, so its calls do not take this branch.
    if (K < c_max) {
        std::vector<float> wider(static_cast<size_t>(R) * c_max, 0.0f);
        for (int32_t t = 0; t < R; ++t) {
            std::copy_n(activations.begin() + static_cast<std::ptrdiff_t>(t) * K, K,
                        wider.begin() + static_cast<std::ptrdiff_t>(t) * c_max);
        }
        activations = std::move(wider);
        K = c_max;
    }

    // The crop runs from the window's start to the end of the shorter of the two grids. The lower
    // bound works out at minus frame_duration over frame_step, which is raised to 0 for positive
    // values: 0.0619375 and 0.016875 give ceil(-3.67) = -3, hence row 0.
    const double end = std::min(static_cast<double>(count.size()) * frame_step + start,
                                static_cast<double>(R) * frame_step + start);
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::ceil((start - frame_duration - start) /
                                                                           frame_step)));
    const int64_t hi = static_cast<int64_t>(std::floor((end - start) / frame_step)) + 1;
    const int64_t rows_end = std::min<int64_t>(hi, R);
    const int64_t count_end = std::min<int64_t>(hi, static_cast<int64_t>(count.size()));
    const int64_t rows = std::max<int64_t>(rows_end - lo, 0);
    // The scores and count must cover the same frames, since the loop below pairs them by index.
    // With both at 100 frames, hi is 100 or 101 depending on rounding and both ends are cut back
    // to 100.
    if (rows != std::max<int64_t>(count_end - lo, 0)) throw std::runtime_error("crop row mismatch");

    out.assign(static_cast<size_t>(rows) * K, 0.0f);
    for (int64_t t = 0; t < rows; ++t) {
        const float* row = activations.data() + static_cast<size_t>(t + lo) * K;
        const std::vector<int32_t> order = argsort_descending(row, K);
        const long c = std::clamp<long>(std::lrint(static_cast<double>(count[static_cast<size_t>(t + lo)])), 0, K);
        // A row of {0.2, 1.5, 0.9} with a count of 2 sorts to {1, 2, 0} and becomes {0, 1, 1}. No
        // score threshold applies, so a column scoring 0 is also switched on if the count reaches
        // it.
        for (long i = 0; i < c; ++i) out[static_cast<size_t>(t) * K + order[i]] = 1.0f;
    }
    out_columns = K;
}

// Sorts indices rather than values, and the stable sort keeps equal values in index order, so ties
// go to the lower column and repeated runs agree. The values must hold no NaN, because the
// comparison would then no longer be a valid ordering. A negative n gives an empty result.
std::vector<int32_t> argsort_descending(const float* values, int32_t n) {
    std::vector<int32_t> order(static_cast<size_t>(std::max(n, 0)));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [values](int32_t a, int32_t b) { return values[a] > values[b]; });
    return order;
}

// Turns a score track into segments with two thresholds: a region opens above onset and closes
// below offset, and a value between them or equal to one keeps the current state. Segments are
// appended to out, which is not cleared.
void binarize_track(const float* values, int32_t n, double start, double frame_duration, double frame_step,
                    double onset, double offset, double pad_onset, double pad_offset, std::vector<Segment>& out) {
    if (n < 1) return;
    // Borders lie at frame centres. With start 0, step 0.016875 and duration 0.0619375, the track
    // {0, 1, 1, 0} gives a segment from 0.04784375 to 0.08159375, the centres of frames 1 and 3:
    // the end is the centre of the first inactive frame.
    auto middle = [&](int32_t i) { return start + i * frame_step + frame_duration / 2.0; };
    bool active = values[0] > onset;
    double region_start = middle(0);
    for (int32_t i = 1; i < n; ++i) {
        const double t = middle(i);
        if (active && values[i] < offset) {
            out.push_back({region_start - pad_onset, t + pad_offset});
            region_start = t;
            active = false;
        } else if (!active && values[i] > onset) {
            region_start = t;
            active = true;
        }
    }
    // A region still open at the end has no inactive frame to close it, so it stops at the last
    // frame's centre. If it opened on that very frame, its length before padding is zero.
    if (active) out.push_back({region_start - pad_onset, middle(n - 1) + pad_offset});
}

void remove_short_segments(std::vector<Segment>& segments, double min_duration) {
    if (min_duration <= 0.0) return;
    // The small tolerance keeps a segment whose length equals the minimum but came out slightly
    // shorter through rounding.
    std::erase_if(segments, [min_duration](const Segment& s) { return s.end - s.start < min_duration - 1e-12; });
}

// Does not need its arguments in time order. Overlapping segments give a result whose end lies
// before its start: {0, 2} and {1, 3} give {2, 1}, a length of -1, which support_segments treats
// as no gap.
Segment segment_gap(const Segment& a, const Segment& b) {
    if (a.empty() || b.empty()) throw std::runtime_error("segment_gap: gap with empty segment is undefined");
    return {std::min(a.end, b.end), std::max(a.start, b.start)};
}

// The result also covers any gap between the two, so callers decide first whether they should be
// joined. An empty segment adds nothing and the other is returned as it is.
Segment segment_union(const Segment& a, const Segment& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.start, b.start), std::max(a.end, b.end)};
}

// Merges neighbours in one sweep, which works because sorting by start means a later segment can
// only touch or extend the current one. With two or more segments, each must be longer than 1e-6,
// or segment_gap throws.
std::vector<Segment> support_segments(std::vector<Segment> segments, double collar) {
    std::vector<Segment> out;
    if (segments.empty()) return out;
    std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
    Segment current = segments[0];
    for (size_t i = 1; i < segments.size(); ++i) {
        const Segment& next = segments[i];
        const Segment between = segment_gap(current, next);
        const double gap = between.end - between.start;
        // The collar comparison is strict, so a gap equal to the collar stays open. With a collar
        // of 0.5, {0, 1} and {1.4, 2} join into {0, 2}, while a following {2.5, 3} stays separate.
        // Overlaps and gaps up to 1e-6 are joined even with a collar of 0.
        if (gap <= 1e-6 || collar > std::max(gap, 0.0)) {
            current = segment_union(current, next);
        } else {
            out.push_back(current);
            current = next;
        }
    }
    out.push_back(current);
    return out;
}

// Each label is merged on its own, so overlapping speech of different speakers stays separate. The
// result is ordered by label and then by start, not by time across labels; cluster_and_decode
// sorts it afterwards.
std::vector<LabeledSegment> annotation_support(const std::map<int32_t, std::vector<Segment>>& labels,
                                               double collar) {
    std::vector<LabeledSegment> out;
    for (const auto& [label, segments] : labels) {
        if (segments.empty()) continue;
        for (const Segment& s : support_segments(support_segments(segments, collar), 0.0)) out.push_back({label, s});
    }
    return out;
}

}  // namespace cppannote

// The filter-bank features are computed once for the chunk and shared; only the frame weights
// differ from speaker to speaker. A speaker counts as active if one frame exceeds 0.5, and a chunk
// without any returns before the costly work, with its rows all NaN.
void run_embedding_ort_single(CppAnnoteEngine& engine, std::vector<float>& out, const float* chunk,
                              const float* segmentation) {
    const int32_t F = engine.num_frames;
    const int32_t S = engine.num_local_speakers;
    const int32_t D = engine.embedding_dim;
    if (F < 1 || S < 1) throw std::runtime_error("run_embedding_ort_single: call run_segmentation_ort_single first");
    std::vector<bool> active(static_cast<size_t>(S), false);
    bool any = false;
    for (int32_t f = 0; f < F; ++f) {
        for (int32_t s = 0; s < S; ++s) {
            if (segmentation[static_cast<size_t>(f) * S + s] > 0.5f) {
                active[s] = true;
                any = true;
            }
        }
    }
    out.assign(static_cast<size_t>(S) * std::max(D, 0), std::numeric_limits<float>::quiet_NaN());
    if (!any) return;

    std::vector<float> samples(chunk, chunk + std::max(engine.chunk_num_samples, 0));
    if (engine.sample_rate != engine.embedding_sample_rate) {
        samples = cppannote::resample(samples, engine.sample_rate, engine.embedding_sample_rate);
    }
    // Taken after resampling, since min_num_samples counts samples at the embedding model's rate.
    const int32_t n = static_cast<int32_t>(samples.size());
    int32_t min_frames = -1;
    if (engine.embedding_exclude_overlap && n > 0) {
        // Converts the model's minimum length from samples to segmentation frames, rounding up.
        // With 800 samples, 500 frames and 160000 samples in the chunk, 2.5 becomes 3, and a
        // speaker then needs at least 4 frames of speaking alone.
        min_frames = static_cast<int32_t>(std::ceil(static_cast<double>(engine.min_num_samples) * F / n));
    }

    std::vector<float> features;
    int32_t frames = 0;
    int32_t dim = 0;
    compute_embedding_fbank(static_cast<float>(engine.embedding_sample_rate), engine.num_mel_bins,
                            engine.frame_length_ms, engine.frame_shift_ms, samples.data(), n, features, frames, dim);
    if (frames < 1 || dim != engine.num_mel_bins) {
        throw std::runtime_error("embedding fbank: unexpected frames or mel dimension");
    }

    std::vector<float> activity(static_cast<size_t>(F));
    std::vector<float> clean(static_cast<size_t>(F));
    for (int32_t s = 0; s < S; ++s) {
        if (!active[s]) continue;
        int32_t k = 0;
        for (int32_t f = 0; f < F; ++f) {
            const float* frame = segmentation + static_cast<size_t>(f) * S;
            float total = 0.0f;
            for (int32_t j = 0; j < S; ++j) total += frame[j];
            activity[f] = frame[s];
            // Frames where the scores add up to about two speakers or more are muted, so another
            // voice does not colour the embedding. Scores {1, 0, 1} add up to 2 and give weight 0
            // to both speakers; the limit sits just below 2 to allow for rounding.
            clean[f] = total < 1.99999f ? activity[f] : 0.0f;
            if (clean[f] > 0.5f) ++k;
        }
        // With too few frames of speaking alone, the speaker's full activity is used, overlap
        // included, so that the model still gets enough speech.
        const std::vector<float>& weights = (min_frames < 0 || k > min_frames) ? clean : activity;
        run_embedding_session(*engine.embedding_session, engine.memory_info, engine.allocator, engine.fbank_first,
                              features.data(), frames, dim, weights.data(), F,
                              out.data() + static_cast<size_t>(s) * D, D);
    }
}

namespace {

double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1e9;
}

}  // namespace

void cluster_and_decode(CppAnnoteEngine& engine, std::vector<DiarizationTurn>& turns,
                        const std::vector<float>& segmentations, const std::vector<float>& embeddings, uint32_t N,
                        ClusterDecodeStats& stats, double step, double start) {
    // Cleared before any check, so neither an error nor a silent window leaves turns of an earlier
    // call behind.
    turns.clear();
    const int32_t F = engine.num_frames;
    const int32_t S = engine.num_local_speakers;
    const int32_t D = engine.embedding_dim;
    if (F < 1 || S < 1) throw std::runtime_error("cluster_and_decode: segmentation dimensions not yet discovered");
    if (!engine.export_includes_powerset_to_multilabel) {
        throw std::runtime_error("CppAnnoteEngine expects export_includes_powerset_to_multilabel=true");
    }
    if (segmentations.size() < static_cast<size_t>(N) * F * S || embeddings.size() < static_cast<size_t>(N) * S * D) {
        throw std::runtime_error("cluster_and_decode: fewer segmentation or embedding values than the window holds");
    }
    if (step <= 0.0) step = engine.chunk_step_sec;

    const auto t0 = std::chrono::steady_clock::now();
    std::vector<int32_t> hard_clusters;
    vbxi(*engine.plda, engine.clustering, static_cast<int32_t>(N), F, S, D, embeddings.data(), segmentations.data(),
         hard_clusters);
    const auto t1 = std::chrono::steady_clock::now();

    // speaker_count takes these two by non-const reference, so it works on copies; reconstruct
    // further down is given the window's untouched start and duration.
    double chunks_start = start;
    double chunk_duration = engine.chunk_duration_sec;
    int32_t count_frames = 0;
    std::vector<uint8_t> count =
        cppannote::speaker_count(segmentations, N, static_cast<uint64_t>(F), static_cast<uint64_t>(S), chunks_start,
                                 step, chunk_duration, engine.frame_duration, engine.frame_step, count_frames);

    stats.num_chunks = N;
    stats.num_frames = static_cast<uint32_t>(F);
    stats.num_local_speakers = static_cast<uint32_t>(S);
    // A window without speech ends here, before the check that throws when no cluster id is
    // usable.
    if (std::all_of(count.begin(), count.end(), [](uint8_t c) { return c == 0; })) {
        stats.clustering_seconds = seconds_between(t0, t1);
        stats.decode_seconds = 0.0;
        return;
    }

    if (!engine.speaker_count_config.empty()) {
        static const std::regex cap_pattern("\"max_speakers\"\\s*:\\s*(null|[-+0-9]+)", std::regex::ECMAScript);
        std::smatch match;
        if (std::regex_search(engine.speaker_count_config, match, cap_pattern) && match[1].str() != "null") {
            const int cap = std::stoi(match[1].str());
            // The cap limits how many speakers may be active in one frame, not how many labels the
            // window may have: a cap of 2 turns a count of 3 into 2. A null leaves the counts
            // alone, and a negative number silences every frame.
            for (uint8_t& c : count) {
                if (c > cap) c = static_cast<uint8_t>(std::max(cap, 0));
            }
        }
    }
    int32_t m = -1;
    for (int32_t id : hard_clusters) m = std::max(m, id);
    if (m < 0) throw std::runtime_error("hard_clusters: no cluster id >= 0");
    // No frame may ask for more speakers than there are cluster columns. With a largest id of 1, a
    // count of 3 becomes 2.
    for (uint8_t& c : count) c = static_cast<uint8_t>(std::min<int32_t>(c, m + 1));

    std::vector<float> activity;
    int32_t K = 0;
    cppannote::reconstruct(activity, segmentations, N, F, S, start, engine.chunk_duration_sec, step, hard_clusters,
                           count, start, engine.frame_duration, engine.frame_step, K);
    if (K < 1) throw std::runtime_error("reconstruct returned non-positive speaker column count");
    const size_t rows = activity.size() / static_cast<size_t>(K);

    std::map<int32_t, std::vector<cppannote::Segment>> labels;
    std::vector<float> track(rows);
    for (int32_t k = 0; k < K; ++k) {
        // The matrix is stored frame by frame, so a speaker's column is gathered into one
        // contiguous track for binarize_track.
        for (size_t t = 0; t < rows; ++t) track[t] = activity[t * K + k];
        std::vector<cppannote::Segment> segments;
        cppannote::binarize_track(track.data(), static_cast<int32_t>(rows), start, engine.frame_duration,
                                  engine.frame_step, 0.5, 0.5, 0.0, 0.0, segments);
        // Without gap filling, short segments can be dropped at once. With it, the length test has
        // to wait until after merging: for limits of 0.3 on and 0.5 off, two 0.2 s pieces 0.1 s
        // apart become one 0.5 s turn, while testing first would lose both.
        if (!(engine.min_duration_off > 0.0)) cppannote::remove_short_segments(segments, engine.min_duration_on);
        auto& list = labels[k];
        list.insert(list.end(), segments.begin(), segments.end());
    }
    if (engine.min_duration_off > 0.0) {
        for (const auto& labelled : cppannote::annotation_support(labels, engine.min_duration_off)) {
            if (labelled.segment.duration() >= engine.min_duration_on - 1e-12) {
                turns.push_back({labelled.segment.start, labelled.segment.end, labelled.label});
            }
        }
    } else {
        for (const auto& [label, segments] : labels) {
            for (const auto& s : segments) turns.push_back({s.start, s.end, label});
        }
    }
    // The turns arrive grouped by speaker. Comparing end and speaker after start gives a fixed
    // order for turns that begin together.
    std::sort(turns.begin(), turns.end(), [](const DiarizationTurn& a, const DiarizationTurn& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end < b.end;
        return a.speaker < b.speaker;
    });
    const auto t2 = std::chrono::steady_clock::now();
    stats.clustering_seconds = seconds_between(t0, t1);
    stats.decode_seconds = seconds_between(t1, t2);
}

void DiarizationResults::write_json(std::ostream& out) const {
    // Clears a fixed or scientific setting left on the stream, so that the precision counts
    // significant digits; 17 of them bring a double back exactly. Both settings stay on the
    // caller's stream afterwards.
    out.unsetf(std::ios::floatfield);
    out << std::setprecision(17);
    out << "{\n";
    out << "  \"turns\": [\n";
    for (size_t i = 0; i < turns.size(); ++i) {
        const DiarizationTurn& t = turns[i];
        out << "    {\"start\": " << t.start << ", \"end\": " << t.end << ", \"speaker\": " << t.speaker << "}";
        if (i + 1 < turns.size()) out << ",";
        out << "\n";
    }
    out << "  ]\n}\n";
}

void DiarizationResults::write_json(const std::string& path) const {
    // Binary mode keeps the line ends as written on every platform.
    std::ofstream file(ostrevane::path_from_utf8(path), std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("DiarizationResults::write_json: open failed: " + path);
    write_json(static_cast<std::ostream&>(file));
}

}  // namespace ostrevane
