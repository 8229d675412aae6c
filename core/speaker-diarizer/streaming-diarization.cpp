/*
 * Turns a stream of audio into speaker turns in two stages: per-chunk analysis cached on a fixed
 * sample grid, then periodic clustering of the cached chunks. add_audio buffers, analyses, trims,
 * evicts and then clusters, in that order, while finalize drains the backlog first and forces a
 * last clustering. Adding buffer_start_sample_ to a buffer offset gives a cache key that survives
 * trimming, and frozen_until_ ties the clustering window to the turns already fixed. At the end, a
 * front maps stream ids to sessions that share one engine, and runs one-off audio through a
 * temporary session.
 */
#include "core/speaker-diarizer/streaming-diarization.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace ostrevane {

namespace {

// The order matters to the callers: it decides which pairing wins a tie and which new speaker gets
// the lower fresh label.
std::vector<int32_t> labels_in_order(const std::vector<TrackedTurn>& turns) {
    std::vector<int32_t> labels;
    for (const TrackedTurn& t : turns) {
        if (std::find(labels.begin(), labels.end(), t.speaker) == labels.end()) labels.push_back(t.speaker);
    }
    return labels;
}

// Comparing all three fields leaves no tie between turns that differ in time or speaker, so the
// unstable std::sort in install_turns still gives one order.
bool turn_before(const TrackedTurn& a, const TrackedTurn& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.speaker < b.speaker;
}

}  // namespace

// Greedy: the pair with the largest shared time is fixed first, and later pairs that reuse either
// label are skipped. If new labels 0 and 1 overlap previous label 5 for 3 s and 4 s, the result is
// {1: 5} and label 0 stays unmatched.
std::map<int32_t, int32_t> match_labels_by_overlap(const std::vector<TrackedTurn>& turns,
                                                   const std::vector<TrackedTurn>& previous,
                                                   const std::vector<int32_t>& previous_labels) {
    struct Candidate {
        double overlap;
        int32_t a;
        int32_t b;
    };
    std::vector<Candidate> candidates;
    for (int32_t a : labels_in_order(turns)) {
        for (int32_t b : previous_labels) {
            double sum = 0.0;
            for (const TrackedTurn& t : turns) {
                if (t.speaker != a) continue;
                for (const TrackedTurn& o : previous) {
                    if (o.speaker != b) continue;
                    // Negative when the turns are apart and 0 when they only touch; neither counts
                    // as shared time.
                    const double overlap = std::min(t.end, o.end) - std::max(t.start, o.start);
                    if (overlap > 0.0) sum += overlap;
                }
            }
            if (sum > 0.0) candidates.push_back({sum, a, b});
        }
    }
    // Stable, so that equal sums keep the pairing order and every run maps alike.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& x, const Candidate& y) { return x.overlap > y.overlap; });
    std::map<int32_t, int32_t> matched;
    std::vector<int32_t> taken;
    for (const Candidate& c : candidates) {
        if (matched.count(c.a) != 0 || std::find(taken.begin(), taken.end(), c.b) != taken.end()) continue;
        matched[c.a] = c.b;
        taken.push_back(c.b);
    }
    return matched;
}

StreamingDiarizationSession::StreamingDiarizationSession(CppAnnoteEngine* engine,
                                                         const StreamingDiarizationConfig& config)
    : engine_(engine), config_(config) {
    // The engine is borrowed, not owned, so it must outlive the session.
    if (engine_ == nullptr) throw std::runtime_error("StreamingDiarizationSession: no engine");
    // Exactly 0 selects the engine's own step. The next test is written as a negated comparison so
    // that NaN is rejected along with negative values.
    if (config_.analyze_cadence == 0.0) {
        step_sec_ = engine_->chunk_step_sec;
    } else if (!(config_.analyze_cadence > 0.0) || config_.analyze_cadence > 10.0) {
        throw std::runtime_error("StreamingDiarizationConfig::analyze_cadence must be >0 and <=10");
    } else {
        step_sec_ = config_.analyze_cadence;
    }
    config_.cluster_cadence = config_.cluster_cadence > 0.0 ? config_.cluster_cadence : 0.0;  // NaN too
    if (config_.cluster_window_sec < 0.0) config_.cluster_window_sec = 0.0;
    cluster_every_ = 1;
    if (step_sec_ > 0.0) {
        // The quotient is clamped into the 32-bit range first: the one-shot
        // path asks for a cadence of 1e18 seconds.
        const double quotient = std::clamp(config_.cluster_cadence / step_sec_, 1.0,
                                           static_cast<double>(std::numeric_limits<int32_t>::max()));
        // The cadence becomes a number of chunks: 2.0 s at a step of 0.5 s clusters every 4
        // chunks, and a cadence shorter than the step still gives 1.
        cluster_every_ = std::max<int32_t>(1, static_cast<int32_t>(std::lrint(quotient)));
    }
}

