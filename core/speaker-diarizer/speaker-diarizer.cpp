/*
 * Runs one diarization session per stream on a shared engine and turns the sessions' changing
 * speaker labels into lasting ids. Audio goes into a stream's session; reading or finishing the
 * stream passes the session's turns to refresh_speaker_spans, which rebuilds the stored spans when
 * the revision has changed. Each public call on a stream or buffer takes the one mutex first, and
 * the Impl helpers rely on it being held. Ids and indexes come from counters shared by all
 * streams.
 */
#include "core/speaker-diarizer/speaker-diarizer.h"

#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include "core/ostrevane-utils/log-utils.h"
#include "core/speaker-diarizer/streaming-diarization.h"

namespace ostrevane {

namespace {

// Marks a stream with no result applied yet, so that a first result with revision 0 is still
// taken.
constexpr uint32_t kNoRevision = std::numeric_limits<uint32_t>::max();

uint64_t random_first_speaker_id() {
    std::random_device source;
    const uint64_t high = static_cast<uint32_t>(source());
    const uint64_t low = static_cast<uint32_t>(source());
    return (high << 32) | low;
}

}  // namespace

// Sessions hold a pointer to the engine, so engine must stay declared before streams: members are
// destroyed in reverse order, and the sessions then go first.
struct SpeakerDiarizer::Impl {
    struct StreamState {
        std::unique_ptr<StreamingDiarizationSession> session;
        uint32_t applied_revision = kNoRevision;
        // Together with speaker_ids this describes the last applied result: the map's keys are
        // labels of that result, so the two must be replaced together.
        std::vector<TrackedTurn> previous_turns;
        std::map<int, uint64_t> speaker_ids;
        std::vector<SpeakerSpan> spans;
    };

    explicit Impl(const SpeakerDiarizerConfig& c)
        : engine(c.segmentation_model, c.embedding_model), config(c), next_speaker_id(random_first_speaker_id()) {}

    StreamState make_state(double cluster_cadence, double cluster_window_sec) {
        StreamState state;
        state.session = std::make_unique<StreamingDiarizationSession>(
            &engine, StreamingDiarizationConfig{config.analyze_cadence, cluster_cadence, cluster_window_sec});
        return state;
    }

    StreamState& get_session(int stream_id) {
        const auto it = streams.find(stream_id);
        if (it == streams.end()) {
            throw std::runtime_error("SpeakerDiarizer: invalid stream ID " + std::to_string(stream_id));
        }
        return it->second;
    }

    void refresh_speaker_spans(StreamState& state, const StreamingDiarizationResult& result);

    CppAnnoteEngine engine;
    SpeakerDiarizerConfig config;
    std::mutex mutex;
    std::map<int, StreamState> streams;
    int next_stream_id = 1;
    uint64_t next_speaker_id;
    uint32_t next_speaker_index = 0;
    // Entries outlive their streams, so resetting or freeing a stream does not make its indexes
    // available again.
    std::map<uint64_t, uint32_t> speaker_indexes;
};

// Carries ids over from the previous result by overlap. If labels 0 and 1 had ids 500 and 501 and
// the new labels match them crosswise, 0 becomes 501 and 1 becomes 500; an unmatched label 2 takes
// the next free id and index. An old label without a match drops out, and its id is not picked up
// again.
void SpeakerDiarizer::Impl::refresh_speaker_spans(StreamState& state, const StreamingDiarizationResult& result) {
    if (result.revision == state.applied_revision) return;
    std::vector<int32_t> old_labels;
    for (const auto& entry : state.speaker_ids) old_labels.push_back(entry.first);
    const std::map<int32_t, int32_t> matched = match_labels_by_overlap(result.turns, state.previous_turns, old_labels);

    std::map<int, uint64_t> mapping;
    for (const auto& [a, b] : matched) mapping[a] = state.speaker_ids.at(b);
    for (const TrackedTurn& t : result.turns) {
        if (mapping.count(t.speaker) != 0) continue;
        const uint64_t id = next_speaker_id++;
        speaker_indexes[id] = next_speaker_index++;
        mapping[t.speaker] = id;
    }
    state.spans.clear();
    for (const TrackedTurn& t : result.turns) {
        const uint64_t id = mapping.at(t.speaker);
        // A span holds start and duration, not end: a turn from 1.5 to 4.0 becomes 1.5 and 2.5.
        state.spans.push_back({static_cast<float>(t.start), static_cast<float>(t.end - t.start), id,
                               speaker_indexes.at(id)});
    }
    state.speaker_ids = std::move(mapping);
    state.previous_turns = result.turns;
    // Set last, so if the matching throws, the next call tries the same result again.
    state.applied_revision = result.revision;
}

SpeakerDiarizer::SpeakerDiarizer(const SpeakerDiarizerConfig& config) : impl_(std::make_unique<Impl>(config)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
SpeakerDiarizer::~SpeakerDiarizer() = default;

int SpeakerDiarizer::create_stream() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::StreamState state = impl_->make_state(impl_->config.cluster_cadence, impl_->config.cluster_window_sec);
    const int id = impl_->next_stream_id++;
    impl_->streams[id] = std::move(state);
    return id;
}

void SpeakerDiarizer::add_audio_to_stream(int stream_id, const float* audio, size_t count, int sample_rate) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Outside the try block, so an unknown stream id reaches the caller as an exception while
    // session failures are only logged.
    Impl::StreamState& state = impl_->get_session(stream_id);
    try {
        state.session->add_audio(audio, count, sample_rate);
    } catch (const std::exception& e) {
        OSTREVANE_LOG("Speaker diarization refresh failed (will retry): %s", e.what());
    }
}

std::vector<SpeakerSpan> SpeakerDiarizer::get_speaker_spans(int stream_id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::StreamState& state = impl_->get_session(stream_id);
    impl_->refresh_speaker_spans(state, state.session->turns());
    return state.spans;
}

std::vector<SpeakerSpan> SpeakerDiarizer::finish_stream(int stream_id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::StreamState& state = impl_->get_session(stream_id);
    try {
        impl_->refresh_speaker_spans(state, state.session->finalize());
    } catch (const std::exception& e) {
        OSTREVANE_LOG("Final speaker diarization pass failed: %s", e.what());
    }
    // After a failed final pass these are still the spans of the last successful refresh, unless
    // the failure struck while they were being rebuilt.
    return state.spans;
}

void SpeakerDiarizer::reset_stream(int stream_id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::StreamState& state = impl_->get_session(stream_id);
    state.session->reset();
    // Lets the next result through even if its revision equals the last one applied. With
    // speaker_ids cleared too, its speakers all get new ids.
    state.applied_revision = kNoRevision;
    state.previous_turns.clear();
    state.speaker_ids.clear();
    state.spans.clear();
}

void SpeakerDiarizer::free_stream(int stream_id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->streams.erase(stream_id);
}

std::vector<SpeakerSpan> SpeakerDiarizer::diarize(const float* audio, size_t count, int sample_rate) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The state stays out of the streams map and ends with the call, though its speakers still use
    // up shared ids and indexes. The huge cadence leaves clustering to finalize(), and a window of
    // 0 covers the whole buffer.
    Impl::StreamState state = impl_->make_state(1e18, 0.0);
    state.session->reset();
    try {
        state.session->add_audio(audio, count, sample_rate);
        impl_->refresh_speaker_spans(state, state.session->finalize());
    } catch (const std::exception& e) {
        OSTREVANE_LOG("Speaker diarization failed: %s", e.what());
    }
    return state.spans;
}

}  // namespace ostrevane
