/*
 * Runs StreamingDiarizationSession, the CppAnnoteDiarizer front and match_labels_by_overlap on
 * audio in which two voices take turns. The fixture owns one engine that the sessions borrow, so a
 * test varies only its configuration and the way it feeds samples. Audio goes in through
 * add_audio, turns reads what the latest clustering published, and finalize works through what is
 * still waiting. A new revision number tells a test that the published turns were recomputed.
 * Diarization quality is judged by expect_two_voices, which compares turns with the known joins
 * between the voices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/speaker-diarizer/streaming-diarization.h"
#include "core/speaker-diarizer/tests/diarization_test_support.h"
#include "tests/support/error_of.h"

using namespace ostrevane;
using ostrevane::testing::error_of;

namespace {

// Shares one engine among the tests of the suite. Sessions get the bare pointer and are locals of
// their tests, so they are gone before the engine is deleted.
class Session : public ::testing::Test {
protected:
    // release hands ownership to the static pointer, which is why TearDownTestSuite has to delete
    // it.
    static void SetUpTestSuite() { engine_ = diar_test::engine().release(); }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }
    static CppAnnoteEngine* engine_;
};
CppAnnoteEngine* Session::engine_ = nullptr;

TEST_F(Session, CadencesAndTheirLimits) {
    struct Case {
        double analyze, cluster;
        int32_t every;
        double step;
    };
    // every is the clustering cadence divided by the step, rounded with halves going to the even
    // number: 2.5 / 1 gives 2 but 3.5 / 1 gives 4. An analyze cadence of 0 selects a step of one
    // second. Zero, negative and NaN cluster cadences give 1, and 1e18 is capped at the largest
    // int32_t instead of overflowing.
    for (const Case& c : {Case{0.0, 2.0, 2, 1.0}, Case{0.0, 2.5, 2, 1.0}, Case{0.0, 3.5, 4, 1.0},
                          Case{0.0, 0.0, 1, 1.0}, Case{0.0, -5.0, 1, 1.0},
                          Case{0.0, std::numeric_limits<double>::quiet_NaN(), 1, 1.0},
                          Case{0.0, 1e18, std::numeric_limits<int32_t>::max(), 1.0}, Case{10.0, 20.0, 2, 10.0},
                          Case{0.5, 2.0, 4, 0.5}}) {
        // The negative third value is the cluster window. The session stores it as 0, so config
        // returns the adjusted settings and not the ones passed in.
        StreamingDiarizationSession s(engine_, {c.analyze, c.cluster, -3.0});
        EXPECT_EQ(s.cluster_every(), c.every) << c.analyze << " " << c.cluster;
        EXPECT_EQ(s.step_sec(), c.step);
        EXPECT_EQ(s.config().cluster_window_sec, 0.0);
    }
    // The upper limit is inclusive: 10.0 is accepted in the table above and 10.0001 is refused.
    // NaN needs its own case because it compares false with both limits.
    for (double bad : {10.0001, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(error_of([&] { StreamingDiarizationSession s(engine_, {bad, 2.0, 120.0}); }),
                  "StreamingDiarizationConfig::analyze_cadence must be >0 and <=10")
            << bad;
    }
}

TEST_F(Session, EmptyAudioAndBadRates) {
    StreamingDiarizationSession s(engine_, {});
    // With no samples the rate is not looked at, so a null pointer and a rate of 0 pass. The same
    // rate with one sample is an error further down.
    s.add_audio(nullptr, 0, 0);
    const float one = 0.5f;
    s.add_audio(&one, 0, 0);
    EXPECT_EQ(s.turns().revision, 0u);
    EXPECT_EQ(error_of([&] { s.add_audio(&one, 1, 0); }), "StreamingDiarizationSession: sample_rate must be positive");
    // The refused call left no trace: neither the buffer nor the audio clock moved.
    EXPECT_EQ(s.buffered_samples(), 0u);
    EXPECT_EQ(s.turns().audio_seconds, 0.0);
}

TEST_F(Session, PartialFirstChunkIsClusteredButNotKept) {
    const diar_test::TwoVoices voices = diar_test::two_voices();
    StreamingDiarizationSession s(engine_, {});
    // Three seconds do not fill a ten second chunk. A clustering is published all the same, but
    // the chunk is neither cached nor counted as analysed, since later audio will change it.
    s.add_audio(voices.samples.data(), 3 * 16000, 16000);
    const StreamingDiarizationResult r = s.turns();
    EXPECT_EQ(r.revision, 1u);
    EXPECT_EQ(r.audio_seconds, 3.0);
    EXPECT_EQ(s.cached_chunks(), 0u);
    EXPECT_EQ(s.analyzed_count(), 0);
    ASSERT_FALSE(r.turns.empty());
    // first_seen is the audio time of the clustering that first produced the turn, not the start
    // of the turn. Here the first clustering happened at 3 s.
    for (const TrackedTurn& t : r.turns) EXPECT_EQ(t.first_seen, 3.0);
    // Audio at another rate is converted to the engine's.
    s.add_audio(voices.samples.data(), 8000, 8000);
    // 8000 samples at 8 kHz last one second, which becomes 16000 samples at the engine's rate.
    // With the 3 seconds already held that makes 4 * 16000.
    EXPECT_EQ(s.buffered_samples(), 4u * 16000);
}

TEST_F(Session, FinalizeWithoutAudioClustersOneSilentChunk) {
    StreamingDiarizationSession s(engine_, {});
    // finalize publishes a clustering even when no audio came in, so the revision goes to 1 while
    // the turn list stays empty.
    const StreamingDiarizationResult r = s.finalize();
    EXPECT_EQ(r.revision, 1u);
    EXPECT_TRUE(r.turns.empty());
}

TEST_F(Session, OneCallAnalysesOneChunk) {
    const diar_test::TwoVoices voices = diar_test::two_voices();
    StreamingDiarizationSession s(engine_, {});
    // A single call analyses one chunk however much audio it brings; the backlog waits for later
    // calls or for finalize.
    s.add_audio(voices.samples.data(), 30 * 16000, 16000);
    EXPECT_EQ(s.analyzed_count(), 1);
    // The buffer keeps everything from the first chunk still to be analysed.
    EXPECT_EQ(s.buffered_samples(), 29u * 16000);
    EXPECT_EQ(s.turns().buffer_start_sec, 1.0);
    // finalize catches up. Ten second chunks that start one second apart fit into 30 s at the
    // starts 0 to 20, which makes 21.
    s.finalize();
    EXPECT_EQ(s.analyzed_count(), 21);
    s.reset();
    EXPECT_EQ(s.buffered_samples(), 0u);
    EXPECT_EQ(s.cached_chunks(), 0u);
    EXPECT_EQ(s.turns().revision, 0u);
    // reset clears the audio and the results but keeps the cadence derived from the configuration.
    EXPECT_EQ(s.cluster_every(), 2);
}

// Turns of both voices whose changes lie within a second of the joins.
void expect_two_voices(const std::vector<DiarizationTurn>& turns, const diar_test::TwoVoices& voices) {
    // A failed ASSERT in this helper returns from the helper alone, so the calling test runs on.
    // The count has to hold before the owners of the stretches are compared.
    std::set<int32_t> speakers;
    for (const auto& t : turns) speakers.insert(t.speaker);
    ASSERT_EQ(speakers.size(), 2u);
    // The speaker of the longest stretch of each true turn.
    const double total = static_cast<double>(voices.samples.size()) / 16000.0;
    // The joins with 0 and the total length around them delimit the stretches: stretch i runs from
    // bounds[i] to bounds[i + 1]. The owner checks read four stretches, so the audio needs at
    // least three joins.
    std::vector<double> bounds = {0.0};
    bounds.insert(bounds.end(), voices.joins.begin(), voices.joins.end());
    bounds.push_back(total);
    std::vector<int32_t> owner;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        std::map<int32_t, double> share;
        for (const auto& t : turns) {
            // Adds the part of the turn that lies inside the stretch. A turn 4-9 against a stretch
            // 5-8 gives min(9, 8) - max(4, 5) = 3, and a turn outside gives a negative number that
            // is raised to 0.
            share[t.speaker] += std::max(0.0, std::min(t.end, bounds[i + 1]) - std::max(t.start, bounds[i]));
        }
        owner.push_back(std::max_element(share.begin(), share.end(), [](auto& a, auto& b) {
                            return a.second < b.second;
                        })->first);
    }
    // The voices alternate, so stretches 0 and 2 belong to one speaker and 1 and 3 to the other.
    // Label numbers are arbitrary, hence the comparison of owners with each other.
    EXPECT_NE(owner[0], owner[1]);
    EXPECT_EQ(owner[0], owner[2]);
    EXPECT_EQ(owner[1], owner[3]);
    // No turn of half a second or more (the stand-in segmentation flickers
    // for a few frames now and then) reaches more than a second into another
    // speaker's turn, and each turn after a join starts within a second of it.
    for (size_t i = 1; i + 1 < bounds.size(); ++i) {
        const bool starts = std::any_of(turns.begin(), turns.end(), [&](const DiarizationTurn& t) {
            return t.speaker == owner[i] && std::fabs(t.start - bounds[i]) < 1.0 && t.end - t.start >= 0.5;
        });
        EXPECT_TRUE(starts) << "join at " << bounds[i];
    }
    for (const auto& t : turns) {
        if (t.end - t.start < 0.5) continue;
        for (size_t i = 0; i + 1 < bounds.size(); ++i) {
            if (owner[i] == t.speaker) continue;
            // The foreign stretch is narrowed by a second at both ends before the overlap is
            // taken. For a stretch 5-10 a turn 2-5.9 gives 5.9 - 6 = -0.1 and passes, while a turn
            // 2-6.5 gives 0.5 and fails.
            const double inside = std::min(t.end, bounds[i + 1] - 1.0) - std::max(t.start, bounds[i] + 1.0);
            EXPECT_LE(inside, 0.0) << "speaker " << t.speaker << " " << t.start << "-" << t.end;
        }
    }
}

TEST_F(Session, FrontDiarizesTwoVoices) {
    const diar_test::TwoVoices voices = diar_test::two_voices();
    CppAnnoteDiarizer front(diar_test::model("diar_segmentation").path, diar_test::model("diar_embedding").path);
    const DiarizationResults one_shot = front.diarize(voices.samples.data(), voices.samples.size(), 16000);
    expect_two_voices(one_shot.turns, voices);

    // Stream ids start at 1 and count upwards; the expected messages below rely on that.
    const int32_t id = front.create_stream(2.0, 0.0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(front.create_stream(2.0, 0.0), 2);
    // Feeds half a second at a time. The min shortens the last piece so that the read stays within
    // the samples.
    for (size_t at = 0; at < voices.samples.size(); at += 8000) {
        front.add_audio(id, voices.samples.data() + at, std::min<size_t>(8000, voices.samples.size() - at), 16000);
    }
    const DiarizationResults streamed = front.finish_stream(id);
    expect_two_voices(streamed.turns, voices);
    // A finished stream still answers get_results until it is freed.
    EXPECT_EQ(front.get_results(id).turns, streamed.turns);
    front.free_stream(id);
    // Freeing an id that was not handed out must not throw.
    front.free_stream(42);
    EXPECT_EQ(error_of([&] { front.get_results(7); }), "CppAnnote: invalid stream_id 7");
    // The id is checked even when there are no samples to add, so a freed stream is reported.
    EXPECT_EQ(error_of([&] { front.add_audio(id, nullptr, 0, 16000); }), "CppAnnote: invalid stream_id 1");
}

TEST_F(Session, WindowFreezesOldTurnsAndCarriesLabels) {
    const diar_test::TwoVoices voices = diar_test::two_voices();
    // The third value limits reclustering to the last 15 seconds; older turns are to stay as they
    // were published.
    StreamingDiarizationSession s(engine_, {0.0, 2.0, 15.0});
    std::vector<TrackedTurn> frozen;  // turns that ended before audio - window at some clustering
    uint32_t revision = 0;
    size_t most_cached = 0;
    for (size_t at = 0; at < voices.samples.size(); at += 16000) {
        s.add_audio(voices.samples.data() + at, std::min<size_t>(16000, voices.samples.size() - at), 16000);
        most_cached = std::max(most_cached, s.cached_chunks());
        const StreamingDiarizationResult r = s.turns();
        // Not each second brings a clustering. Without a new revision there is nothing new to
        // compare.
        if (r.revision == revision) continue;
        revision = r.revision;
        // What froze before is published unchanged, in order.
        for (const TrackedTurn& f : frozen) {
            EXPECT_NE(std::find(r.turns.begin(), r.turns.end(), f), r.turns.end())
                << f.start << "-" << f.end << " at " << r.audio_seconds;
        }
        for (const TrackedTurn& t : r.turns) {
            // A turn freezes once it ends 15 s or more before the current audio time: at 20 s that
            // is a turn ending by 5 s. It is added after the check above, so it is first tested at
            // the next revision.
            if (t.end <= r.audio_seconds - 15.0 && std::find(frozen.begin(), frozen.end(), t) == frozen.end()) {
                frozen.push_back(t);
            }
        }
        EXPECT_TRUE(std::is_sorted(r.turns.begin(), r.turns.end(), [](const TrackedTurn& a, const TrackedTurn& b) {
            return a.start < b.start || (a.start == b.start && a.end < b.end);
        }));
    }
    EXPECT_FALSE(frozen.empty());
    // Turns that later clusterings reproduce keep the time they were first seen.
    const StreamingDiarizationResult last = s.turns();
    // A first_seen more than 10 s old shows that reclustering did not stamp the turn anew each
    // time.
    EXPECT_TRUE(std::any_of(last.turns.begin(), last.turns.end(),
                            [&](const TrackedTurn& t) { return t.first_seen < last.audio_seconds - 10.0; }));
    for (const TrackedTurn& t : last.turns) EXPECT_LE(t.first_seen, last.audio_seconds);
    // The window, two chunk durations into the frozen part and one more
    // chunk before it: at most 15 + 20 + 10 chunks of one second.
    EXPECT_LE(most_cached, 46u);
    const StreamingDiarizationResult r = s.finalize();
    std::vector<DiarizationTurn> turns;
    // Drops first_seen, because the helper takes plain turns.
    for (const TrackedTurn& t : r.turns) turns.push_back({t.start, t.end, t.speaker});
    // The labels carried from window to window still name the two voices.
    expect_two_voices(turns, voices);
}

TEST_F(Session, ResetSessionMatchesAFreshOne) {
    // Before the reset the window has frozen turns and given out labels; after
    // it the same audio gives what a fresh session gives, clustering by
    // clustering.
    const diar_test::TwoVoices voices = diar_test::two_voices();
    const StreamingDiarizationConfig config{0.0, 2.0, 15.0};
    const auto feed = [&](StreamingDiarizationSession& s, size_t at) {
        s.add_audio(voices.samples.data() + at, std::min<size_t>(16000, voices.samples.size() - at), 16000);
    };
    StreamingDiarizationSession used(engine_, config);
    // True once some turn ends at or before the edge of the 15 second window.
    const auto frozen = [&] {
        const StreamingDiarizationResult r = used.turns();
        return std::any_of(r.turns.begin(), r.turns.end(),
                           [&](const TrackedTurn& t) { return t.end <= r.audio_seconds - 15.0; });
    };
    for (size_t at = 0; at < voices.samples.size() && !frozen(); at += 16000) feed(used, at);
    // Guards the point of the test: a reset before anything froze would have no frozen turns to
    // clear.
    ASSERT_TRUE(frozen());
    used.reset();
    StreamingDiarizationSession fresh(engine_, config);
    const auto expect_same = [](const StreamingDiarizationResult& a, const StreamingDiarizationResult& b) {
        EXPECT_EQ(a.turns, b.turns) << "at " << b.audio_seconds;
        EXPECT_EQ(a.audio_seconds, b.audio_seconds);
        EXPECT_EQ(a.buffer_start_sec, b.buffer_start_sec);
        EXPECT_EQ(a.revision, b.revision);
    };
    // Both sessions advance in step and are compared after each second, so a difference shows at
    // the time it arises and not just in the final result.
    for (size_t at = 0; at < voices.samples.size(); at += 16000) {
        feed(used, at);
        feed(fresh, at);
        expect_same(used.turns(), fresh.turns());
    }
    expect_same(used.finalize(), fresh.finalize());
}

TEST(LabelMatching, LargestOverlapFirstAndStableTies) {
    const std::vector<TrackedTurn> previous = {{0, 10, 0, 0}, {10, 20, 1, 0}};
    // The new clustering swaps the numbers of the two speakers.
    const std::vector<TrackedTurn> swapped = {{0, 11, 1, 0}, {11, 20, 0, 0}};
    // New label 1 covers 0-11 and shares 10 s with old speaker 0 but 1 s with old speaker 1. That
    // pair is taken first, and label 0 then gets old speaker 1 with 9 s.
    EXPECT_EQ(match_labels_by_overlap(swapped, previous, {0, 1}), (std::map<int32_t, int32_t>{{1, 0}, {0, 1}}));
    // Label 5 overlaps both previous speakers equally: the first pairing wins.
    const std::vector<TrackedTurn> tie = {{5, 15, 5, 0}};
    // 5-15 shares 5 s with each old speaker, so the order of the third argument decides. Reversing
    // it below gives the other label.
    EXPECT_EQ(match_labels_by_overlap(tie, previous, {0, 1}), (std::map<int32_t, int32_t>{{5, 0}}));
    EXPECT_EQ(match_labels_by_overlap(tie, previous, {1, 0}), (std::map<int32_t, int32_t>{{5, 1}}));
    // With no previous turns there is nothing to map, and labels are left out of the result
    // instead of being given new numbers.
    EXPECT_TRUE(match_labels_by_overlap(tie, {}, {}).empty());
}

}  // namespace