// Grid step in samples at the engine's rate, e.g. 16000 Hz and 0.5 s give 8000. NaN, negative or
// too large products return 0, which the callers treat as nothing to do.
int32_t StreamingDiarizationSession::hop() const {
    const double samples = static_cast<double>(engine_->sample_rate) * step_sec_;
    if (!(samples >= 0.0) || samples > static_cast<double>(std::numeric_limits<int32_t>::max())) return 0;
    return static_cast<int32_t>(std::lrint(samples));
}

// Counts the grid positions whose whole chunk lies in the buffer. With 110 samples, a chunk of 40
// and a hop of 20, the result is 70 / 20 + 1 = 4, at offsets 0, 20, 40 and 60.
int64_t StreamingDiarizationSession::full_chunk_count() const {
    const int64_t h = hop();
    const int64_t chunk = engine_->chunk_num_samples;
    const int64_t n = static_cast<int64_t>(buffer_.size());
    if (engine_->sample_rate < 1 || h < 1 || chunk < 1 || n < chunk) return 0;
    return (n - chunk) / h + 1;
}

void StreamingDiarizationSession::add_audio(const float* audio, size_t count, int sample_rate) {
    // Empty input returns before the rate check and before any clustering, so the turns and the
    // revision stay as they were.
    if (audio == nullptr || count == 0) {
        result_.audio_seconds = audio_seconds_;
        return;
    }
    if (sample_rate < 1) throw std::runtime_error("StreamingDiarizationSession: sample_rate must be positive");
    const std::vector<float> converted =
        cppannote::resample(std::vector<float>(audio, audio + count), sample_rate, engine_->sample_rate);
    buffer_.insert(buffer_.end(), converted.begin(), converted.end());
    // Time is counted from the input samples and their own rate, so rounding in the resampler
    // cannot make it drift.
    audio_seconds_ += static_cast<double>(count) / sample_rate;
    // One chunk at most keeps the cost of a call bounded; a backlog waits for later calls or for
    // finalize.
    const int32_t analysed = analyze_pending_chunks(1);
    // Trimming looks up analysed chunks in the cache, so it comes before eviction; an evicted
    // chunk would look unanalysed and hold the buffer back.
    trim_buffer();
    evict_chunks();
    result_.audio_seconds = audio_seconds_;
    result_.buffer_start_sec = buffer_start_sec_;
    cluster_step(false, analysed == 0);
}

int32_t StreamingDiarizationSession::analyze_pending_chunks(int32_t limit) {
    int32_t analysed = 0;
    const int64_t full = full_chunk_count();
    const int64_t h = hop();
    for (int64_t i = 0; i < full; ++i) {
        // The key is the chunk's position in the whole stream, so it stays the same after
        // trim_buffer moves the start of the buffer.
        const int64_t key = buffer_start_sample_ + i * h;
        if (chunks_.count(key) != 0) continue;
        if (limit >= 0 && analysed >= limit) break;
        chunks_[key] = analyze_chunk(i * h);
        ++analyzed_count_;
        ++analysed;
    }
    return analysed;
}

StreamingDiarizationSession::ChunkAnalysis StreamingDiarizationSession::analyze_chunk(int64_t offset) {
    ChunkAnalysis analysis;
    std::vector<float> chunk;
    const int64_t n = static_cast<int64_t>(buffer_.size());
    cppannote::extract_chunk(chunk, buffer_.data(), n, offset, engine_->chunk_num_samples, engine_->num_channels);
    run_segmentation_ort_single(*engine_, analysis.segmentation, chunk.data());
    // The vector is filled again with one channel for the embedding model. Segmentation has to run
    // first because its output is an input here.
    cppannote::extract_chunk(chunk, buffer_.data(), n, offset, engine_->chunk_num_samples, 1);
    run_embedding_ort_single(*engine_, analysis.embeddings, chunk.data(), analysis.segmentation.data());
    return analysis;
}

// Drops old audio but keeps at least two steps plus one chunk, e.g. 12 s for a 1 s step and 10 s
// chunks, and never drops past the start of a full chunk that has yet to be analysed.
void StreamingDiarizationSession::trim_buffer() {
    const int64_t h = hop();
    const int32_t rate = engine_->sample_rate;
    if (rate < 1 || h < 1 || engine_->chunk_num_samples < 1) return;
    const int64_t n = static_cast<int64_t>(buffer_.size());
    const int64_t keep =
        std::llround(std::max(2.0 * step_sec_ + engine_->chunk_duration_sec, 1.0) * static_cast<double>(rate));
    int64_t limit = n;
    const int64_t full = full_chunk_count();
    for (int64_t i = 0; i < full; ++i) {
        if (chunks_.count(buffer_start_sample_ + i * h) == 0) {
            limit = i * h;
            break;
        }
    }
    int64_t drop = std::min(std::max<int64_t>(n - keep, 0), limit);
    // Only whole hops are dropped, so later offsets i * h still land on the same keys. With a hop
    // of 8000, a drop of 25000 becomes 24000.
    drop -= drop % h;
    if (drop <= 0) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    buffer_start_sample_ += drop;
    buffer_start_sec_ += static_cast<double>(drop) / rate;
}

double StreamingDiarizationSession::window_start_sec() const {
    if (config_.cluster_window_sec == 0.0) return 0.0;
    const double recent = std::max(audio_seconds_ - config_.cluster_window_sec, 0.0);
    // Taking the smaller value keeps the window open back to the last freeze point even when much
    // audio has arrived since. With 300 s received, a 120 s window, a freeze at 170 s and 10 s
    // chunks, it starts at min(170, 180) - 20 = 150 s.
    return std::max(std::min(frozen_until_, recent) - 2.0 * engine_->chunk_duration_sec, 0.0);
}

void StreamingDiarizationSession::evict_chunks() {
    if (config_.cluster_window_sec == 0.0) return;
    // One more chunk length of margin, so no chunk that cluster_step would select at the current
    // window start is evicted. Without a window the cache keeps the whole stream.
    const double point = std::max(window_start_sec() - engine_->chunk_duration_sec, 0.0);
    const int64_t sample = engine_->sample_rate < 1 ? 0 : std::llround(engine_->sample_rate * point);
    std::erase_if(chunks_, [sample](const auto& entry) { return entry.first < sample; });
}

void StreamingDiarizationSession::cluster_step(bool final_pass, bool analyse_tail) {
    const int64_t h = hop();
    const int64_t chunk = engine_->chunk_num_samples;
    if (engine_->sample_rate < 1 || h < 1 || chunk < 1) return;
    const int64_t n = static_cast<int64_t>(buffer_.size());
    const int64_t full = full_chunk_count();
    // True when samples remain past the last full chunk, or when not even one chunk has filled.
    const bool tail = n < chunk || (n - chunk) % h > 0;
    if (full + (tail ? 1 : 0) < 1) return;
    const int64_t count0 = analyzed_count_;
    // last_cluster_count_ is -1 until the first clustering, so that one runs at once. The count
    // covers full chunks only, so analysing a tail does not bring the next clustering nearer.
    if (!final_pass && last_cluster_count_ >= 0 && count0 < last_cluster_count_ + cluster_every_) return;

    const int64_t tail_key = buffer_start_sample_ + full * h;
    const bool tail_analysed = tail && analyse_tail;
    // The tail borrows the key that the full chunk at this position will use later. Both exits
    // below must erase it, or analyze_pending_chunks would take that position as done.
    if (tail_analysed) chunks_[tail_key] = analyze_chunk(full * h);

    std::vector<int64_t> keys;
    const int64_t first_key = config_.cluster_window_sec == 0.0
                                  ? std::numeric_limits<int64_t>::min()
                                  : std::llround(engine_->sample_rate * window_start_sec());
    for (const auto& entry : chunks_) {
        if (entry.first >= first_key) keys.push_back(entry.first);
    }
    // The map has no order, and the decoder gets only a count, a step and the time of the first
    // key, so the rows must be laid out by time.
    std::sort(keys.begin(), keys.end());
    if (keys.empty()) {
        if (tail_analysed) chunks_.erase(tail_key);
        return;
    }
    std::vector<float> segmentations;
    std::vector<float> embeddings;
    for (int64_t key : keys) {
        const ChunkAnalysis& a = chunks_.at(key);
        segmentations.insert(segmentations.end(), a.segmentation.begin(), a.segmentation.end());
        embeddings.insert(embeddings.end(), a.embeddings.begin(), a.embeddings.end());
    }
    // The partial tail is analysed afresh, with more audio, next time.
    if (tail_analysed) chunks_.erase(tail_key);

    std::vector<DiarizationTurn> decoded;
    ClusterDecodeStats stats;
    cluster_and_decode(*engine_, decoded, segmentations, embeddings, static_cast<uint32_t>(keys.size()), stats,
                       step_sec_, static_cast<double>(keys.front()) / engine_->sample_rate);

    std::vector<TrackedTurn> turns;
    turns.reserve(decoded.size());
    for (const DiarizationTurn& t : decoded) turns.push_back({t.start, t.end, t.speaker, 0.0});
    relabel_speakers(turns);
    // A copy, taken before install_turns overwrites result_.turns, since first_seen is carried
    // over from it.
    const std::vector<TrackedTurn> previous = result_.turns;
    install_turns(turns);

    for (TrackedTurn& t : result_.turns) {
        t.first_seen = audio_seconds_;
        const TrackedTurn* best = nullptr;
        double best_ratio = 0.0;
        for (const TrackedTurn& o : previous) {
            const double span = std::max(t.end, o.end) - std::min(t.start, o.start);
            // Shared time over joint span: 1.0-4.0 s against 1.1-4.2 s gives 2.9 / 3.2, about
            // 0.91.
            const double ratio =
                span <= 1e-12 ? 0.0 : std::max(std::min(t.end, o.end) - std::max(t.start, o.start), 0.0) / span;
            if (ratio > best_ratio) {
                best_ratio = ratio;
                best = &o;
            }
        }
        // Only the best overlap is tried. The turn keeps its first_seen if the label is the same
        // and both ends moved less than 0.25 s; a turn that grew by more counts as newly seen.
        if (best != nullptr && best_ratio >= 0.2 && best->speaker == t.speaker &&
            std::fabs(t.start - best->start) < 0.25 && std::fabs(t.end - best->end) < 0.25) {
            t.first_seen = best->first_seen;
        }
    }
    result_.audio_seconds = audio_seconds_;
    result_.buffer_start_sec = buffer_start_sec_;
    ++result_.revision;
    last_cluster_count_ = count0;
    // install_turns may have moved frozen_until_ forward, which lets more chunks go.
    evict_chunks();
}

// Replaces the decoder's labels by the session's own. Without a window they pass through
// unchanged, as each clustering then covers the whole stream.
void StreamingDiarizationSession::relabel_speakers(std::vector<TrackedTurn>& turns) {
    if (config_.cluster_window_sec == 0.0 || turns.empty()) return;
    const std::map<int32_t, int32_t> matched =
        match_labels_by_overlap(turns, labelled_turns_, labels_in_order(labelled_turns_));
    std::map<int32_t, int32_t> mapping = matched;
    for (int32_t a : labels_in_order(turns)) {
        // Fresh labels are not reused before a reset, so an unmatched speaker cannot take the
        // number of an earlier one.
        if (mapping.count(a) == 0) mapping[a] = static_cast<int32_t>(next_label_++);
    }
    for (TrackedTurn& t : turns) t.speaker = mapping.at(t.speaker);
    // Only the latest labelled clustering is kept for matching, so a speaker absent from it gets a
    // new label on returning.
    labelled_turns_ = turns;
}

void StreamingDiarizationSession::install_turns(const std::vector<TrackedTurn>& turns) {
    if (config_.cluster_window_sec == 0.0) {
        result_.turns = turns;
        return;
    }
    const double frozen_before = frozen_until_;
    // The freeze point never moves back. With 300 s received, a 120 s window and an earlier point
    // of 170 s it becomes 180 s: a turn ending at 185 s stays live, one ending at 175 s is frozen
    // now, and one ending at 165 s is ignored as already settled.
    const double frozen = std::max(std::max(audio_seconds_ - config_.cluster_window_sec, 0.0), frozen_before);
    frozen_until_ = frozen;
    std::vector<TrackedTurn> live;
    for (const TrackedTurn& t : turns) {
        if (t.end > frozen) {
            live.push_back(t);
        } else if (t.end > frozen_before) {
            // Guards against freezing the same turn twice when a new clustering shifts its ends
            // slightly across the old freeze point.
            const bool repeated = std::any_of(frozen_turns_.begin(), frozen_turns_.end(), [&t](const TrackedTurn& f) {
                return f.speaker == t.speaker && std::fabs(f.start - t.start) < 0.05 && std::fabs(f.end - t.end) < 0.05;
            });
            if (!repeated) frozen_turns_.push_back(t);
        }
    }
    std::vector<TrackedTurn> all = frozen_turns_;
    all.insert(all.end(), live.begin(), live.end());
    std::sort(all.begin(), all.end(), turn_before);
    result_.turns = std::move(all);
}

// Leaves the session usable: more audio may follow, and each further call clusters again. The
// backlog goes first so that only the partial tail is left for cluster_step.
StreamingDiarizationResult StreamingDiarizationSession::finalize() {
    analyze_pending_chunks(-1);
    trim_buffer();
    evict_chunks();
    cluster_step(true, true);
    result_.audio_seconds = audio_seconds_;
    result_.buffer_start_sec = buffer_start_sec_;
    return result_;
}

void StreamingDiarizationSession::reset() {
    buffer_.clear();
    chunks_.clear();
    frozen_turns_.clear();
    labelled_turns_.clear();
    audio_seconds_ = 0.0;
    buffer_start_sec_ = 0.0;
    buffer_start_sample_ = 0;
    analyzed_count_ = 0;
    frozen_until_ = 0.0;
    next_label_ = 0;
    // Makes the next audio cluster at once, as in a new session. The configuration and the
    // cadences derived from it are kept.
    last_cluster_count_ = -1;
    result_ = StreamingDiarizationResult{};
}

// ---- The stream-keyed front -------------------------------------------------

struct CppAnnoteDiarizer::Impl {
    Impl(const DiarizationModelSource& segmentation, const DiarizationModelSource& embedding)
        : engine(segmentation, embedding) {}

    StreamingDiarizationSession& session(int32_t stream_id) {
        const auto it = sessions.find(stream_id);
        if (it == sessions.end()) throw std::runtime_error("CppAnnote: invalid stream_id " + std::to_string(stream_id));
        return *it->second;
    }

    // Declared before the sessions so that it is destroyed after them, since each session holds a
    // pointer to it.
    CppAnnoteEngine engine;
    std::map<int32_t, std::unique_ptr<StreamingDiarizationSession>> sessions;
    std::map<int32_t, StreamingDiarizationConfig> configs;
    int32_t next_stream_id = 1;
};

namespace {

DiarizationResults results_of(const StreamingDiarizationResult& result) {
    DiarizationResults out;
    for (const TrackedTurn& t : result.turns) out.turns.push_back({t.start, t.end, t.speaker});
    return out;
}

}  // namespace

CppAnnoteDiarizer::CppAnnoteDiarizer(const DiarizationModelSource& segmentation,
                                     const DiarizationModelSource& embedding)
    : impl_(std::make_unique<Impl>(segmentation, embedding)) {}

CppAnnoteDiarizer::CppAnnoteDiarizer(const std::string& segmentation_path, const std::string& embedding_path)
    : CppAnnoteDiarizer(DiarizationModelSource{segmentation_path, nullptr, 0},
                        DiarizationModelSource{embedding_path, nullptr, 0}) {}

CppAnnoteDiarizer::~CppAnnoteDiarizer() = default;

int32_t CppAnnoteDiarizer::create_stream(double cluster_cadence, double analyze_cadence) {
    // Ids start at 1 and are not handed out again after free_stream.
    const int32_t id = impl_->next_stream_id++;
    StreamingDiarizationConfig& config = impl_->configs[id];
    // The struct takes the analysis cadence first, the reverse of this method's parameters.
    config = StreamingDiarizationConfig{analyze_cadence, cluster_cadence, 120.0};
    impl_->sessions[id] = std::make_unique<StreamingDiarizationSession>(&impl_->engine, config);
    return id;
}

void CppAnnoteDiarizer::add_audio(int32_t stream_id, const float* samples, size_t count, int sample_rate) {
    impl_->session(stream_id).add_audio(samples, count, sample_rate);
}

void CppAnnoteDiarizer::reset_stream(int32_t stream_id) { impl_->session(stream_id).reset(); }

DiarizationResults CppAnnoteDiarizer::finish_stream(int32_t stream_id) {
    return results_of(impl_->session(stream_id).finalize());
}

// Does the same full work as finish_stream, a forced clustering included, and the stream can still
// take audio afterwards.
DiarizationResults CppAnnoteDiarizer::get_results(int32_t stream_id) {
    return results_of(impl_->session(stream_id).finalize());
}

// An unknown id is ignored here, whereas the other calls that take a stream id throw through
// session().
void CppAnnoteDiarizer::free_stream(int32_t stream_id) {
    impl_->sessions.erase(stream_id);
    impl_->configs.erase(stream_id);
}

DiarizationResults CppAnnoteDiarizer::diarize(const float* samples, size_t count, int sample_rate) {
    // The huge cadence is clamped to the largest 32-bit chunk count, so after the first clustering
    // in add_audio the next one is forced by finalize.
    StreamingDiarizationSession session(&impl_->engine, StreamingDiarizationConfig{0.0, 1e18, 120.0});
    session.reset();
    session.add_audio(samples, count, sample_rate);
    return results_of(session.finalize());
}

}  // namespace ostrevane
